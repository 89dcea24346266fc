/*
 * Keeps a dates file beside a wall file, giving wall records a serial and, where known, the date
 * they were written. A slot counts for a record only when its own check holds and the record check
 * in it matches the record's bytes. A change of the whole wall matches old slots to records,
 * writes a pending file and renames it over the dates file; RecoverEntryStamps finishes or removes
 * a pending file left behind. Appends instead write their slots and the counter in place.
 */
#include "records/entry_stamps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: a check of a short slot then costs a few nanoseconds, and a change of a full wall
// checks every entry and every slot.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/little_endian.h"

namespace scribble {
namespace {

// The file: a header of kHeaderBytes, then one slot of kSlotBytes for each record, record 1
// first. The header holds the counter (rewritten by every append, with a check of its own),
// then the wall file the file was made for and the withdrawn serials (written only when the
// whole file is, with their own check).
constexpr std::string_view kMagic = "SBDATES1";
constexpr size_t kHeaderBytes = kEntryStampsHeaderBytes;
constexpr size_t kSlotBytes = kEntryStampSlotBytes;
constexpr size_t kCounterOffset = 8;
constexpr size_t kCounterCheckOffset = 16;
// Two 8-byte values, the device at 32 and the inode at 40.
constexpr size_t kIdentityOffset = 32;
constexpr size_t kWithdrawnCountOffset = 48;
// Covers the 20 bytes from the identity through the count, and the serials in use from
// kWithdrawnOffset on.
constexpr size_t kWithdrawnCheckOffset = 52;
constexpr size_t kWithdrawnOffset = 64;
// As many 8-byte serials as fit in the rest of the header, so the slots start at the same place
// whatever the list holds.
constexpr size_t kMaxWithdrawn = (kHeaderBytes - kWithdrawnOffset) / 8;
// A slot: serial, UTC seconds, offset minutes, flags, the record's check, the slot's check.
constexpr size_t kSlotSecondsOffset = 8;
constexpr size_t kSlotOffsetMinutesOffset = 16;
constexpr size_t kSlotFlagsOffset = 18;
constexpr size_t kSlotRecordCheckOffset = 20;
constexpr size_t kSlotCheckOffset = 28;
constexpr uint8_t kDateKnown = 1;
constexpr size_t kMaxFileBytes = kHeaderBytes + size_t{kMaxRecordNumber} * kSlotBytes;

constexpr std::string_view kPendingPrefix = ".scribble-dates-";

// XXH3's low 32 bits: a check that is the same on every machine and build, and cheap enough
// to work out for every entry of a full wall in a change.
uint32_t Check(std::string_view bytes) {
  return static_cast<uint32_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

// Record numbers start at 1: record 1 lies right after the header, record 3 two slots further on.
int64_t SlotOffset(int record_number) {
  return static_cast<int64_t>(kHeaderBytes) + int64_t{record_number - 1} * kSlotBytes;
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A slot that is cut short or fails its check comes back as a default EntryStampSlot, so callers
// can pass whatever bytes they managed to read.
EntryStampSlot ReadSlot(std::string_view slot) {
  EntryStampSlot read;
  if (slot.size() < kSlotBytes ||
      ReadLittleEndian(slot, kSlotCheckOffset, 4) != Check(slot.substr(0, kSlotCheckOffset)))
    return read;
  read.stamp.serial = ReadLittleEndian(slot, 0, 8);
  // Serial 0 stands for no serial, so a slot holding it is not whole even though its check is
  // right.
  read.whole = read.stamp.serial != 0;
  read.record_check = static_cast<uint32_t>(ReadLittleEndian(slot, kSlotRecordCheckOffset, 4));
  if (static_cast<uint8_t>(slot[kSlotFlagsOffset]) & kDateKnown) {
    // The cast to int16_t brings the sign back: an offset of -300 minutes is stored as 65236 and
    // reads as -300 again.
    read.stamp.written =
        EntryDate{static_cast<int64_t>(ReadLittleEndian(slot, kSlotSecondsOffset, 8)),
                  static_cast<int16_t>(ReadLittleEndian(slot, kSlotOffsetMinutesOffset, 2))};
  }
  return read;
}

// The counterpart of ReadSlot. Without a date the flag stays clear, which tells an unknown date
// from one whose seconds are 0.
std::string SlotBytes(const EntryStamp& stamp, uint32_t record_check) {
  std::string slot(kSlotBytes, '\0');
  PutLittleEndian(slot, 0, stamp.serial, 8);
  if (stamp.written) {
    PutLittleEndian(slot, kSlotSecondsOffset, static_cast<uint64_t>(stamp.written->utc_seconds), 8);
    PutLittleEndian(slot, kSlotOffsetMinutesOffset,
                    static_cast<uint16_t>(static_cast<int16_t>(stamp.written->offset_minutes)), 2);
    slot[kSlotFlagsOffset] = static_cast<char>(kDateKnown);
  }
  PutLittleEndian(slot, kSlotRecordCheckOffset, record_check, 4);
  // Must come last, since it covers the 28 bytes filled in above.
  PutLittleEndian(slot, kSlotCheckOffset, Check(std::string_view(slot).substr(0, kSlotCheckOffset)),
                  4);
  return slot;
}

// The first 20 bytes of the file: magic, counter and a check over those 16 bytes. With a check of
// its own the counter can be rewritten without touching the identity or the withdrawn serials.
std::string CounterBytes(uint64_t next_serial) {
  std::string counter(kCounterCheckOffset + 4, '\0');
  counter.replace(0, kMagic.size(), kMagic);
  PutLittleEndian(counter, kCounterOffset, next_serial, 8);
  PutLittleEndian(counter, kCounterCheckOffset, Check(std::string_view(counter).substr(0, 16)), 4);
  return counter;
}

// The slot may be intact and still belong to other bytes, for example when the record was changed
// without its slot; then the record check differs and the stamp is not used.
bool Vouches(const EntryStampSlot& slot, std::span<const uint8_t> record) {
  return slot.whole && slot.record_check == RecordCheck(record);
}

// In the wall's own directory, because rename works only within one file system. For a wall named
// wall.dat the name is .scribble-dates-wall.dat.
std::string PendingPath(const std::string& wall_path) {
  const size_t slash = wall_path.rfind('/');
  const std::string base = slash == std::string::npos ? wall_path : wall_path.substr(slash + 1);
  return DirectoryOf(wall_path) + "/" + std::string(kPendingPrefix) + base;
}

// The identity a whole file's header names, when its check holds.
std::optional<WallIdentity> HeaderIdentity(std::string_view header) {
  if (header.size() < kHeaderBytes || header.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  const size_t count = ReadLittleEndian(header, kWithdrawnCountOffset, 4);
  // Tested before the count is used as a length, so a damaged count cannot reach past the header.
  if (count > kMaxWithdrawn)
    return std::nullopt;
  // Joined from two pieces because the check itself lies between them. EntryStampsFileBytes must
  // put together the same bytes in the same order.
  std::string checked(header.substr(kIdentityOffset, kWithdrawnCheckOffset - kIdentityOffset));
  checked += header.substr(kWithdrawnOffset, count * 8);
  if (ReadLittleEndian(header, kWithdrawnCheckOffset, 4) != Check(checked))
    return std::nullopt;
  return WallIdentity{ReadLittleEndian(header, kIdentityOffset, 8),
                      ReadLittleEndian(header, kIdentityOffset + 8, 8)};
}

// The serials a header holds as withdrawn; none where its check fails.
std::vector<uint64_t> HeaderWithdrawn(std::string_view header) {
  std::vector<uint64_t> withdrawn;
  // Called only for its check, which covers the list as well as the identity.
  if (!HeaderIdentity(header))
    return withdrawn;
  const size_t count = ReadLittleEndian(header, kWithdrawnCountOffset, 4);
  withdrawn.reserve(count);
  for (size_t i = 0; i < count; ++i)
    withdrawn.push_back(ReadLittleEndian(header, kWithdrawnOffset + i * 8, 8));
  return withdrawn;
}

// Needs only the first 20 bytes, so it takes a whole header or the short piece that
// ReadEntryStampsTail reads.
std::optional<uint64_t> HeaderCounter(std::string_view header) {
  if (header.size() < kCounterCheckOffset + 4 || header.substr(0, kMagic.size()) != kMagic ||
      ReadLittleEndian(header, kCounterCheckOffset, 4) !=
          Check(header.substr(0, kCounterCheckOffset)))
    return std::nullopt;
  return ReadLittleEndian(header, kCounterOffset, 8);
}

// Gives the run of entries [from, to) that no slot vouched for serials of their own: between
// the serials before and after it when they leave room (an entry restored from a backup comes
// back near where it was), else new ones.
void GiveSerials(std::vector<EntryStamp>& stamps, size_t from, size_t to, uint64_t& next_serial) {
  // 0 means there is no neighbour on that side. The one before already has its serial, since
  // StampsOfRecords fills the runs from first to last.
  const uint64_t before = from > 0 ? stamps[from - 1].serial : 0;
  const uint64_t after = to < stamps.size() ? stamps[to].serial : 0;
  const uint64_t count = to - from;
  uint64_t first = 0;
  // Three entries between serials 10 and 15 get 11, 12 and 13; between 10 and 13 there is no room,
  // and they get new ones. With nothing before them and 20 after, they get 17, 18 and 19. A run at
  // the end starts past both the counter and the serial before it.
  if (after != 0 && before != 0 && after - before > count)
    first = before + 1;
  else if (after != 0 && before == 0 && after > count + 1)
    first = after - count;
  else if (after == 0)
    first = FreshSerial(std::max(next_serial, before + 1));
  else
    first = FreshSerial(next_serial);
  for (size_t i = from; i < to; ++i)
    stamps[i].serial = first + (i - from);
  // Moves the counter past this run, so that new serials for a later run start above it.
  next_serial = std::max(next_serial, first + count);
}

}  // namespace

EntryDate EntryDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<int64_t>(now), static_cast<int>(local.tm_gmtoff / 60)};
}

namespace {

// Adds the offset and then breaks the time down as UTC, so the fields show the writer's local time
// whatever zone this machine is in: 12:00 UTC at -300 minutes gives 07:00.
std::tm DateFields(const EntryDate& date) {
  const std::time_t shifted =
      static_cast<std::time_t>(date.utc_seconds + int64_t{date.offset_minutes} * 60);
  std::tm fields{};
  gmtime_r(&shifted, &fields);
  return fields;
}

}  // namespace

std::string EntryDateText(const EntryDate& date) {
  const std::tm t = DateFields(date);
  // The sign is printed on its own, so hours and minutes must both be positive: -90 becomes
  // -01:30.
  const int offset = std::abs(date.offset_minutes);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                date.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string EntryDateShortText(const EntryDate& date) {
  const std::tm t = DateFields(date);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min);
  return text;
}

uint32_t RecordCheck(std::span<const uint8_t> record) {
  return Check(AsText(record));
}

// Follows a symbolic link to the wall, so that the dates file and the pending file are named after
// the real file and lie beside it, not beside the link.
std::string WallFilePath(const std::string& wall_file) {
  std::string path = ResolveDosPath(wall_file);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
    return path;
  // realpath allocates the result when given no buffer, hence the free. It fails when the link's
  // target does not exist, and the code below then reads the link itself.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  // A link to a wall not made yet: the file it names, made where the link points.
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length <= 0)
    return path;
  target.resize(static_cast<size_t>(length));
  // A relative target counts from the directory that holds the link, not from the working
  // directory.
  return target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
}

std::string EntryStampsPath(const std::string& wall_path) {
  return ResolveDosPath(wall_path + std::string(kEntryStampsSuffix));
}

// Gives one result per record, in order, and leaves it empty where no slot vouches for the record.
// A missing dates file is not an error; other failures to open it throw.
std::vector<std::optional<EntryStamp>> ReadEntryStamps(const std::string& wall_file,
                                                       int first_record,
                                                       std::span<const WallEntryRecord> records) {
  std::vector<std::optional<EntryStamp>> stamps(records.size());
  if (records.empty() || first_record < 1)
    return stamps;
  const std::string path = EntryStampsPath(WallFilePath(wall_file));
  // O_NONBLOCK keeps the open from hanging should the name belong to a FIFO.
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) {
    if (errno == ENOENT || errno == ENOTDIR)
      return stamps;
    throw DoorError::FromErrno("read", path, errno);
  }
  std::string magic(kMagic.size(), '\0');
  if (PReadUpTo(file.Fd(), magic.data(), magic.size(), 0, path) != magic.size() || magic != kMagic)
    return stamps;
  std::string slots(records.size() * kSlotBytes, '\0');
  const size_t got =
      PReadUpTo(file.Fd(), slots.data(), slots.size(), SlotOffset(first_record), path);
  // Stops at the last slot read in full: a dates file shorter than the wall leaves the later
  // records without stamps.
  for (size_t i = 0; i < records.size() && (i + 1) * kSlotBytes <= got; ++i) {
    const EntryStampSlot slot =
        ReadSlot(std::string_view(slots).substr(i * kSlotBytes, kSlotBytes));
    if (Vouches(slot, records[i].bytes))
      stamps[i] = slot.stamp;
  }
  return stamps;
}

// Serial 0 in the result marks a record without a matching slot. The mapping stays in the result
// because WritePendingEntryStampsFromSlots copies slots straight out of it.
EntryStampsRange ReadEntryStampsRange(const std::string& wall_path, int first,
                                      const RecordSlots& records) {
  EntryStampsRange range;
  range.serials.resize(records.size());
  const std::string path = EntryStampsPath(wall_path);
  const FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen() || first < 1)
    return range;
  try {
    range.file = FileMapping(file.Fd(), path, kMaxFileBytes);
    const std::string_view bytes(reinterpret_cast<const char*>(range.file.Bytes().data()),
                                 range.file.Bytes().size());
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic)
      return range;
    const std::string_view header = bytes.substr(0, kHeaderBytes);
    // A counter that fails its check starts again from 1, and the loop below raises it past each
    // serial that a slot in the range vouches for.
    range.next_serial = HeaderCounter(header).value_or(1);
    range.withdrawn = HeaderWithdrawn(header);
    const auto start = static_cast<size_t>(SlotOffset(first));
    for (size_t i = 0; i < records.size() && start + (i + 1) * kSlotBytes <= bytes.size(); ++i) {
      const EntryStampSlot slot = ReadSlot(bytes.substr(start + i * kSlotBytes, kSlotBytes));
      if (Vouches(slot, records[i])) {
        range.serials[i] = slot.stamp.serial;
        range.next_serial = std::max(range.next_serial, slot.stamp.serial + 1);
      }
    }
  } catch (const DoorError&) {
    // On an error the records all count as having no slot, and the caller gets no exception.
    range.serials.assign(records.size(), 0);
  }
  return range;
}

EntryStampsImage ReadEntryStampsImage(const std::string& wall_path) {
  EntryStampsImage image;
  const std::string path = EntryStampsPath(wall_path);
  std::optional<FilePrefix> file;
  try {
    file = ReadFileUpTo(path, kMaxFileBytes);
  } catch (const DoorError&) {
    // The entries get serials of their own, and the file is written anew.
  }
  if (!file)
    return image;
  const std::string_view bytes = file->bytes;
  if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic)
    return image;
  const std::string_view header = bytes.substr(0, kHeaderBytes);
  image.next_serial = HeaderCounter(header).value_or(1);
  image.withdrawn = HeaderWithdrawn(header);
  // Damaged slots go into the list too, so that a slot's index stays its record number minus 1.
  for (size_t at = kHeaderBytes; at + kSlotBytes <= bytes.size(); at += kSlotBytes) {
    image.slots.push_back(ReadSlot(bytes.substr(at, kSlotBytes)));
    if (image.slots.back().whole)
      image.next_serial = std::max(image.next_serial, image.slots.back().stamp.serial + 1);
  }
  return image;
}

// Matches records to slots by check, moving forward through both. With slots for A, B, C, D and
// records A, C, D, A takes its own slot; C finds B's there, so the search gives slot index 2, and
// D takes the next one. Records left without a slot get serials from GiveSerials. The image's
// counter moves on as well, so write the file with the value it has afterwards.
std::vector<EntryStamp> StampsOfRecords(EntryStampsImage& image, const RecordSlots& records,
                                        std::vector<uint32_t>* checks) {
  if (checks)
    checks->resize(records.size());
  // Where each check stands among the slots (check, slot), made only once a record's own
  // slot turns out to be another's.
  std::vector<std::pair<uint32_t, size_t>> places;
  const auto later_slot = [&](uint32_t check, size_t from) -> std::optional<size_t> {
    if (places.empty()) {
      for (size_t j = 0; j < image.slots.size(); ++j) {
        if (image.slots[j].whole)
          places.emplace_back(image.slots[j].record_check, j);
      }
      std::sort(places.begin(), places.end());
    }
    // The pairs are sorted by check and then by slot, so this finds the first slot with the check
    // at or after `from`; equal records thus take successive slots.
    const auto at = std::lower_bound(places.begin(), places.end(), std::pair(check, from));
    if (at == places.end() || at->first != check)
      return std::nullopt;
    return at->second;
  };
  std::vector<EntryStamp> stamps(records.size());
  std::vector<bool> known(records.size(), false);
  size_t next_slot = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t check = RecordCheck(records[i]);
    if (checks)
      (*checks)[i] = check;
    std::optional<size_t> found;
    // Tried first because unchanged records stand at the expected slot, which saves building and
    // sorting the places.
    if (next_slot < image.slots.size() && image.slots[next_slot].whole &&
        image.slots[next_slot].record_check == check)
      found = next_slot;
    else
      found = later_slot(check, next_slot);
    if (found) {
      stamps[i] = image.slots[*found].stamp;
      known[i] = true;
      // Slots at or before the match are not used again. If two records swapped places, the first
      // takes the later slot and the second gets a new serial.
      next_slot = *found + 1;
    }
  }
  for (size_t i = 0; i < records.size();) {
    if (known[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    // Gathers neighbouring records without a stamp, so that GiveSerials can tell whether the whole
    // run fits between the serials around it.
    while (end < records.size() && !known[end])
      ++end;
    GiveSerials(stamps, i, end, image.next_serial);
    i = end;
  }
  for (const EntryStamp& stamp : stamps)
    image.next_serial = std::max(image.next_serial, stamp.serial + 1);
  return stamps;
}

// Takes the clock in microseconds unless the counter is already higher. When the counter is lost
// and restarts at 1, the clock still puts new serials far above small ones; when the clock goes
// back, the counter keeps them rising.
uint64_t FreshSerial(uint64_t next_serial) {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return std::max<uint64_t>(next_serial, now > 0 ? static_cast<uint64_t>(now) : 1);
}

// Device and inode name the file itself rather than its path, so the identity stays the same when
// the file is renamed within its file system.
WallIdentity WallIdentityOf(int fd, const std::string& name) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    throw DoorError::FromErrno("read", name, errno);
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Puts together a whole dates file in memory. With no stamps it gives the header alone, which is
// how WritePendingEntryStampsFromSlots uses it.
std::string EntryStampsFileBytes(std::span<const uint32_t> record_checks,
                                 std::span<const EntryStamp> stamps, uint64_t next_serial,
                                 std::span<const uint64_t> withdrawn, WallIdentity identity) {
  std::string bytes(kHeaderBytes, '\0');
  bytes.replace(0, kCounterCheckOffset + 4, CounterBytes(next_serial));
  // The newest withdrawn serials are the ones that may still wait to go out.
  const std::span<const uint64_t> kept =
      withdrawn.size() > kMaxWithdrawn ? withdrawn.last(kMaxWithdrawn) : withdrawn;
  PutLittleEndian(bytes, kIdentityOffset, identity.device, 8);
  PutLittleEndian(bytes, kIdentityOffset + 8, identity.inode, 8);
  PutLittleEndian(bytes, kWithdrawnCountOffset, kept.size(), 4);
  for (size_t i = 0; i < kept.size(); ++i)
    PutLittleEndian(bytes, kWithdrawnOffset + i * 8, kept[i], 8);
  // Taken only after the identity, count and serials are in place, as it covers all three.
  std::string checked = bytes.substr(kIdentityOffset, kWithdrawnCheckOffset - kIdentityOffset);
  checked += bytes.substr(kWithdrawnOffset, kept.size() * 8);
  PutLittleEndian(bytes, kWithdrawnCheckOffset, Check(checked), 4);
  bytes.reserve(kHeaderBytes + stamps.size() * kSlotBytes);
  for (size_t i = 0; i < stamps.size() && i < record_checks.size(); ++i)
    bytes += SlotBytes(stamps[i], record_checks[i]);
  return bytes;
}

namespace {

// Writes the pending dates file with `fill`, synced; on failure it goes, with the reason.
void WritePendingFile(const std::string& wall_path, const std::function<bool(int fd)>& fill) {
  const std::string pending = PendingPath(wall_path);
  // Made anew, never through a name someone else put there: only the wall's lock holder
  // writes it.
  unlink(pending.c_str());
  FileHandle file(
      open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.IsOpen())
    throw DoorError::FromErrno("write", pending, errno);
  // Every node's door appends to it, as to the wall.
  struct stat wall {};
  if (stat(wall_path.c_str(), &wall) == 0) {
    // The umask may have narrowed the mode given to open, so it is set again from the wall's,
    // without execute or set-id bits.
    fchmod(file.Fd(), wall.st_mode & 0666);
    if (fchown(file.Fd(), wall.st_uid, wall.st_gid) != 0 && errno != EPERM) {
      // Left as it was made: the change goes on.
    }
  }
  // Synced before anyone can rename it, so the dates file's name does not come to stand for data
  // not yet on disk. `fill` must leave its reason in errno when it returns false.
  if (!fill(file.Fd()) || fdatasync(file.Fd()) != 0) {
    // Saved first, since closing and unlinking may change errno.
    const int error = errno;
    file.Close();
    unlink(pending.c_str());
    throw DoorError::FromErrno("write", pending, error);
  }
}

}  // namespace

void WritePendingEntryStamps(const std::string& wall_path, std::string_view bytes) {
  WritePendingFile(wall_path, [bytes](int fd) { return WriteAllBytes(fd, bytes); });
}

// Keeps chosen slots byte for byte, dates and checks included, without working the checks out
// anew. `kept` holds slot indexes from 0 in the order the new file is to have them.
void WritePendingEntryStampsFromSlots(const std::string& wall_path, const EntryStampsRange& range,
                                      std::span<const size_t> kept, uint64_t next_serial,
                                      std::span<const uint64_t> withdrawn, WallIdentity identity) {
  const std::string header = EntryStampsFileBytes({}, {}, next_serial, withdrawn, identity);
  const std::span<const uint8_t> slots = range.file.Bytes();
  // The pieces only point into `header` and the mapping, so both must last until the write is
  // done.
  std::vector<std::span<const uint8_t>> pieces{
      {reinterpret_cast<const uint8_t*>(header.data()), header.size()}};
  for (size_t first = 0; first < kept.size();) {
    size_t last = first;
    // Joins consecutive slots into one piece: 0, 1, 2, 5, 6 becomes two pieces, of three slots and
    // of two.
    while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1)
      ++last;
    // The 1 turns an index from 0 into a record number from 1.
    const auto from = static_cast<size_t>(SlotOffset(static_cast<int>(kept[first]) + 1));
    const size_t length = (last - first + 1) * kSlotBytes;
    if (from + length > slots.size())
      throw DoorError("write", PendingPath(wall_path), "the dates file has no such slot");
    pieces.push_back(slots.subspan(from, length));
    first = last + 1;
  }
  WritePendingFile(wall_path, [&](int fd) { return WriteAllPieces(fd, pieces); });
}

// The rename replaces the old dates file in one step, so a reader opens either the old one or the
// new one, never a mixture. The directory is not synced here.
void CommitEntryStamps(const std::string& wall_path) {
  const std::string pending = PendingPath(wall_path);
  const std::string path = EntryStampsPath(wall_path);
  if (rename(pending.c_str(), path.c_str()) != 0)
    throw DoorError::FromErrno("write", path, errno);
}

// Leaves errno as it was, so a caller cleaning up after a failure can still report the first
// error.
void DropPendingEntryStamps(const std::string& wall_path) {
  const int saved = errno;
  unlink(PendingPath(wall_path).c_str());
  errno = saved;
}

// Settles a change that was cut off. If the pending file was made for the wall now in place, the
// wall was already exchanged and only the dates rename is left to do; otherwise the file belongs
// to no current wall and is removed.
void RecoverEntryStamps(const std::string& wall_path, int wall_fd) {
  const std::string pending = PendingPath(wall_path);
  FileHandle file(open(pending.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) {
    if (errno == ENOENT)
      return;
    throw DoorError::FromErrno("read", pending, errno);
  }
  std::string header(kHeaderBytes, '\0');
  // Cut to what was read: a header that is too short yields no identity, and the pending file is
  // removed.
  header.resize(PReadUpTo(file.Fd(), header.data(), header.size(), 0, pending));
  file.Close();
  const std::optional<WallIdentity> made_for = HeaderIdentity(header);
  if (made_for && *made_for == WallIdentityOf(wall_fd, wall_path)) {
    CommitEntryStamps(wall_path);
    SyncDirectory(DirectoryOf(wall_path));
    return;
  }
  if (unlink(pending.c_str()) != 0 && errno != ENOENT)
    throw DoorError::FromErrno("remove", pending, errno);
}

// Reads just what an append needs, the counter and one slot, however long the wall is. Without a
// record, or with a number below 1, only the counter is filled in.
EntryStampsTail ReadEntryStampsTail(const std::string& wall_path, int record_number,
                                    const WallEntryRecord* record) {
  EntryStampsTail tail;
  const std::string path = EntryStampsPath(wall_path);
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) {
    if (errno == ENOENT)
      return tail;
    throw DoorError::FromErrno("read", path, errno);
  }
  std::string counter(kCounterCheckOffset + 4, '\0');
  counter.resize(PReadUpTo(file.Fd(), counter.data(), counter.size(), 0, path));
  if (counter.size() < kMagic.size() ||
      std::string_view(counter).substr(0, kMagic.size()) != kMagic)
    return tail;
  tail.next_serial = HeaderCounter(counter).value_or(1);
  if (record_number < 1 || record == nullptr)
    return tail;
  std::string slot(kSlotBytes, '\0');
  slot.resize(PReadUpTo(file.Fd(), slot.data(), slot.size(), SlotOffset(record_number), path));
  const EntryStampSlot read = ReadSlot(slot);
  if (Vouches(read, record->bytes)) {
    // The last stamp counts only if its slot vouches for the record. It also lifts a counter that
    // lags behind, as when an append wrote its slot but not the counter.
    tail.last = read.stamp;
    tail.next_serial = std::max(tail.next_serial, read.stamp.serial + 1);
  }
  return tail;
}

// Writes into the existing dates file, which must already be there since the open does not create
// it. The shorter of the two lists sets how many slots are written.
void WriteAppendedStamps(const std::string& wall_path, int first_record,
                         std::span<const WallEntryRecord> records,
                         std::span<const EntryStamp> stamps, uint64_t next_serial) {
  const std::string path = EntryStampsPath(wall_path);
  FileHandle file(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen())
    throw DoorError::FromErrno("write", path, errno);
  std::string slots;
  slots.reserve(stamps.size() * kSlotBytes);
  for (size_t i = 0; i < stamps.size() && i < records.size(); ++i)
    slots += SlotBytes(stamps[i], RecordCheck(records[i].bytes));
  PWriteAll(file.Fd(), slots, SlotOffset(first_record), path);
  // Replaces the first 20 bytes only; the identity and the withdrawn serials further on keep their
  // own check and stay valid.
  PWriteAll(file.Fd(), CounterBytes(next_serial), 0, path);
  if (fdatasync(file.Fd()) != 0)
    throw DoorError::FromErrno("write", path, errno);
}

}  // namespace scribble
