#include "ftn/ftn_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/door_error.h"
#include "records/record_file.h"

namespace scribble {

void LockFile(int fd, const std::string& name) {
  // The same lock the walls' appends take.
  FcntlRecordLocker().LockWholeFile(fd, name);
}

std::string MoveFileInto(const std::string& path, const std::string& directory) {
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    throw DoorError::FromErrno("make", directory, errno);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string first = directory + "/" + base;
  std::string target = first;
  struct stat info {};
  for (int n = 1; lstat(target.c_str(), &info) == 0; ++n) {
    target = first;
    target += "." + std::to_string(n);
  }
  if (rename(path.c_str(), target.c_str()) == 0) {
    SyncDirectory(directory);
    return target;
  }
  if (errno != EXDEV)
    throw DoorError::FromErrno("move", path, errno);
  const std::optional<std::string> bytes = ReadWholeFile(path, SIZE_MAX);
  if (!bytes)
    throw DoorError::FromErrno("move", path, ENOENT);
  FileHandle copy(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!copy.IsOpen())
    throw DoorError::FromErrno("write", target, errno);
  WriteAll(copy.Fd(), *bytes, target);
  if (fdatasync(copy.Fd()) != 0)
    throw DoorError::FromErrno("write", target, errno);
  copy.Close();
  SyncDirectory(directory);
  if (unlink(path.c_str()) != 0)
    throw DoorError::FromErrno("remove", path, errno);
  return target;
}

}  // namespace scribble
