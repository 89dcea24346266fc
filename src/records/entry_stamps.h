#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "records/record_file.h"

namespace scribble {

// Each wall entry's serial and date live in a file beside the wall, so the wall itself stays
// byte for byte what every older reader of the directory expects: MAIN.WAL's are in
// MAIN.WAL.DATES. A wall without one (written by an older door) has entries without dates;
// the file is made, or mended, by the next append or change, under the wall's lock.
inline constexpr std::string_view kEntryStampsSuffix = ".DATES";
// The dates file: a header (its counter, and the serials of lines withdrawn from the shared
// wall while they waited to go out), then a slot for each record, record 1 first.
inline constexpr size_t kEntryStampsHeaderBytes = 64 * 1024;
inline constexpr size_t kEntryStampSlotBytes = 32;

// When an entry was written: the moment, and the offset from UTC of the writer's clock.
struct EntryDate {
  int64_t utc_seconds = 0;
  int offset_minutes = 0;  // east positive

  bool operator==(const EntryDate&) const = default;
};

// What the dates file knows of one entry: its serial, which never changes and is never given
// to another entry of its wall, and its date when that is known. Serials rise in the wall's
// order.
struct EntryStamp {
  uint64_t serial = 0;
  std::optional<EntryDate> written;

  bool operator==(const EntryStamp&) const = default;
};

// Now, in this machine's zone.
EntryDate EntryDateNow();
// "2027-01-02T13:05:00+00:00", in the date's own zone.
std::string EntryDateText(const EntryDate& date);
// "2027-01-02 13:05", in the date's own zone: what a caller's listing shows.
std::string EntryDateShortText(const EntryDate& date);

// The stamps of the wall `wall_file`'s entries `first_record`, `first_record` + 1, ..., whose
// records (as read from the wall) are `records`: one for each, nothing where the dates file
// does not vouch for that record (no file, a slot never written or torn, a slot that belongs
// to another record). Reads only those slots. Throws DoorError only for a file that is there
// but cannot be read.
std::vector<std::optional<EntryStamp>> ReadEntryStamps(const std::string& wall_file,
                                                       int first_record,
                                                       std::span<const WallEntryRecord> records);

// Where a wall's file is: the name as the door finds it (in any case), or the file a symbolic
// link names, so that a wall shared by a link between door directories is changed where it
// is, with its dates file and its backup beside it.
std::string WallFilePath(const std::string& wall_file);
// The dates file of the wall whose file is at `wall_path` (as WallFilePath gives it).
std::string EntryStampsPath(const std::string& wall_path);

// The file a new dates file is made for: a change stopped between its two renames is finished
// by whoever takes the wall's lock next, when the wall is that file.
struct WallIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const WallIdentity&) const = default;
};
// One slot of the dates file as it reads.
struct EntryStampSlot {
  bool whole = false;         // written whole: its own check holds
  uint32_t record_check = 0;  // the check of the record it belongs to
  EntryStamp stamp;
};

// The dates file read whole, for the work an append or a change does on it under the wall's
// lock.
struct EntryStampsImage {
  std::vector<EntryStampSlot> slots;  // index 0 for record 1
  uint64_t next_serial = 1;           // no serial given so far is this high
  // Serials of entries the sysop removed while they may still have been waiting to go out to
  // other boards: a queue of the shared wall drops those.
  std::vector<uint64_t> withdrawn;
};

// Reads the dates file of the wall at `wall_path`; a file that is not there, that cannot be
// read, or of another kind, reads as one without slots.
EntryStampsImage ReadEntryStampsImage(const std::string& wall_path);

// The header and the slots of records `first` ... of the wall at `wall_path`, read where
// they lie (without the rest of the file), for a change that keeps them: each slot's serial
// when it vouches for its record in `records`, else 0.
struct EntryStampsRange {
  uint64_t next_serial = 1;
  std::vector<uint64_t> withdrawn;
  std::vector<uint64_t> serials;
  FileMapping file;  // the dates file, mapped, for the copy of its slots
};
EntryStampsRange ReadEntryStampsRange(const std::string& wall_path, int first,
                                      const RecordSlots& records);
// Writes the pending dates file of the wall at `wall_path` with the slots of records `kept`
// (0 for record 1; rising) taken from the dates file `range` has mapped, as they are (a slot
// does not depend on where it stands, and the kernel copies them from the mapping), as
// WritePendingEntryStamps does. Throws DoorError.
void WritePendingEntryStampsFromSlots(const std::string& wall_path, const EntryStampsRange& range,
                                      std::span<const size_t> kept, uint64_t next_serial,
                                      std::span<const uint64_t> withdrawn, WallIdentity identity);

// The check a slot keeps of its record.
uint32_t RecordCheck(std::span<const uint8_t> record);

// A stamp for every one of `records` (the wall's, from record 1), from the slots of `image`:
// each record's own slot when it vouches for it, else the first later slot that does (the
// dates file of a change stopped before it took its place still has the old slots, in the
// entries' order); an entry no slot vouches for gets a new serial, between its neighbours'
// where there is room, and no date. The counter of `image` rises past every serial given.
// The records' checks go to `checks` when it is given.
std::vector<EntryStamp> StampsOfRecords(EntryStampsImage& image, const RecordSlots& records,
                                        std::vector<uint32_t>* checks = nullptr);

// A serial no entry of the wall has had: at least `next_serial`, and never below the clock
// (microseconds since 1970), so a dates file lost with its counter brings no old serial back.
uint64_t FreshSerial(uint64_t next_serial);

// Throws DoorError.
WallIdentity WallIdentityOf(int fd, const std::string& name);

// The dates file's bytes for records whose stamps (from record 1) are `stamps` and whose
// checks (RecordCheck) are `record_checks`.
std::string EntryStampsFileBytes(std::span<const uint32_t> record_checks,
                                 std::span<const EntryStamp> stamps, uint64_t next_serial,
                                 std::span<const uint64_t> withdrawn, WallIdentity identity);

// Writes `bytes` (EntryStampsFileBytes) as the pending dates file of the wall at `wall_path`,
// beside it, synced. Throws DoorError.
void WritePendingEntryStamps(const std::string& wall_path, std::string_view bytes);
// The pending dates file takes the place of the dates file. Throws DoorError.
void CommitEntryStamps(const std::string& wall_path);
// The pending dates file goes, for a change that failed; errno is kept.
void DropPendingEntryStamps(const std::string& wall_path);

// Finishes, or drops, what a change stopped half way left: the pending dates file takes its
// place when it was made for the wall file open as `wall_fd` (the change renamed the wall and
// was stopped before the dates file followed), and goes otherwise. Every append and change
// calls it under the wall's lock before anything else. Throws DoorError.
void RecoverEntryStamps(const std::string& wall_path, int wall_fd);

// What an append reads of the dates file: the counter, and the stamp of record
// `record_number` when its slot vouches for `record` (nothing asked for with 0).
struct EntryStampsTail {
  uint64_t next_serial = 1;
  std::optional<EntryStamp> last;
};
EntryStampsTail ReadEntryStampsTail(const std::string& wall_path, int record_number,
                                    const WallEntryRecord* record);

// Writes the stamps of records `first_record` ... (`records`, `stamps`) into their slots and
// the counter into the header, and syncs: an append's part, under the wall's lock, before its
// records are written. Throws DoorError.
void WriteAppendedStamps(const std::string& wall_path, int first_record,
                         std::span<const WallEntryRecord> records,
                         std::span<const EntryStamp> stamps, uint64_t next_serial);

}  // namespace scribble
