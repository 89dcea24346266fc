#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "records/wall_append.h"

namespace scribble {

// The name the previous version of a changed record file keeps: "MAIN.WAL.BAK".
inline constexpr std::string_view kBackupSuffix = ".BAK";
// The operation of the one error Replace raises after the new file has taken the name.
inline constexpr std::string_view kSyncOperation = "sync the directory of";

// How entries leave a wall in a change. Entries the sysop took off (delete, purge) are
// withdrawn: a line of the shared wall still waiting to go out to other boards stays home.
// Entries a wall no longer keeps (keep, and the trims of a Keep setting) only leave this
// wall: such a line still goes out.
enum class EntryRemoval { Withdrawn, Trimmed };

// The steps of a change, in order, for a test that stops a change at each of them.
enum class ChangeStep {
  NewFileWritten,  // the new wall is synced beside the old one
  DatesWritten,    // its dates file too, waiting to follow it
  BackupKept,      // the old file has its second name, <file>.BAK
  Renamed,         // the new wall has the name: the change is made
  DatesRenamed,    // the dates file has followed it
};

// A change of a whole record file (the sysop deleting entries, editing WALLS.DAT, a wall
// trimmed to what it keeps) made while callers on other nodes append to it. The file is
// locked as appends lock it, for as long as this object lives; the new contents go into a
// file of their own beside it, which then takes the old one's name in one rename, so a reader
// sees the old file or the new one, never a mixture. An append that opened the old file and
// waited for the lock finds, once it has the lock, that the name gives another file, and
// appends to the new one. A wall's dates file follows the wall in the same change: should the
// change be stopped between the two renames, whoever takes the wall's lock next finishes it.
// A wall that is a symbolic link is changed where the link points. What a stopped change
// left lying beside the file is cleared away before a change starts.
class RecordFileChange {
 public:
  // Opens and locks the named file, which must exist and be writable. Throws DoorError.
  explicit RecordFileChange(const std::string& name);
  // Takes over a file that is open and locked already (an append's, to trim the wall).
  explicit RecordFileChange(RecordFile locked);

  const std::string& Name() const { return file_.Name(); }

  // Every record read whole, in record-number order; a file with every slot taken has
  // 32767.
  template <typename Record>
  std::vector<Record> Records() {
    RecordScanner scanner(file_);
    std::vector<Record> records;
    records.reserve(static_cast<size_t>(WholeRecordCount(file_)));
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
  // The records of the file where they lie (a mapping of it), for a change of a wall: valid
  // while this object lives (the file as it was, also once it is replaced), or the mapping
  // that TakeMapping gives.
  RecordSlots Slots(size_t record_width);
  FileMapping TakeMapping() { return std::move(mapping_); }

  // Replace for a wall whose entries are `entries` (Slots of it): the new wall holds those
  // at the places `kept` (0 for record 1; in rising order), each slot copied as the old file
  // holds it (by the kernel, from the mapping, in one gathered write), and ends right after
  // its last record; their serials and dates go with them into its dates file, read while
  // the disk writes the new wall. The rest leave as `removal` says. A wall trimmed to what it
  // keeps (`backup` false) has no .BAK made.
  void ReplaceKeeping(const RecordSlots& entries, const std::vector<size_t>& kept,
                      EntryRemoval removal, bool backup = true);

  // After a replacement: the new file, still locked (for the append that trimmed the wall).
  RecordFile TakeFile() { return std::move(file_); }

  // Told at each step of a change (a test stops the change there).
  void SetStepHook(std::function<void(ChangeStep)> hook) { step_hook_ = std::move(hook); }

 private:
  // Replace with the file `fill` writes to the descriptor it is given; `before_rename` is
  // given the new file's identity once it is synced, `after_rename` runs once it has the
  // name.
  void ReplaceWith(const std::function<bool(int fd)>& fill,
                   const std::function<void(WallIdentity)>& before_rename,
                   const std::function<void()>& after_rename, bool backup);
  void KeepBackup(const std::string& path);
  void WriteDatesOfKept(const RecordSlots& entries, const std::vector<size_t>& kept,
                        EntryRemoval removal, WallIdentity identity) const;
  void Step(ChangeStep step) {
    if (step_hook_)
      step_hook_(step);
  }

  RecordFile file_;
  FileMapping mapping_;  // of file_, once Slots was asked for
  std::string path_;     // where the file is (beside a link's target for a symbolic link)
  std::function<void(ChangeStep)> step_hook_;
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

// Removes what changes stopped by a kill left in `directory`: the new files
// (.scribble-new-*) and backups on their way (.scribble-bak-*) of processes that are no longer
// running. A file being written now is left alone.
void RemoveLeftovers(const std::string& directory);

}  // namespace scribble
