#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/door_error.h"

namespace scribble {
namespace {

constexpr size_t kReadChunk = 65536;
// The most a gathered write hands the kernel at once. The page cache takes a new file's pages
// in blocks as large as the write (up to 2 MiB); on a virtual machine whose host takes free
// memory back, a block that large is likely to be such memory, and touching it again costs
// several times the copy (a 4 MiB wall written in one call: 1 ms, or 6 ms on such memory).
constexpr size_t kMostBytesAWrite = size_t{1} << 20;
constexpr int kMostReplacementTries = 1000;

// Whether a file created with mode 0644 keeps it under this process's umask, so a
// replacement's file needs no change of mode to be read by others.
bool UmaskKeepsReadable() {
  static const bool keeps = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return (0644 & ~mask) == 0644;
  }();
  return keeps;
}

// The regular file at `path`, open for reading; closed when there is none. The open does not
// wait for a FIFO's writer or a device.
FileHandle OpenRegularFile(const std::string& path) {
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.IsOpen()) {
    if (errno == ENOENT)
      return file;
    throw DoorError::FromErrno("read", path, errno);
  }
  struct stat info {};
  if (fstat(file.Fd(), &info) != 0)
    throw DoorError::FromErrno("read", path, errno);
  if (!S_ISREG(info.st_mode))
    throw DoorError("read", path, "not a regular file");
  return file;
}

}  // namespace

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

FileMapping::FileMapping(int fd, const std::string& name, size_t limit, bool whole) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    throw DoorError::FromErrno("read", name, errno);
  size_ = std::min(static_cast<size_t>(std::max<off_t>(info.st_size, 0)), limit);
  if (size_ == 0)
    return;
  void* mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED | (whole ? MAP_POPULATE : 0), fd, 0);
  if (mapped == MAP_FAILED) {
    size_ = 0;
    throw DoorError::FromErrno("read", name, errno);
  }
  data_ = static_cast<const uint8_t*>(mapped);
}

FileMapping::~FileMapping() {
  if (data_ != nullptr)
    munmap(const_cast<uint8_t*>(data_), size_);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr)
      munmap(const_cast<uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::optional<FilePrefix> ReadFileUpTo(const std::string& path, size_t limit) {
  const FileHandle file = OpenRegularFile(path);
  if (!file.IsOpen())
    return std::nullopt;
  return ReadOpenFileUpTo(file.Fd(), path, limit);
}

FilePrefix ReadOpenFileUpTo(int fd, const std::string& name, size_t limit) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    throw DoorError::FromErrno("read", name, errno);
  FilePrefix prefix;
  std::string& bytes = prefix.bytes;
  // One byte past the limit tells whether the file holds more; the file may have grown since
  // the fstat, so the read goes on to the end or to that byte.
  const size_t wanted = limit == SIZE_MAX ? limit : limit + 1;
  bytes.resize(std::min(wanted, static_cast<size_t>(info.st_size) + 1));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() >= wanted)
        break;
      bytes.resize(std::min(wanted, bytes.size() + kReadChunk));
    }
    const size_t got =
        PReadUpTo(fd, bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done), name);
    done += got;
    if (done < bytes.size())
      break;
  }
  bytes.resize(done);
  if (bytes.size() > limit) {
    bytes.resize(limit);
    prefix.truncated = true;
  }
  return prefix;
}

std::string ReadWholeOpenFile(int fd, const std::string& name, size_t limit) {
  FilePrefix prefix = ReadOpenFileUpTo(fd, name, limit);
  if (prefix.truncated)
    throw DoorError("read", name, "larger than " + std::to_string(limit) + " bytes");
  return std::move(prefix.bytes);
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  const FileHandle file = OpenRegularFile(path);
  if (!file.IsOpen())
    return std::nullopt;
  return ReadWholeOpenFile(file.Fd(), path, limit);
}

bool WriteAllBytes(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

bool WriteAllPieces(int fd, std::span<const std::span<const uint8_t>> pieces) {
  std::vector<iovec> vector;
  size_t next = 0;
  size_t offset = 0;  // of the first piece not yet written whole
  while (next < pieces.size()) {
    vector.clear();
    size_t asked = 0;
    for (size_t i = next; i < pieces.size() && vector.size() < IOV_MAX && asked < kMostBytesAWrite;
         ++i) {
      const size_t skip = i == next ? offset : 0;
      const size_t length = std::min(pieces[i].size() - skip, kMostBytesAWrite - asked);
      vector.push_back({const_cast<uint8_t*>(pieces[i].data() + skip), length});
      asked += length;
    }
    const ssize_t put = writev(fd, vector.data(), static_cast<int>(vector.size()));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (put == 0 && asked > 0) {
      errno = ENOSPC;
      return false;
    }
    // Past the pieces the write took whole, into the one it stopped in.
    auto left = static_cast<size_t>(put);
    while (next < pieces.size() && left >= pieces[next].size() - offset) {
      left -= pieces[next].size() - offset;
      offset = 0;
      ++next;
    }
    offset += left;
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes, const std::string& name) {
  if (!WriteAllBytes(fd, bytes))
    throw DoorError::FromErrno("write", name, errno);
}

void PWriteAll(int fd, std::string_view bytes, int64_t offset, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throw DoorError::FromErrno("write", name, errno);
    }
    if (put == 0)
      throw DoorError::FromErrno("write", name, ENOSPC);
    done += static_cast<size_t>(put);
  }
}

size_t PReadUpTo(int fd, void* buffer, size_t length, int64_t offset, const std::string& name) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw DoorError::FromErrno("read", name, errno);
    }
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return done;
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

FileReplacement::FileReplacement(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = path_.substr(0, name_start) + "." + path_.substr(name_start) + "." +
                           std::to_string(getpid()) + "-";
  // A name this process has not used yet; one a process of the same number left behind is
  // passed over.
  static unsigned next = 0;
  for (int tries = 0; !file_.IsOpen(); ++tries) {
    temporary_ = stem + std::to_string(next++);
    file_ = FileHandle(
        open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file_.IsOpen() && (errno != EEXIST || tries >= kMostReplacementTries))
      throw DoorError::FromErrno("write", path_, errno);
  }
  if (!UmaskKeepsReadable() && fchmod(file_.Fd(), 0644) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    throw DoorError::FromErrno("write", path_, error);
  }
}

FileReplacement::~FileReplacement() {
  if (file_.IsOpen()) {
    file_.Close();
    unlink(temporary_.c_str());
  }
}

void FileReplacement::Write(std::string_view bytes) {
  if (!file_.IsOpen())
    throw DoorError("write", path_, "already committed");
  WriteAll(file_.Fd(), bytes, path_);
}

void FileReplacement::Commit() {
  if (!file_.IsOpen())
    throw DoorError("write", path_, "already committed");
  // Close reports what a file system defers (NFS, a quota) before the name moves.
  if (close(file_.Release()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    throw DoorError::FromErrno("write", path_, error);
  }
  // The new file swaps names with the old one, which then goes: a rename over the old file
  // would have ext4 start writing the new one out at once, which a page made again at the
  // next change does not need. Where there is no old file, or no swapping, a rename.
  if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(temporary_.c_str());
    return;
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    throw DoorError::FromErrno("write", path_, error);
  }
}

}  // namespace scribble
