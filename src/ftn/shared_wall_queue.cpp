#include "ftn/shared_wall_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/little_endian.h"
#include "records/entry_stamps.h"
#include "records/wall_append.h"

namespace scribble {
namespace {

constexpr std::string_view kMagic = "SBQ1";
constexpr size_t kSerialOffset = 4;
// An older door's slot: the record number, then the MSGID serial.
constexpr size_t kNumberOffset = WallEntryRecord::kSize;
constexpr size_t kOldMsgidSerialOffset = kNumberOffset + 4;
// A slot named by the entry's serial: that, the MSGID serial, and the flags in the last byte.
constexpr size_t kWallSerialOffset = WallEntryRecord::kSize;
constexpr size_t kMsgidSerialOffset = kWallSerialOffset + 8;
constexpr size_t kFlagsOffset = kRecordSlotSize - 1;
constexpr uint8_t kNamedBySerial = 1;
constexpr uint8_t kRecordWritten = 2;
// A queue longer than this is not one of ours: sending refuses it rather than read part.
constexpr size_t kMaxQueueBytes = 64 * 1024 * 1024;

uint32_t ReadWord32(const std::string& bytes, size_t offset) {
  return static_cast<uint32_t>(ReadLittleEndian(bytes, offset, 4));
}

void PutWord32(std::string& bytes, size_t offset, uint32_t value) {
  PutLittleEndian(bytes, offset, value, 4);
}

std::string HeaderSlot(uint32_t last_serial) {
  std::string slot(kRecordSlotSize, '\0');
  std::memcpy(slot.data(), kMagic.data(), kMagic.size());
  PutWord32(slot, kSerialOffset, last_serial);
  return slot;
}

// The queue, locked; not open when it is absent and `create` is false.
FileHandle OpenLocked(const std::string& path, bool create) {
  FileHandle file(open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
  if (!file.IsOpen()) {
    if (!create && errno == ENOENT)
      return file;
    throw DoorError::FromErrno("open", path, errno);
  }
  // The same lock the walls' appends take.
  FcntlRecordLocker().LockWholeFile(file.Fd(), path);
  return file;
}

bool HasHeader(const std::string& bytes) {
  return bytes.size() >= kRecordSlotSize && bytes.compare(0, kMagic.size(), kMagic) == 0;
}

}  // namespace

SharedWallQueue::SharedWallQueue(std::string wall, UtcClock& clock, const std::string& path)
    : wall_(std::move(wall)), clock_(clock), path_(ResolveDosPath(path)) {}

void SharedWallQueue::RecordComing(const std::string& name, int record_number,
                                   std::span<const uint8_t> record, uint64_t serial) {
  pending_.Close();
  if (!SameNameIgnoringCase(name, wall_))
    return;
  FileHandle file = OpenLocked(path_, true);
  // Only slot 0 is read: the entries need not be, however many wait.
  struct stat info {};
  if (fstat(file.Fd(), &info) != 0)
    throw DoorError::FromErrno("read", path_, errno);
  std::string header(kRecordSlotSize, '\0');
  const ssize_t got = pread(file.Fd(), header.data(), header.size(), 0);
  if (got < 0)
    throw DoorError::FromErrno("read", path_, errno);
  header.resize(static_cast<size_t>(got));
  const uint32_t last = HasHeader(header) ? ReadWord32(header, kSerialOffset) : 0;
  // Serials go up by one, and never start below the time: a queue file that was lost does
  // not bring old serials back.
  const auto now = static_cast<uint32_t>(clock_.Now());
  const uint32_t msgid_serial = std::max(last + 1, now);
  // Whole slots only: a slot torn by a crash is written over.
  const size_t slots = std::max<size_t>(1, static_cast<size_t>(info.st_size) / kRecordSlotSize);
  std::string entry(kRecordSlotSize, '\0');
  std::memcpy(entry.data(), record.data(), std::min(record.size(), WallEntryRecord::kSize));
  if (serial != 0) {
    PutLittleEndian(entry, kWallSerialOffset, serial, 8);
    PutWord32(entry, kMsgidSerialOffset, msgid_serial);
    entry[kFlagsOffset] = static_cast<char>(kNamedBySerial);
  } else {
    PutWord32(entry, kNumberOffset, static_cast<uint32_t>(record_number));
    PutWord32(entry, kOldMsgidSerialOffset, msgid_serial);
  }
  length_before_ = static_cast<int64_t>(slots * kRecordSlotSize);
  PWriteAll(file.Fd(), entry, length_before_, path_);
  PWriteAll(file.Fd(), HeaderSlot(msgid_serial), 0, path_);
  if (fdatasync(file.Fd()) != 0) {
    const int error = errno;
    if (ftruncate(file.Fd(), length_before_) == 0)
      fdatasync(file.Fd());
    throw DoorError::FromErrno("write", path_, error);
  }
  pending_ = std::move(file);
  pending_marks_written_ = serial != 0;
}

void SharedWallQueue::RecordWritten() {
  // Not synced: should the machine stop first, the entry is still found on the wall, which
  // is what the mark is for only once the wall no longer keeps it.
  if (pending_.IsOpen() && pending_marks_written_) {
    const char flags = static_cast<char>(kNamedBySerial | kRecordWritten);
    if (pwrite(pending_.Fd(), &flags, 1, length_before_ + static_cast<int64_t>(kFlagsOffset)) !=
        1) {
      // The entry is still sent while it is on the wall.
    }
  }
  pending_.Close();
}

void SharedWallQueue::RecordNotWritten() noexcept {
  if (pending_.IsOpen() && ftruncate(pending_.Fd(), length_before_) == 0)
    fdatasync(pending_.Fd());
  pending_.Close();
}

namespace {

// The entries of the shared wall, and where each serial is, as the wall is under its lock.
struct WallView {
  std::vector<WallEntryRecord> records;
  std::unordered_map<uint64_t, size_t> places;
  std::set<uint64_t> withdrawn;
};

WallView ViewOfWall(const RecordFile& wall) {
  WallView view;
  view.records = ReadEntryRange(wall, 1, WholeRecordCount(wall));
  const std::string wall_path = WallFilePath(wall.Name());
  const EntryStampsImage image = ReadEntryStampsImage(wall_path);
  for (size_t i = 0; i < view.records.size() && i < image.slots.size(); ++i) {
    const EntryStampSlot& slot = image.slots[i];
    if (slot.whole && slot.record_check == RecordCheck(view.records[i].bytes))
      view.places.emplace(slot.stamp.serial, i);
  }
  view.withdrawn.insert(image.withdrawn.begin(), image.withdrawn.end());
  return view;
}

}  // namespace

SharedWallQueue::Held SharedWallQueue::Hold() {
  Held held;
  held.path_ = path_;
  // The wall first, as an append takes them: no append or change is half way meanwhile.
  held.wall_ = LockRecordFile(wall_);
  RecoverEntryStamps(WallFilePath(wall_), held.wall_.Descriptor());
  held.file_ = OpenLocked(path_, false);
  if (!held.file_.IsOpen())
    return held;
  const std::string bytes = ReadWholeOpenFile(held.file_.Fd(), path_, kMaxQueueBytes);
  if (!HasHeader(bytes))
    return held;
  const WallView wall = ViewOfWall(held.wall_);
  std::set<int> taken_slots;
  std::set<uint64_t> taken_serials;
  for (size_t offset = kRecordSlotSize; offset + kRecordSlotSize <= bytes.size();
       offset += kRecordSlotSize) {
    ++held.held_count_;
    QueuedEntry entry;
    std::memcpy(entry.record.bytes.data(), bytes.data() + offset, WallEntryRecord::kSize);
    const auto flags = static_cast<uint8_t>(bytes[offset + kFlagsOffset]);
    if ((flags & kNamedBySerial) == 0) {
      // An older door's entry, named by its slot.
      entry.record_number = static_cast<int>(ReadWord32(bytes, offset + kNumberOffset));
      entry.serial = ReadWord32(bytes, offset + kOldMsgidSerialOffset);
      const size_t index = static_cast<size_t>(entry.record_number) - 1;
      if (entry.record_number >= 1 && index < wall.records.size() &&
          wall.records[index] == entry.record && taken_slots.insert(entry.record_number).second)
        held.entries_.push_back(entry);
      continue;
    }
    entry.entry_serial = ReadLittleEndian(bytes, offset + kWallSerialOffset, 8);
    entry.serial = ReadWord32(bytes, offset + kMsgidSerialOffset);
    const auto place = wall.places.find(entry.entry_serial);
    const bool on_wall = place != wall.places.end() && wall.records[place->second] == entry.record;
    if (on_wall) {
      entry.record_number = static_cast<int>(place->second) + 1;
    } else if (wall.withdrawn.count(entry.entry_serial) != 0) {
      ++held.withdrawn_count_;
      continue;
    } else if ((flags & kRecordWritten) == 0) {
      continue;  // its record never reached the wall
    }
    // An append killed after queuing and retried queues its entry twice.
    if (taken_serials.insert(entry.entry_serial).second)
      held.entries_.push_back(entry);
  }
  return held;
}

void SharedWallQueue::Held::Clear() {
  // Not synced: should the machine stop before the kernel writes it, the entries go out
  // again with the same MSGIDs, which the boards' duplicate checks drop; the serial in slot 0
  // was synced when it was taken.
  if (file_.IsOpen() && ftruncate(file_.Fd(), kRecordSlotSize) != 0)
    throw DoorError::FromErrno("write", path_, errno);
  entries_.clear();
}

}  // namespace scribble
