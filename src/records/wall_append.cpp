#include "records/wall_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/door_error.h"
#include "platform/files.h"

namespace scribble {
namespace {

int64_t SlotOffset(int record_number) {
  return int64_t{record_number - 1} * kRecordSlotSize;
}

// Makes the dates file vouch for every record of the wall, from the slots it has: after an
// older door's appends, a lost or torn file, or a change stopped before its dates file
// followed. Returns the counter.
uint64_t MendStamps(const RecordFile& wall, const std::string& wall_path, int count) {
  const FileMapping mapping(wall.Descriptor(), wall.Name(),
                            static_cast<size_t>(count) * kRecordSlotSize);
  const RecordSlots records(mapping.Bytes(), WallEntryRecord::kSize);
  EntryStampsImage image = ReadEntryStampsImage(wall_path);
  std::vector<uint32_t> checks;
  const std::vector<EntryStamp> stamps = StampsOfRecords(image, records, &checks);
  WritePendingEntryStamps(wall_path,
                          EntryStampsFileBytes(checks, stamps, image.next_serial, image.withdrawn,
                                               WallIdentityOf(wall.Descriptor(), wall.Name())));
  CommitEntryStamps(wall_path);
  SyncDirectory(DirectoryOf(wall_path));
  return image.next_serial;
}

// The counter the new entries' serials start from, with the dates file made whole first.
uint64_t StampsReady(const RecordFile& wall, const std::string& wall_path, int count) {
  const std::vector<WallEntryRecord> last =
      count > 0 ? ReadEntryRange(wall, count, 1) : std::vector<WallEntryRecord>{};
  const EntryStampsTail tail =
      ReadEntryStampsTail(wall_path, count, last.empty() ? nullptr : &last.front());
  struct stat info {};
  const bool present = stat(EntryStampsPath(wall_path).c_str(), &info) == 0;
  if (present && (count == 0 || tail.last))
    return tail.next_serial;
  return MendStamps(wall, wall_path, count);
}

}  // namespace

int WholeRecordCount(const RecordFile& file) {
  struct stat info {};
  if (fstat(file.Descriptor(), &info) != 0)
    throw DoorError::FromErrno("read", file.Name(), errno);
  const auto size = static_cast<int64_t>(info.st_size);
  if (size < static_cast<int64_t>(WallEntryRecord::kSize))
    return 0;
  const int64_t whole = (size - static_cast<int64_t>(WallEntryRecord::kSize)) / kRecordSlotSize + 1;
  return static_cast<int>(std::min<int64_t>(whole, kMaxRecordNumber));
}

std::vector<WallEntryRecord> ReadEntryRange(const RecordFile& file, int first, int count) {
  std::vector<WallEntryRecord> records;
  if (first < 1 || count <= 0)
    return records;
  count = std::min(count, kMaxRecordNumber - first + 1);
  std::string bytes(static_cast<size_t>(count) * kRecordSlotSize, '\0');
  const size_t got =
      PReadUpTo(file.Descriptor(), bytes.data(), bytes.size(), SlotOffset(first), file.Name());
  records.reserve(static_cast<size_t>(count));
  for (size_t at = 0; at + WallEntryRecord::kSize <= got; at += kRecordSlotSize) {
    WallEntryRecord& record = records.emplace_back();
    std::memcpy(record.bytes.data(), bytes.data() + at, WallEntryRecord::kSize);
  }
  return records;
}

AppendedEntries AppendToLockedWall(RecordFile& wall, std::span<const WallEntryRecord> entries,
                                   std::span<const std::optional<EntryDate>> dates,
                                   AppendJournal* journal) {
  const std::string& name = wall.Name();
  const int count = WholeRecordCount(wall);
  if (entries.size() > static_cast<size_t>(kMaxRecordNumber - count))
    throw RecordFileFull(name);
  AppendedEntries appended{count + 1, 0, entries.size()};
  if (entries.empty())
    return appended;
  // The dates are the wall's help, never its master: a dates file that cannot be written
  // (a full disk, a size limit) leaves the entries without serials and dates until a later
  // append or change mends it, and the entries are written all the same.
  try {
    const std::string wall_path = WallFilePath(name);
    RecoverEntryStamps(wall_path, wall.Descriptor());
    const uint64_t first_serial = FreshSerial(StampsReady(wall, wall_path, count));
    std::vector<EntryStamp> stamps(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      stamps[i].serial = first_serial + i;
      if (i < dates.size())
        stamps[i].written = dates[i];
    }
    WriteAppendedStamps(wall_path, appended.first_record, entries, stamps,
                        first_serial + entries.size());
    appended.first_serial = first_serial;
  } catch (const DoorError&) {
    appended.first_serial = 0;
  }

  // The slots' unused bytes are zero, as a single record written past the end leaves them.
  std::string block((entries.size() - 1) * kRecordSlotSize + WallEntryRecord::kSize, '\0');
  for (size_t i = 0; i < entries.size(); ++i)
    std::memcpy(block.data() + i * kRecordSlotSize, entries[i].bytes.data(),
                WallEntryRecord::kSize);
  struct stat before {};
  if (fstat(wall.Descriptor(), &before) != 0)
    throw DoorError::FromErrno("write", name, errno);
  if (journal)
    journal->RecordComing(name, appended.first_record, entries.front().bytes,
                          appended.first_serial);
  try {
    if (!wall.Writable())
      throw DoorError("write", name, "the file may only be read");
    PWriteAll(wall.Descriptor(), block, SlotOffset(appended.first_record), name);
    if (fdatasync(wall.Descriptor()) != 0)
      throw DoorError::FromErrno("write", name, errno);
  } catch (const DoorError&) {
    // A write stopped part way leaves a torn record, and one not synced is not known to be on
    // the disk: the wall goes back to its length before, and the entries were not written.
    if (ftruncate(wall.Descriptor(), before.st_size) == 0)
      fdatasync(wall.Descriptor());
    if (journal)
      journal->RecordNotWritten();
    throw;
  }
  if (journal)
    journal->RecordWritten();
  return appended;
}

}  // namespace scribble
