#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/door_error.h"

namespace scribble {

// Record files are sequences of 128-byte slots; record k begins at byte (k - 1) x 128 and
// only its first bytes are written, so the rest of a slot is whatever the file holds there
// (zero bytes when this code extended the file). Record numbers are 16-bit: 1 to 32767.
inline constexpr int kRecordSlotSize = 128;
inline constexpr int kMaxRecordNumber = 32767;

// An append to a record file whose every slot up to record 32767 is taken.
class RecordFileFull : public DoorError {
 public:
  explicit RecordFileFull(std::string name);
};

// The wall directory, in the current directory, shared by the door and scribset.
inline constexpr const char* kWallDirectoryFile = "WALLS.DAT";
// The door's own wall: where every caller starts, whether or not WALLS.DAT lists it.
inline constexpr std::string_view kMainWallTitle = "Main Graffiti Wall";
inline constexpr std::string_view kMainWallFile = "MAIN.WAL";

// Stores `text` (CP437) into a fixed field: cut to the field's width, or filled up with
// blanks.
void StoreField(std::span<uint8_t> field, std::string_view text);

// A field's bytes as they are, blanks included.
std::string FieldText(std::span<const uint8_t> field);

// One slot of WALLS.DAT: the wall's display name and the name of its wall file.
struct WallDirectoryRecord {
  static constexpr size_t kTitleWidth = 50;
  static constexpr size_t kFileNameWidth = 12;
  static constexpr size_t kSize = kTitleWidth + kFileNameWidth;

  // Both fields blank.
  WallDirectoryRecord() { bytes.fill(' '); }
  WallDirectoryRecord(std::string_view title, std::string_view file_name);

  std::string WallTitle() const { return FieldText(std::span(bytes).first<kTitleWidth>()); }
  std::string WallFileName() const { return FieldText(std::span(bytes).last<kFileNameWidth>()); }
  void SetWallTitle(std::string_view text) {
    StoreField(std::span(bytes).first<kTitleWidth>(), text);
  }
  void SetWallFileName(std::string_view text) {
    StoreField(std::span(bytes).last<kFileNameWidth>(), text);
  }

  bool operator==(const WallDirectoryRecord&) const = default;

  std::array<uint8_t, kSize> bytes;
};

// One slot of a wall file: who wrote the entry, and what.
struct WallEntryRecord {
  static constexpr size_t kWriterNameWidth = 40;
  static constexpr size_t kEntryTextWidth = 75;
  static constexpr size_t kSize = kWriterNameWidth + kEntryTextWidth;

  // Both fields blank.
  WallEntryRecord() { bytes.fill(' '); }
  WallEntryRecord(std::string_view writer_name, std::string_view entry_text);

  std::string WriterName() const { return FieldText(std::span(bytes).first<kWriterNameWidth>()); }
  std::string EntryText() const { return FieldText(std::span(bytes).last<kEntryTextWidth>()); }
  void SetWriterName(std::string_view text) {
    StoreField(std::span(bytes).first<kWriterNameWidth>(), text);
  }
  void SetEntryText(std::string_view text) {
    StoreField(std::span(bytes).last<kEntryTextWidth>(), text);
  }

  bool operator==(const WallEntryRecord&) const = default;

  std::array<uint8_t, kSize> bytes;
};

// The records of a record file's bytes where they lie, each in its slot (record 1 at index
// 0): a wall worked on whole is looked at, not copied.
class RecordSlots {
 public:
  RecordSlots() = default;
  // The whole records of `file` (the bytes of a record file from its start).
  RecordSlots(std::span<const uint8_t> file, size_t record_width)
      : file_(file),
        width_(record_width),
        count_(file.size() < record_width ? 0
                                          : (file.size() - record_width) / kRecordSlotSize + 1) {
    count_ = std::min<size_t>(count_, kMaxRecordNumber);
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<const uint8_t> operator[](size_t index) const {
    return file_.subspan(index * kRecordSlotSize, width_);
  }
  // The slots from `index` on, `count` of them, whole, as the file holds them (the last of the
  // file ends where the file does).
  std::span<const uint8_t> Run(size_t index, size_t count) const {
    const size_t from = std::min(file_.size(), index * kRecordSlotSize);
    return file_.subspan(from, std::min(count * kRecordSlotSize, file_.size() - from));
  }
  // The records from `index` on, `count` of them, as slots of their own.
  RecordSlots Subslots(size_t index, size_t count) const {
    RecordSlots part;
    part.file_ = file_.subspan(std::min(file_.size(), index * kRecordSlotSize));
    part.width_ = width_;
    part.count_ = std::min(count, count_ - std::min(count_, index));
    return part;
  }

 private:
  std::span<const uint8_t> file_;
  size_t width_ = 0;
  size_t count_ = 0;
};

// Waits for an exclusive lock on the whole of an open record file, as an append holds it.
class RecordLocker {
 public:
  virtual ~RecordLocker() = default;
  virtual void LockWholeFile(int fd, const std::string& name) = 0;
};

// The lock every node takes: an fcntl lock, waited for. Throws DoorError.
class FcntlRecordLocker : public RecordLocker {
 public:
  void LockWholeFile(int fd, const std::string& name) override;
};

// Told of an append while the append holds the file's lock: what it keeps of a record (the
// outgoing queue of a wall shared with other boards) is kept under the same lock, so it can
// neither miss a record that was written nor outlive one that was not.
class AppendJournal {
 public:
  virtual ~AppendJournal() = default;
  // Before the record is written into slot `record_number` of the file `name` (the name as
  // the append was given it); `serial` is the entry's serial on its wall (0 for a record file
  // without one). Throwing DoorError abandons the append before anything is written.
  virtual void RecordComing(const std::string& name, int record_number,
                            std::span<const uint8_t> record, uint64_t serial) = 0;
  // The record is on the disk.
  virtual void RecordWritten() = 0;
  // The write failed and the file went back to its length before: what RecordComing kept
  // goes too. Must not throw.
  virtual void RecordNotWritten() noexcept = 0;
};

// An open record file and its end flag. Closes itself when it goes.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The name the file was opened by, as errors name it.
  const std::string& Name() const { return name_; }
  // False when the file could only be opened for reading.
  bool Writable() const { return write_error_ == 0; }
  // The open descriptor, for a change that works on the file as a whole.
  int Descriptor() const { return fd_; }

 private:
  friend RecordFile OpenRecordFile(const std::string& name, bool create);
  friend void ReadRecord(RecordFile& file, int record_number, std::span<uint8_t> record);
  friend void WriteRecord(RecordFile& file, int record_number, std::span<const uint8_t> record);
  friend bool AtEnd(const RecordFile& file);
  friend void CloseRecordFile(RecordFile& file);
  friend RecordFile LockRecordFile(const std::string& name, bool create, RecordLocker& locker);
  friend int AppendRecord(const std::string& name, std::span<const uint8_t> record,
                          RecordLocker& locker, AppendJournal* journal);
  friend RecordFile AdoptRecordFile(int fd, std::string name);
  friend class RecordScanner;

  int fd_ = -1;
  std::string name_;
  bool at_end_ = false;
  int write_error_ = 0;  // why the file is open for reading only
};

// Opens a record file for reading and writing, creating it empty when it does not exist; one
// that may not be written is opened for reading only. The name is a DOS name: an existing
// file that differs only in case is opened, and a new one gets the name as written. Throws
// DoorError. With `create` false a missing file is an error (ENOENT) and nothing is created.
RecordFile OpenRecordFile(const std::string& name, bool create = true);

// Reads record `record_number` into `record` (as many bytes as it is wide). Bytes past the end
// of the file read as zero bytes, and the end flag is set when any were missing, cleared when
// none were. Throws DoorError for a number outside 1 to 32767 or a failed read.
void ReadRecord(RecordFile& file, int record_number, std::span<uint8_t> record);

// Writes exactly the record's bytes at its slot, extending the file when needed, and clears
// the end flag. Throws DoorError for a number outside 1 to 32767, a file open for reading only,
// or a failed write.
void WriteRecord(RecordFile& file, int record_number, std::span<const uint8_t> record);

// The end flag: whether the last read came back short.
bool AtEnd(const RecordFile& file);

// Closes the file; a closed file stays closed.
void CloseRecordFile(RecordFile& file);

// A record file for a descriptor opened for reading and writing (and locked, where it is to
// be changed) by the caller, who gives up the descriptor to it.
RecordFile AdoptRecordFile(int fd, std::string name);

// Opens the named record file for writing and takes the exclusive lock every change of it
// holds: appends, and the sysop's edits that put a new file in the old one's place. The lock
// is held until the file closes. A file renamed over or deleted while the lock was awaited is
// let go and the name opened again, so the file locked is always the one the name gives.
// Throws DoorError, also for a file that may only be read.
RecordFile LockRecordFile(const std::string& name, bool create = true);
// The same, waiting for the lock through `locker`.
RecordFile LockRecordFile(const std::string& name, bool create, RecordLocker& locker);

// Appends `record` to the named record file (created when absent) in the first slot that
// cannot be read whole, and returns its record number. The lock of LockRecordFile is held
// from the start of the scan to the end of the write, so appenders never share a slot, and
// the record is on the disk before this returns. Readers take no lock. A `journal` is told
// of the append under the lock. Throws RecordFileFull when there is no slot left, DoorError
// for every other failure.
int AppendRecord(const std::string& name, std::span<const uint8_t> record,
                 AppendJournal* journal = nullptr);
// The same, waiting for the lock through `locker`.
int AppendRecord(const std::string& name, std::span<const uint8_t> record, RecordLocker& locker,
                 AppendJournal* journal = nullptr);

// Appends `records` (whole records of `record_width` bytes, one after the other) to the named
// record file in consecutive slots with one scan, one write and one sync under the lock, and
// returns the number of the first. All or none: a batch that would pass record 32767 is
// refused before anything is written. Throws DoorError.
int AppendRecords(const std::string& name, std::span<const uint8_t> records, size_t record_width);

struct AppendedRecords {
  int first = 0;     // the number of the first record written, or of the first free slot
  size_t count = 0;  // how many were written
};
// The same, but a batch that would pass record 32767 is cut to the slots left: the records
// that fit are written, the rest are not (none when the file is full).
AppendedRecords AppendRecordsThatFit(const std::string& name, std::span<const uint8_t> records,
                                     size_t record_width);

// The decimal digits of `n` ("12"), worked out here; TEMP.HLD in the current directory is
// left holding the number in print form (" 12 " and CR LF). Throws DoorError when TEMP.HLD
// cannot be written.
std::string NumberText(int32_t n);

// The file a directory record's WallFileName names: the field without the blanks at its end
// and those before the extension's dot ("TEST    .WAL" is TEST.WAL), as a file-system name
// (UTF-8). Throws DoorError when nothing is left, or the name holds a path separator or a
// control byte (0 to 31, 127), or is "." or "..".
std::string WallFileNameToOpen(const WallDirectoryRecord& record);

// Reads a record file's records in order as ReadRecord of records 1, 2, ... would, but
// fetches many slots with each system call. What it reads is the file as it was when each
// block was fetched.
class RecordScanner {
 public:
  explicit RecordScanner(RecordFile& file) : file_(file) {}

  // Reads the next record into `record` and sets the file's end flag as ReadRecord does;
  // true when the record was read whole. Throws DoorError past record 32767 or on a failed
  // read.
  bool ReadNext(std::span<uint8_t> record) {
    // Most records lie whole inside the block already read.
    const size_t next = static_cast<size_t>(number_) * kRecordSlotSize;
    if (!record.empty() && number_ < kMaxRecordNumber && file_.IsOpen() && next >= block_start_ &&
        next - block_start_ + record.size() <= block_length_) {
      std::memcpy(record.data(), block_.data() + (next - block_start_), record.size());
      ++number_;
      file_.at_end_ = false;
      return true;
    }
    return ReadNextFromFile(record);
  }

  // The number of the record last read; 0 before the first.
  int RecordNumber() const { return number_; }

 private:
  bool ReadNextFromFile(std::span<uint8_t> record);
  void Fetch(int64_t offset, size_t width);

  RecordFile& file_;
  std::vector<uint8_t> block_;
  size_t block_start_ = 0;  // the file offset of the block's first byte
  size_t block_length_ = 0;
  bool block_at_end_ = false;  // the file ended inside the block
  int number_ = 0;
};

// Every record of the named file read whole, in record-number order (the listing stops at the
// first short read, or after record 32767: a full file is listed). The file is created when
// absent.
template <typename Record>
std::vector<Record> ListRecords(const std::string& name) {
  RecordFile file = OpenRecordFile(name);
  RecordScanner scanner(file);
  std::vector<Record> records;
  Record record;
  while (scanner.RecordNumber() < kMaxRecordNumber && scanner.ReadNext(record.bytes))
    records.push_back(record);
  return records;
}

}  // namespace scribble
