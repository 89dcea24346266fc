#include "walltools/record_file_change.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace scribble {
namespace {

// A copy the file system cannot make by itself goes through a buffer this big.
constexpr size_t kCopyBufferBytes = 1 << 20;

constexpr std::string_view kNewFilePrefix = ".scribble-new-";
constexpr std::string_view kBackupFilePrefix = ".scribble-bak-";
// A left-over of a version that did not name its files after their process is old once it
// has not been touched for this long.
constexpr time_t kNamelessLeftoverSeconds = 3600;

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

// A new file beside `path`, named after this process, open for writing; its name goes to
// `created`.
int CreateBeside(const std::string& path, std::string& created) {
  std::string pattern = DirectoryOf(path) + "/" + std::string(kNewFilePrefix) +
                        std::to_string(getpid()) + "-XXXXXX";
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

// The process that made a left-over file, from its name (.scribble-new-<pid>-XXXXXX,
// .scribble-bak-<pid>); nothing for a name without one.
std::optional<pid_t> MakerOf(std::string_view rest) {
  pid_t pid = 0;
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 9)
    pid = pid * 10 + (rest[digits++] - '0');
  if (digits == 0 || (digits < rest.size() && rest[digits] != '-'))
    return std::nullopt;
  return pid;
}

// A serial's age as the clock that floors serials counts it.
constexpr uint64_t kWithdrawnKeptMicroseconds = uint64_t{180} * 24 * 3600 * 1000000;

// The withdrawn serials still worth keeping: those of the last half year (a line waits that
// long for its board's uplink at most), with those just withdrawn.
std::vector<uint64_t> WithdrawnKept(const std::vector<uint64_t>& before,
                                    const std::vector<uint64_t>& added) {
  const uint64_t now = FreshSerial(0);
  const uint64_t oldest = now > kWithdrawnKeptMicroseconds ? now - kWithdrawnKeptMicroseconds : 0;
  std::vector<uint64_t> kept;
  for (const uint64_t serial : before) {
    if (serial >= oldest)
      kept.push_back(serial);
  }
  kept.insert(kept.end(), added.begin(), added.end());
  return kept;
}

}  // namespace

RecordFileChange::RecordFileChange(const std::string& name)
    : RecordFileChange(LockRecordFile(name, /*create=*/false)) {}

RecordFileChange::RecordFileChange(RecordFile locked)
    : file_(std::move(locked)), path_(WallFilePath(file_.Name())) {
  RecoverEntryStamps(path_, file_.Descriptor());
  RemoveLeftovers(DirectoryOf(path_));
}

void RecordFileChange::Replace(std::string_view bytes) {
  ReplaceWith([bytes](int fd) { return WriteAllBytes(fd, bytes); }, nullptr, nullptr, true);
}

void RecordFileChange::ReplaceKeeping(const std::vector<WallEntryRecord>& entries,
                                      const std::vector<size_t>& kept, EntryRemoval removal,
                                      bool backup) {
  EntryStampsImage image = ReadEntryStampsImage(path_);
  const std::vector<EntryStamp> stamps = StampsOfRecords(image, entries);
  std::vector<WallEntryRecord> kept_entries;
  std::vector<EntryStamp> kept_stamps;
  kept_entries.reserve(kept.size());
  kept_stamps.reserve(kept.size());
  std::vector<uint64_t> withdrawn;
  for (size_t i = 0, next = 0; i < entries.size(); ++i) {
    if (next < kept.size() && kept[next] == i) {
      kept_entries.push_back(entries[i]);
      kept_stamps.push_back(stamps[i]);
      ++next;
    } else if (removal == EntryRemoval::Withdrawn) {
      withdrawn.push_back(stamps[i].serial);
    }
  }
  const auto fill = [&](int fd) {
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
    const off_t size = kept.empty() ? 0
                                    : static_cast<off_t>((kept.size() - 1) * kRecordSlotSize +
                                                         WallEntryRecord::kSize);
    return ftruncate(fd, size) == 0;
  };
  const auto write_dates = [&](WallIdentity identity) {
    // A dates file that cannot be written does not stop the change: the old one stays, in
    // the entries' order, and the next append or change mends it from there.
    try {
      WritePendingEntryStamps(
          path_, EntryStampsFileBytes(kept_entries, kept_stamps, image.next_serial,
                                      WithdrawnKept(image.withdrawn, withdrawn), identity));
    } catch (const DoorError&) {
    }
    Step(ChangeStep::DatesWritten);
  };
  const auto commit_dates = [&] {
    // Should this fail, the dates file waits for the next append or change, which finishes
    // it: the wall's change is made.
    try {
      CommitEntryStamps(path_);
    } catch (const DoorError&) {
    }
    Step(ChangeStep::DatesRenamed);
  };
  ReplaceWith(fill, write_dates, commit_dates, backup);
}

void RecordFileChange::ReplaceWith(const std::function<bool(int fd)>& fill,
                                   const std::function<void(WallIdentity)>& before_rename,
                                   const std::function<void()>& after_rename, bool backup) {
  const std::string name = file_.Name();
  struct stat old_file {};
  if (fstat(file_.Descriptor(), &old_file) != 0)
    throw DoorError::FromErrno("write", name, errno);

  std::string temporary;
  FileHandle created(CreateBeside(path_, temporary));
  if (!created.IsOpen())
    throw DoorError::FromErrno("write", name, errno);
  // Every node's door must go on reading and appending to the new file as to the old one.
  bool written = fchmod(created.Fd(), old_file.st_mode & 07777) == 0;
  if (written && fchown(created.Fd(), old_file.st_uid, old_file.st_gid) != 0 && errno != EPERM)
    written = false;
  written = written && fill(created.Fd()) && fdatasync(created.Fd()) == 0;
  if (!written) {
    const int write_error = errno;
    created.Close();
    unlink(temporary.c_str());
    throw DoorError::FromErrno("write", name, write_error);
  }
  try {
    // The new file is locked before it has the name, so it stays this change's until done.
    FcntlRecordLocker().LockWholeFile(created.Fd(), name);
    Step(ChangeStep::NewFileWritten);
    if (before_rename)
      before_rename(IdentityOf(created.Fd(), name));
    if (backup) {
      KeepBackup(path_);
      Step(ChangeStep::BackupKept);
    }
  } catch (const DoorError&) {
    RemoveQuietly(temporary);
    DropPendingEntryStamps(path_);
    throw;
  }
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    RemoveQuietly(temporary);
    DropPendingEntryStamps(path_);
    throw DoorError::FromErrno("write", name, errno);
  }
  file_ = AdoptRecordFile(created.Release(), name);
  Step(ChangeStep::Renamed);
  if (after_rename)
    after_rename();
  // The renames are on the disk only once the directory is.
  const std::string directory = DirectoryOf(path_);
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
  std::string temporary =
      DirectoryOf(path) + "/" + std::string(kBackupFilePrefix) + std::to_string(getpid());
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

void RemoveLeftovers(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr)
    return;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    std::string_view rest;
    if (name.starts_with(kNewFilePrefix))
      rest = name.substr(kNewFilePrefix.size());
    else if (name.starts_with(kBackupFilePrefix))
      rest = name.substr(kBackupFilePrefix.size());
    else
      continue;
    const std::string path = directory + "/" + std::string(name);
    const std::optional<pid_t> maker = MakerOf(rest);
    bool left = false;
    if (maker) {
      left = *maker != getpid() && kill(*maker, 0) != 0 && errno == ESRCH;
    } else {
      struct stat info {};
      left = lstat(path.c_str(), &info) == 0 && now - info.st_mtime > kNamelessLeftoverSeconds;
    }
    if (left)
      unlink(path.c_str());
  }
  closedir(dir);
}

}  // namespace scribble
