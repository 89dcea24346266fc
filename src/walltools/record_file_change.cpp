#include "walltools/record_file_change.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace scribble {
namespace {

constexpr std::string_view kNewFilePrefix = ".scribble-new-";
constexpr std::string_view kBackupFilePrefix = ".scribble-bak-";
// A left-over of a version that did not name its files after their process is old once it
// has not been touched for this long.
constexpr time_t kNamelessLeftoverSeconds = 3600;

// A new file beside `path`, named after this process, open for writing; its name goes to
// `created`.
int CreateBeside(const std::string& path, std::string& created) {
  std::string pattern =
      DirectoryOf(path) + "/" + std::string(kNewFilePrefix) + std::to_string(getpid()) + "-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0)
    created = pattern;
  return fd;
}

// Where the file at `path` keeps its previous version.
std::string BackupPath(const std::string& path) {
  return ResolveDosPath(path + std::string(kBackupSuffix));
}

// Drops the pages the backup about to be replaced holds in the page cache (they are clean: a
// later reader reads the file from the disk), while the disk is busy with the new file, so
// that replacing the backup costs only the freeing of its blocks.
void ReleaseCachedBackup(const std::string& path) {
  const FileHandle backup(
      open(BackupPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (backup.IsOpen() && fstat(backup.Fd(), &info) == 0 && S_ISREG(info.st_mode))
    posix_fadvise(backup.Fd(), 0, 0, POSIX_FADV_DONTNEED);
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

// Writes the new dates file, pending, of a change that keeps the entries at `kept`. Where the dates
// file vouches for every slot the change needs, those are read alone and taken over as they are (a
// keep of the newest hundred reads a hundred slots); else the whole file is read and matched to the
// entries, mending it.
void RecordFileChange::WriteDatesOfKept(const RecordSlots& entries, const std::vector<size_t>& kept,
                                        EntryRemoval removal, WallIdentity identity) const {
  const bool withdraw = removal == EntryRemoval::Withdrawn;
  const size_t low = withdraw || kept.empty() ? 0 : kept.front();
  const size_t high = withdraw || kept.empty() ? entries.size() : kept.back() + 1;
  const EntryStampsRange range =
      ReadEntryStampsRange(path_, static_cast<int>(low) + 1, entries.Subslots(low, high - low));
  std::vector<uint64_t> withdrawn;
  bool whole = true;
  for (size_t i = low, next = 0; i < high && whole; ++i) {
    const uint64_t serial = range.serials[i - low];
    const bool keeps = next < kept.size() && kept[next] == i;
    if (keeps || withdraw)
      whole = serial != 0;
    if (keeps)
      ++next;
    else if (withdraw)
      withdrawn.push_back(serial);
  }
  if (whole) {
    WritePendingEntryStampsFromSlots(path_, range, kept, range.next_serial,
                                     WithdrawnKept(range.withdrawn, withdrawn), identity);
    return;
  }
  EntryStampsImage image = ReadEntryStampsImage(path_);
  std::vector<uint32_t> checks;
  const std::vector<EntryStamp> stamps = StampsOfRecords(image, entries, &checks);
  std::vector<uint32_t> kept_checks;
  std::vector<EntryStamp> kept_stamps;
  kept_checks.reserve(kept.size());
  kept_stamps.reserve(kept.size());
  withdrawn.clear();
  for (size_t i = 0, next = 0; i < entries.size(); ++i) {
    if (next < kept.size() && kept[next] == i) {
      kept_checks.push_back(checks[i]);
      kept_stamps.push_back(stamps[i]);
      ++next;
    } else if (withdraw) {
      withdrawn.push_back(stamps[i].serial);
    }
  }
  WritePendingEntryStamps(
      path_, EntryStampsFileBytes(kept_checks, kept_stamps, image.next_serial,
                                  WithdrawnKept(image.withdrawn, withdrawn), identity));
}

RecordSlots RecordFileChange::Slots(size_t record_width) {
  mapping_ = FileMapping(file_.Descriptor(), file_.Name(),
                         size_t{kMaxRecordNumber} * kRecordSlotSize, /*whole=*/true);
  return RecordSlots(mapping_.Bytes(), record_width);
}

void RecordFileChange::ReplaceKeeping(const RecordSlots& entries, const std::vector<size_t>& kept,
                                      EntryRemoval removal, bool backup) {
  const auto fill = [&](int fd) {
    // The kept slots as the old file holds them, a run of neighbours a piece; the file ends
    // right after its last record, as appends leave it.
    std::vector<std::span<const uint8_t>> pieces;
    for (size_t first = 0; first < kept.size();) {
      size_t last = first;
      while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1)
        ++last;
      pieces.push_back(entries.Run(kept[first], last - first + 1));
      first = last + 1;
    }
    if (!pieces.empty()) {
      std::span<const uint8_t>& run = pieces.back();
      run =
          run.first((run.size() - 1) / kRecordSlotSize * kRecordSlotSize + WallEntryRecord::kSize);
    }
    return WriteAllPieces(fd, pieces);
  };
  const auto write_dates = [&](WallIdentity identity) {
    // A dates file that cannot be written does not stop the change: the old one stays, in
    // the entries' order, and the next append or change mends it from there. It is read and
    // matched to the entries while the disk takes the new wall.
    try {
      WriteDatesOfKept(entries, kept, removal, identity);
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
  written = written && fill(created.Fd());
  // The disk starts on the new file while the backup's pages are let go and its dates file
  // is made; both files are synced before either takes a name.
  if (written)
    sync_file_range(created.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (written && backup)
    ReleaseCachedBackup(path_);
  const auto refuse = [&] {
    const int write_error = errno;
    created.Close();
    unlink(temporary.c_str());
    throw DoorError::FromErrno("write", name, write_error);
  };
  if (!written)
    refuse();
  try {
    // The new file is locked before it has the name, so it stays this change's until done.
    FcntlRecordLocker().LockWholeFile(created.Fd(), name);
    Step(ChangeStep::NewFileWritten);
    if (before_rename)
      before_rename(WallIdentityOf(created.Fd(), name));
  } catch (const DoorError&) {
    RemoveQuietly(temporary);
    DropPendingEntryStamps(path_);
    throw;
  }
  if (fdatasync(created.Fd()) != 0) {
    DropPendingEntryStamps(path_);
    refuse();
  }
  try {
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
  const std::string backup = BackupPath(path);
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
