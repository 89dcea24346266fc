#include "walltools/record_file_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace scribble {
namespace {

// A copy the file system cannot make by itself goes through a buffer this big.
constexpr size_t kCopyBufferBytes = 1 << 20;

// Copies up to `length` bytes at `from` of `in` to `to` of `out`, less only where `in` ends;
// inside the kernel where it can. False with errno set on failure.
bool CopyRange(int in, off_t from, int out, off_t to, size_t length) {
  while (length > 0) {
    const ssize_t copied = copy_file_range(in, &from, out, &to, length, 0);
    if (copied > 0) {
      length -= static_cast<size_t>(copied);
      continue;
    }
    if (copied == 0)
      return true;
    if (errno == EINTR)
      continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
      return false;
    // A file system that cannot copy by itself: through a buffer.
    std::vector<char> buffer(std::min<size_t>(length, kCopyBufferBytes));
    while (length > 0) {
      const ssize_t got = pread(in, buffer.data(), std::min(length, buffer.size()), from);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return got == 0;
      ssize_t put;
      do
        put = pwrite(out, buffer.data(), static_cast<size_t>(got), to);
      while (put < 0 && errno == EINTR);
      if (put != got) {
        if (put >= 0)
          errno = ENOSPC;
        return false;
      }
      from += got;
      to += got;
      length -= static_cast<size_t>(got);
    }
  }
  return true;
}

// A new file beside `path`, named after it, open for writing; its name goes to `created`.
int CreateBeside(const std::string& path, std::string& created) {
  std::string pattern = DirectoryOf(path) + "/.scribble-new-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0)
    created = pattern;
  return fd;
}

// Removes a file this change made, keeping the reason of the failure that led here.
void RemoveQuietly(const std::string& path) {
  const int saved = errno;
  unlink(path.c_str());
  errno = saved;
}

}  // namespace

RecordFileChange::RecordFileChange(const std::string& name)
    : file_(LockRecordFile(name, /*create=*/false)) {}

void RecordFileChange::Replace(std::string_view bytes) {
  ReplaceWith([bytes](int fd) { return WriteAllBytes(fd, bytes); });
}

void RecordFileChange::ReplaceKeeping(const std::vector<size_t>& kept, size_t record_size) {
  ReplaceWith([&](int fd) {
    const int old_fd = file_.Descriptor();
    off_t to = 0;
    for (size_t first = 0; first < kept.size();) {
      size_t last = first;
      while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1)
        ++last;
      const off_t from = static_cast<off_t>(kept[first]) * kRecordSlotSize;
      const size_t length = (kept[last] - kept[first] + 1) * kRecordSlotSize;
      if (!CopyRange(old_fd, from, fd, to, length))
        return false;
      to += static_cast<off_t>(length);
      first = last + 1;
    }
    // The copy took whole slots; the file ends right after its last record, as appends leave
    // it.
    const off_t size =
        kept.empty() ? 0 : static_cast<off_t>((kept.size() - 1) * kRecordSlotSize + record_size);
    return ftruncate(fd, size) == 0;
  });
}

void RecordFileChange::ReplaceWith(const std::function<bool(int fd)>& fill) {
  const std::string& name = file_.Name();
  // The lock has made sure the name gives the locked file.
  const std::string path = ResolveDosPath(name);
  struct stat old_file {};
  if (fstat(file_.Descriptor(), &old_file) != 0)
    throw DoorError::FromErrno("write", name, errno);

  std::string temporary;
  const int fd = CreateBeside(path, temporary);
  if (fd < 0)
    throw DoorError::FromErrno("write", name, errno);
  // Every node's door must go on reading and appending to the new file as to the old one.
  bool written = fchmod(fd, old_file.st_mode & 07777) == 0;
  if (written && fchown(fd, old_file.st_uid, old_file.st_gid) != 0 && errno != EPERM)
    written = false;
  written = written && fill(fd) && fdatasync(fd) == 0;
  const int write_error = errno;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    throw DoorError::FromErrno("write", name, write_error);
  }
  try {
    KeepBackup(path);
  } catch (const DoorError&) {
    unlink(temporary.c_str());
    throw;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    RemoveQuietly(temporary);
    throw DoorError::FromErrno("write", name, errno);
  }
  // The rename is on the disk only once the directory is.
  const std::string directory = DirectoryOf(path);
  const int directory_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0 || fsync(directory_fd) != 0) {
    const int sync_error = errno;
    if (directory_fd >= 0)
      close(directory_fd);
    throw DoorError::FromErrno(std::string(kSyncOperation), name, sync_error);
  }
  close(directory_fd);
}

// The old file itself becomes the backup, through a second name given to it before the new
// file takes its first; where the file system has no hard links its bytes are copied.
void RecordFileChange::KeepBackup(const std::string& path) {
  const std::string backup = ResolveDosPath(path + std::string(kBackupSuffix));
  const std::string backup_name = file_.Name() + std::string(kBackupSuffix);
  std::string temporary = DirectoryOf(path) + "/.scribble-bak-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (link(path.c_str(), temporary.c_str()) != 0) {
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != EXDEV)
      throw DoorError::FromErrno("write", backup_name, errno);
    const std::string old_bytes =
        ReadOpenFileUpTo(file_.Descriptor(), file_.Name(), SIZE_MAX).bytes;
    const int fd = CreateBeside(path, temporary);
    if (fd < 0)
      throw DoorError::FromErrno("write", backup_name, errno);
    const bool written = WriteAllBytes(fd, old_bytes) && fdatasync(fd) == 0;
    const int write_error = errno;
    close(fd);
    if (!written) {
      unlink(temporary.c_str());
      throw DoorError::FromErrno("write", backup_name, write_error);
    }
  }
  if (rename(temporary.c_str(), backup.c_str()) != 0) {
    RemoveQuietly(temporary);
    throw DoorError::FromErrno("write", backup_name, errno);
  }
}

}  // namespace scribble
