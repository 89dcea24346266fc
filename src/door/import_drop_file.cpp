#include "door/import_drop_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/drop_file.h"
#include "platform/dos_names.h"
#include "platform/machine_services.h"

namespace scribble {
namespace {

// Reads at most kDropFileReadLimit bytes; `truncated` tells whether the file holds more.
// Empty `error` on success, else the system's reason.
struct FileBytes {
  std::string bytes;
  bool truncated = false;
  std::string error;
};

FileBytes ReadFileBytes(const std::string& path) {
  FileBytes file;
  // O_NONBLOCK: should the name have become a FIFO or a device since it was probed, the open
  // and the reads return at once instead of waiting for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    file.error = std::strerror(errno);
    return file;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.error = "not a regular file";
    close(fd);
    return file;
  }
  char buffer[16384];
  while (file.bytes.size() <= kDropFileReadLimit) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      file.error = std::strerror(errno);
      break;
    }
    if (got == 0) {
      break;
    }
    file.bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (file.bytes.size() > kDropFileReadLimit) {
    file.bytes.resize(kDropFileReadLimit);
    file.truncated = true;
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
