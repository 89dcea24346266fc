/*
 * Maps DOS names onto a case-sensitive file system by looking for entries that differ only in
 * ASCII case. A path is resolved one component at a time, each lookup using the directory spelling
 * found so far. An exact match is preferred at both levels, so a name already right costs no
 * directory scan.
 */
#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scribble {
namespace {

char FoldAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Uses lstat, so a symbolic link counts as an entry even when its target is gone.
bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i]))
      return false;
  }
  return true;
}

std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    return std::nullopt;
  const std::string dir = directory.empty() ? "." : directory;
  if (EntryExists(dir + "/" + std::string(name)))
    return std::string(name);
  // O_NONBLOCK and O_DIRECTORY: a FIFO or device given as the directory is refused at once.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  // On success the stream owns the descriptor and closedir closes it; after a failure it must be
  // closed here.
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view entry_name = entry->d_name;
    // Keeping the smallest name makes the choice independent of readdir's order: with Main.wal and
    // main.wal present, MAIN.WAL finds Main.wal, as 'M' sorts before 'm'.
    if (SameNameIgnoringCase(entry_name, name) && (!found || entry_name < *found))
      found = std::string(entry_name);
  }
  closedir(stream);
  return found;
}

std::string ResolveDosPath(const std::string& path) {
  if (path.empty() || EntryExists(path))
    return path;
  std::string resolved = path[0] == '/' ? "/" : "";
  size_t start = 0;
  bool matching = true;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string_view component(path.data() + start, end - start);
    start = end + 1;
    // Doubled slashes leave empty components, which are dropped.
    if (component.empty())
      continue;
    if (!resolved.empty() && resolved.back() != '/')
      resolved += '/';
    if (matching && component != "." && component != "..") {
      const std::string directory = resolved.empty() ? "" : resolved;
      if (std::optional<std::string> entry = FindEntryIgnoringCase(directory, component)) {
        resolved += *entry;
        continue;
      }
      // Nothing can exist below a missing component, so the rest is appended without lookups.
      matching = false;
    }
    resolved += component;
  }
  // The loop adds slashes only between components, so a trailing one is restored here.
  if (path.back() == '/' && !resolved.empty() && resolved.back() != '/')
    resolved += '/';
  return resolved;
}

}  // namespace scribble
