#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_file.h"

namespace scribble {

// The name the previous version of a changed record file keeps: "MAIN.WAL.BAK".
inline constexpr std::string_view kBackupSuffix = ".BAK";
// The operation of the one error Replace raises after the new file has taken the name.
inline constexpr std::string_view kSyncOperation = "sync the directory of";

// A change of a whole record file (the sysop deleting entries, editing WALLS.DAT) made while
// callers on other nodes append to it. The file is locked as appends lock it, for as long as
// this object lives; the new contents go into a file of their own beside it, which then takes
// the old one's name in one rename, so a reader sees the old file or the new one, never a
// mixture. An append that opened the old file and waited for the lock finds, once it has the
// lock, that the name gives another file, and appends to the new one.
class RecordFileChange {
 public:
  // Opens and locks the named file, which must exist and be writable. Throws DoorError.
  explicit RecordFileChange(const std::string& name);

  const std::string& Name() const { return file_.Name(); }

  // Every record read whole, in record-number order; a file with every slot taken has
  // 32767.
  template <typename Record>
  std::vector<Record> Records() {
    RecordScanner scanner(file_);
    std::vector<Record> records;
    Record record;
    while (scanner.RecordNumber() < kMaxRecordNumber && scanner.ReadNext(record.bytes))
      records.push_back(record);
    return records;
  }

  // Puts `bytes` in the file's place: written to a new file in the same directory with the
  // old one's permissions, synced, the old file kept as <file>.BAK, the new one renamed over
  // the name, and the directory synced. Any failure before the rename (a full disk, a
  // directory that may not be written) leaves the file as it was and throws DoorError; one
  // syncing the directory after it throws DoorError of kSyncOperation.
  void Replace(std::string_view bytes);
  // Replace with a file of the records at these places (0 for record 1; in rising order),
  // each slot as the old file holds it, copied inside the kernel where it can be; the new
  // file ends right after its last record of `record_size` bytes.
  void ReplaceKeeping(const std::vector<size_t>& kept, size_t record_size);

 private:
  // Replace with the file `fill` writes to the descriptor it is given.
  void ReplaceWith(const std::function<bool(int fd)>& fill);
  void KeepBackup(const std::string& path);

  RecordFile file_;
};

// A record file holding `records` as the programs write them: each in its 128-byte slot, zero
// bytes up to the next slot, nothing after the last record.
template <typename Record>
std::string RecordFileBytes(const std::vector<Record>& records) {
  std::string bytes;
  if (records.empty())
    return bytes;
  bytes.reserve((records.size() - 1) * kRecordSlotSize + Record::kSize);
  for (const Record& record : records) {
    bytes.resize((bytes.size() + kRecordSlotSize - 1) / kRecordSlotSize * kRecordSlotSize, '\0');
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

}  // namespace scribble
