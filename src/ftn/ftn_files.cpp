#include "ftn/ftn_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/door_error.h"
#include "records/record_file.h"

namespace scribble {

FileHandle::~FileHandle() {
  Close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileHandle::Close() {
  if (fd_ >= 0)
    close(std::exchange(fd_, -1));
}

void LockFile(int fd, const std::string& name) {
  // The same lock the walls' appends take.
  FcntlRecordLocker().LockWholeFile(fd, name);
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    if (errno == ENOENT)
      return std::nullopt;
    throw DoorError::FromErrno("read", path, errno);
  }
  struct stat info {};
  if (fstat(file.Fd(), &info) != 0)
    throw DoorError::FromErrno("read", path, errno);
  if (!S_ISREG(info.st_mode))
    throw DoorError("read", path, "not a regular file");
  if (static_cast<uint64_t>(info.st_size) > limit)
    throw DoorError("read", path, "larger than " + std::to_string(limit) + " bytes");
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // The file may have grown since: read on up to the limit.
      if (bytes.size() >= limit)
        break;
      bytes.resize(std::min(limit, bytes.size() + 65536));
    }
    const ssize_t got = read(file.Fd(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw DoorError::FromErrno("read", path, errno);
    }
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void WriteAll(int fd, std::string_view bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throw DoorError::FromErrno("write", name, errno);
    }
    done += static_cast<size_t>(put);
  }
}

void PWriteAll(int fd, std::string_view bytes, int64_t offset, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throw DoorError::FromErrno("write", name, errno);
    }
    done += static_cast<size_t>(put);
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectory(const std::string& directory) {
  FileHandle dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen() || fsync(dir.Fd()) != 0)
    throw DoorError::FromErrno("sync", directory, errno);
}

void ReplaceFileDurably(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  FileHandle file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen())
    throw DoorError::FromErrno("write", temporary, errno);
  try {
    WriteAll(file.Fd(), bytes, temporary);
    if (fdatasync(file.Fd()) != 0)
      throw DoorError::FromErrno("write", temporary, errno);
    file.Close();
    if (rename(temporary.c_str(), path.c_str()) != 0)
      throw DoorError::FromErrno("rename", temporary, errno);
  } catch (const DoorError&) {
    unlink(temporary.c_str());
    throw;
  }
  SyncDirectory(DirectoryOf(path));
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
