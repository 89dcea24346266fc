#include "door/import_drop_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "door/drop_file.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/machine_services.h"

namespace scribble {
namespace {

// The drop file's first kDropFileReadLimit bytes; empty `error` on success, else the system's
// reason.
struct FileBytes {
  std::string bytes;
  bool truncated = false;
  std::string error;
};

FileBytes ReadFileBytes(const std::string& path) {
  FileBytes file;
  try {
    // Should the name have become a FIFO or a device since it was probed, the open does not
    // wait for a writer: it is no regular file.
    std::optional<FilePrefix> prefix = ReadFileUpTo(path, kDropFileReadLimit);
    if (!prefix) {
      file.error = std::strerror(ENOENT);
    } else {
      file.bytes = std::move(prefix->bytes);
      file.truncated = prefix->truncated;
    }
  } catch (const DoorError& error) {
    file.error = error.Reason();
  }
  return file;
}

}  // namespace

DropFileImport ReadDropFileArgument(std::optional<std::string_view> argument) {
  DropFileImport imported;
  if (!argument) {
    imported.session = LocalSession();
    return imported;
  }
  const size_t start = argument->find_first_not_of(' ');
  const std::string given(start == std::string_view::npos ? std::string_view{}
                                                          : argument->substr(start));
  const std::string drop_file_path = DropFilePathFromArgument(given);
  // An empty or blank argument is a BBS whose placeholder did not expand: a file that is not
  // there, never the sysop's own session.
  if (drop_file_path.empty()) {
    imported.refusal = DropFileErrorLine(drop_file_path);
    return imported;
  }

  Session& session = imported.session;
  session.DropFilePath = drop_file_path;
  session.DropFileKind = kUnrecognisedKind;
  // The BBS may write the name in any case (/bbs/node1/door.sys); the kind tests are made on
  // the upper-cased text, the file is opened as it exists.
  if (FileExists(given)) {
    session.DropFileKind = RecogniseDropFileKind(drop_file_path);
  }
  if (session.DropFileKind == kUnrecognisedKind) {
    imported.refusal = DropFileErrorLine(drop_file_path);
    return imported;
  }

  const std::string path = ResolveDosPath(given);
  const FileBytes file = ReadFileBytes(path);
  std::string fault;
  if (!file.error.empty()) {
    fault = "reading it failed: " + file.error;
  } else {
    fault = ReadDropFileFields(session.DropFileKind, file.bytes, file.truncated, session);
  }
  if (!fault.empty()) {
    imported.refusal = DropFileReport(path, session.DropFileKind, fault);
  }
  return imported;
}

std::optional<Session> ImportDropFile(std::optional<std::string_view> argument,
                                      std::ostream& screen, bool screen_is_terminal) {
  DropFileImport imported = ReadDropFileArgument(argument);
  if (!imported.refusal.empty()) {
    if (screen_is_terminal)
      screen << "\x1B[H\x1B[2J";
    screen << '\n' << imported.refusal << '\n' << std::flush;
    return std::nullopt;
  }
  return std::move(imported.session);
}

}  // namespace scribble
