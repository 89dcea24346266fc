#include "records/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace scribble {
namespace {

// A listing or an append scan reads this much of the file with each system call.
constexpr size_t kScanBlockBytes = 1024 * kRecordSlotSize;

constexpr const char* kNumberFile = "TEMP.HLD";

void CheckOpen(const RecordFile& file, const char* operation) {
  if (!file.IsOpen())
    throw DoorError::FromErrno(operation, file.Name(), EBADF);
}

void CheckRecordNumber(const RecordFile& file, const char* operation, int record_number) {
  if (record_number < 1 || record_number > kMaxRecordNumber) {
    throw DoorError(operation, file.Name(),
                    "record number " + std::to_string(record_number) + " is out of range (1 to " +
                        std::to_string(kMaxRecordNumber) + ")");
  }
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int64_t SlotOffset(int record_number) {
  return int64_t{record_number - 1} * kRecordSlotSize;
}

// Takes an exclusive lock on the whole file, waiting for it. Open-file-description locks
// where the kernel has them (they belong to this descriptor alone), process locks otherwise;
// both are fcntl locks, which network file systems pass on to the server.
void LockWholeFile(int fd, const std::string& name) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int command = F_OFD_SETLKW;
  for (;;) {
    if (fcntl(fd, command, &lock) == 0)
      return;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      continue;
    }
    throw DoorError::FromErrno("lock", name, errno);
  }
}

// Whether `name` still gives the open file `fd`. A name that cannot be looked up for another
// reason than its absence is taken to: the append goes on with the file it has.
bool NamesFile(const std::string& name, int fd) {
  struct stat named {
  }, opened{};
  if (stat(ResolveDosPath(name).c_str(), &named) != 0)
    return errno != ENOENT;
  return fstat(fd, &opened) != 0 ||
         (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino);
}

}  // namespace

void FcntlRecordLocker::LockWholeFile(int fd, const std::string& name) {
  scribble::LockWholeFile(fd, name);
}

RecordFileFull::RecordFileFull(std::string name)
    : DoorError("write", std::move(name),
                "the file is full (" + std::to_string(kMaxRecordNumber) + " records)") {}

void StoreField(std::span<uint8_t> field, std::string_view text) {
  const size_t kept = std::min(field.size(), text.size());
  std::memcpy(field.data(), text.data(), kept);
  std::fill(field.begin() + kept, field.end(), ' ');
}

std::string FieldText(std::span<const uint8_t> field) {
  return std::string(field.begin(), field.end());
}

WallDirectoryRecord::WallDirectoryRecord(std::string_view title, std::string_view file_name) {
  SetWallTitle(title);
  SetWallFileName(file_name);
}

WallEntryRecord::WallEntryRecord(std::string_view writer_name, std::string_view entry_text) {
  SetWriterName(writer_name);
  SetEntryText(entry_text);
}

RecordFile::~RecordFile() {
  CloseRecordFile(*this);
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      at_end_(other.at_end_),
      write_error_(other.write_error_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    CloseRecordFile(*this);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    at_end_ = other.at_end_;
    write_error_ = other.write_error_;
  }
  return *this;
}

RecordFile OpenRecordFile(const std::string& name, bool create) {
  RecordFile file;
  file.name_ = name;
  if (name.empty() || name.find('\0') != std::string::npos)
    throw DoorError::FromErrno("open", name, ENOENT);
  const std::string path = ResolveDosPath(name);
  file.fd_ = open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC, 0666);
  if (file.fd_ < 0) {
    const int write_error = errno;
    if (write_error != EACCES && write_error != EROFS && write_error != EPERM &&
        write_error != ETXTBSY) {
      throw DoorError::FromErrno("open", name, write_error);
    }
    file.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd_ < 0) {
      // A file that is not there and cannot be created: the creation's reason is the one.
      throw DoorError::FromErrno("open", name, errno == ENOENT ? write_error : errno);
    }
    file.write_error_ = write_error;
  }
  return file;
}

void ReadRecord(RecordFile& file, int record_number, std::span<uint8_t> record) {
  CheckOpen(file, "read");
  CheckRecordNumber(file, "read", record_number);
  const size_t got =
      PReadUpTo(file.fd_, record.data(), record.size(), SlotOffset(record_number), file.name_);
  std::fill(record.begin() + got, record.end(), 0);
  file.at_end_ = got < record.size();
}

void WriteRecord(RecordFile& file, int record_number, std::span<const uint8_t> record) {
  CheckOpen(file, "write");
  CheckRecordNumber(file, "write", record_number);
  if (!file.Writable())
    throw DoorError::FromErrno("write", file.name_, file.write_error_);
  PWriteAll(file.fd_, AsText(record), SlotOffset(record_number), file.name_);
  file.at_end_ = false;
}

bool AtEnd(const RecordFile& file) {
  return file.at_end_;
}

void CloseRecordFile(RecordFile& file) {
  if (file.fd_ >= 0)
    close(std::exchange(file.fd_, -1));
}

RecordFile AdoptRecordFile(int fd, std::string name) {
  RecordFile file;
  file.fd_ = fd;
  file.name_ = std::move(name);
  return file;
}

RecordFile LockRecordFile(const std::string& name, bool create) {
  FcntlRecordLocker locker;
  return LockRecordFile(name, create, locker);
}

RecordFile LockRecordFile(const std::string& name, bool create, RecordLocker& locker) {
  RecordFile file;
  for (;;) {
    file = OpenRecordFile(name, create);
    if (!file.Writable())
      throw DoorError::FromErrno("write", name, file.write_error_);
    locker.LockWholeFile(file.fd_, name);
    // The file may have been deleted, or another put in its place, while the lock was awaited
    // (the sysop editing or clearing a wall, or restoring a copy): a record written into it
    // now would be lost to every reader. The name is opened again until it gives the file
    // that is locked.
    if (NamesFile(name, file.fd_))
      return file;
  }
}

int AppendRecord(const std::string& name, std::span<const uint8_t> record, AppendJournal* journal) {
  FcntlRecordLocker locker;
  return AppendRecord(name, record, locker, journal);
}

int AppendRecord(const std::string& name, std::span<const uint8_t> record, RecordLocker& locker,
                 AppendJournal* journal) {
  RecordFile file = LockRecordFile(name, true, locker);
  RecordScanner scanner(file);
  std::vector<uint8_t> scratch(record.size());
  bool whole = true;
  while (whole && scanner.RecordNumber() < kMaxRecordNumber)
    whole = scanner.ReadNext(scratch);
  if (whole)
    throw RecordFileFull(name);
  const int record_number = scanner.RecordNumber();
  struct stat before {};
  if (fstat(file.fd_, &before) != 0)
    throw DoorError::FromErrno("write", name, errno);
  if (journal) {
    CheckRecordNumber(file, "write", record_number);
    journal->RecordComing(name, record_number, record, 0);
  }
  try {
    WriteRecord(file, record_number, record);
    if (fdatasync(file.fd_) != 0)
      throw DoorError::FromErrno("write", name, errno);
  } catch (const DoorError&) {
    // A write the disk or the file-size limit stopped part way leaves the part it took, a
    // torn record; and one that was not synced is not known to be on the disk. Either way the
    // line was not written: the file goes back to its length before, so it keeps only whole
    // records and the next append finds the same slot.
    if (ftruncate(file.fd_, before.st_size) == 0)
      fdatasync(file.fd_);
    if (journal)
      journal->RecordNotWritten();
    throw;
  }
  if (journal)
    journal->RecordWritten();
  return record_number;
}

namespace {

// Appends whole records in consecutive slots with one scan, one write and one sync under the
// lock. A batch longer than the slots left is refused whole, or, with `cut_to_room`, cut to
// them.
AppendedRecords AppendBatch(const std::string& name, std::span<const uint8_t> records,
                            size_t record_width, bool cut_to_room) {
  if (record_width == 0 || record_width > kRecordSlotSize || records.size() % record_width != 0)
    throw DoorError("write", name, "records of a width that fits no slot");
  RecordFile file = LockRecordFile(name);
  RecordScanner scanner(file);
  std::vector<uint8_t> scratch(record_width);
  bool whole = true;
  while (whole && scanner.RecordNumber() < kMaxRecordNumber)
    whole = scanner.ReadNext(scratch);
  AppendedRecords appended;
  appended.first = scanner.RecordNumber() + (whole ? 1 : 0);
  const size_t room = static_cast<size_t>(kMaxRecordNumber) -
                      std::min<size_t>(appended.first - 1, kMaxRecordNumber);
  size_t count = records.size() / record_width;
  if (count > room && !cut_to_room)
    throw DoorError("write", name, "no room for " + std::to_string(count) + " more records");
  count = std::min(count, room);
  if (count == 0)
    return appended;
  // The slots' unused bytes are zero, as a single append leaves them.
  std::vector<uint8_t> block((count - 1) * kRecordSlotSize + record_width, 0);
  for (size_t i = 0; i < count; ++i)
    std::memcpy(block.data() + i * kRecordSlotSize, records.data() + i * record_width,
                record_width);
  const int fd = file.Descriptor();
  struct stat before {};
  if (fstat(fd, &before) != 0)
    throw DoorError::FromErrno("write", name, errno);
  try {
    PWriteAll(fd, AsText(block), SlotOffset(appended.first), name);
    if (fdatasync(fd) != 0)
      throw DoorError::FromErrno("write", name, errno);
  } catch (const DoorError&) {
    if (ftruncate(fd, before.st_size) == 0)
      fdatasync(fd);
    throw;
  }
  appended.count = count;
  return appended;
}

}  // namespace

int AppendRecords(const std::string& name, std::span<const uint8_t> records, size_t record_width) {
  return AppendBatch(name, records, record_width, false).first;
}

AppendedRecords AppendRecordsThatFit(const std::string& name, std::span<const uint8_t> records,
                                     size_t record_width) {
  return AppendBatch(name, records, record_width, true);
}

bool RecordScanner::ReadNextFromFile(std::span<uint8_t> record) {
  CheckOpen(file_, "read");
  CheckRecordNumber(file_, "read", number_ + 1);
  ++number_;
  const int64_t offset = SlotOffset(number_);
  const int64_t block_start = static_cast<int64_t>(block_start_);
  const int64_t block_end = block_start + static_cast<int64_t>(block_length_);
  const bool in_block =
      offset >= block_start &&
      (offset + static_cast<int64_t>(record.size()) <= block_end || block_at_end_);
  if (!in_block)
    Fetch(offset, record.size());
  const int64_t present = static_cast<int64_t>(block_start_ + block_length_) - offset;
  const size_t got = static_cast<size_t>(std::clamp<int64_t>(present, 0, record.size()));
  if (got > 0)
    std::memcpy(record.data(), block_.data() + (offset - static_cast<int64_t>(block_start_)), got);
  std::fill(record.begin() + got, record.end(), 0);
  file_.at_end_ = got < record.size();
  return !file_.at_end_;
}

void RecordScanner::Fetch(int64_t offset, size_t width) {
  block_.resize(std::max(kScanBlockBytes, width));
  block_start_ = static_cast<size_t>(offset);
  block_length_ = PReadUpTo(file_.fd_, block_.data(), block_.size(), offset, file_.name_);
  block_at_end_ = block_length_ < block_.size();
}

std::string NumberText(int32_t n) {
  std::string digits = std::to_string(n);
  const std::string print_form = (n < 0 ? "" : " ") + digits + " \r\n";
  // Other nodes write the file too: the lock keeps each writing whole, and the answer never
  // depends on what the file holds afterwards.
  const std::string path = ResolveDosPath(kNumberFile);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    throw DoorError::FromErrno("write", kNumberFile, errno);
  try {
    LockWholeFile(fd, kNumberFile);
    if (ftruncate(fd, 0) != 0)
      throw DoorError::FromErrno("write", kNumberFile, errno);
    PWriteAll(fd, print_form, 0, kNumberFile);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return digits;
}

std::string WallFileNameToOpen(const WallDirectoryRecord& record) {
  std::string name(TrimTrailingBlanks(record.WallFileName()));
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    size_t base_end = dot;
    while (base_end > 0 && name[base_end - 1] == ' ')
      --base_end;
    name.erase(base_end, dot - base_end);
  }
  // A file whose name holds control bytes would clear or move the terminal of whoever lists
  // the door's directory.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of("/\\") == std::string::npos && !HasControlBytes(name);
  if (!plain) {
    // NUL bytes (an all-zero record) show as blanks, which say nothing.
    const std::string shown(TrimTrailingBlanks(Cp437ToUtf8(name)));
    throw DoorError("open", "\"" + shown + "\"", "not a plain file name");
  }
  return Cp437ToUtf8(name);
}

}  // namespace scribble
