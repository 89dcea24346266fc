#include "ftn/shared_wall_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/door_error.h"
#include "platform/dos_names.h"

namespace scribble {
namespace {

constexpr std::string_view kMagic = "SBQ1";
constexpr size_t kSerialOffset = 4;
constexpr size_t kNumberOffset = WallEntryRecord::kSize;
constexpr size_t kEntrySerialOffset = kNumberOffset + 4;
// A queue longer than this is not one of ours: sending refuses it rather than read part.
constexpr size_t kMaxQueueBytes = 64 * 1024 * 1024;

uint32_t ReadWord32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

void PutWord32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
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
                                   std::span<const uint8_t> record) {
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
  const uint32_t serial = std::max(last + 1, now);
  // Whole slots only: a slot torn by a crash is written over.
  const size_t slots = std::max<size_t>(1, static_cast<size_t>(info.st_size) / kRecordSlotSize);
  std::string entry(kRecordSlotSize, '\0');
  std::memcpy(entry.data(), record.data(), std::min(record.size(), WallEntryRecord::kSize));
  PutWord32(entry, kNumberOffset, static_cast<uint32_t>(record_number));
  PutWord32(entry, kEntrySerialOffset, serial);
  length_before_ = static_cast<int64_t>(slots * kRecordSlotSize);
  PWriteAll(file.Fd(), entry, length_before_, path_);
  PWriteAll(file.Fd(), HeaderSlot(serial), 0, path_);
  if (fdatasync(file.Fd()) != 0) {
    const int error = errno;
    if (ftruncate(file.Fd(), length_before_) == 0)
      fdatasync(file.Fd());
    throw DoorError::FromErrno("write", path_, error);
  }
  pending_ = std::move(file);
}

void SharedWallQueue::RecordWritten() {
  pending_.Close();
}

void SharedWallQueue::RecordNotWritten() noexcept {
  if (pending_.IsOpen() && ftruncate(pending_.Fd(), length_before_) == 0)
    fdatasync(pending_.Fd());
  pending_.Close();
}

SharedWallQueue::Held SharedWallQueue::Hold() {
  Held held;
  held.path_ = path_;
  held.file_ = OpenLocked(path_, false);
  if (!held.file_.IsOpen())
    return held;
  const std::string bytes = ReadWholeOpenFile(held.file_.Fd(), path_, kMaxQueueBytes);
  if (!HasHeader(bytes))
    return held;
  RecordFile wall = OpenRecordFile(wall_);
  std::set<int> taken;
  for (size_t offset = kRecordSlotSize; offset + kRecordSlotSize <= bytes.size();
       offset += kRecordSlotSize) {
    ++held.held_count_;
    QueuedEntry entry;
    std::memcpy(entry.record.bytes.data(), bytes.data() + offset, WallEntryRecord::kSize);
    entry.record_number = static_cast<int>(ReadWord32(bytes, offset + kNumberOffset));
    entry.serial = ReadWord32(bytes, offset + kEntrySerialOffset);
    if (entry.record_number < 1 || entry.record_number > kMaxRecordNumber)
      continue;
    WallEntryRecord on_wall;
    ReadRecord(wall, entry.record_number, on_wall.bytes);
    // An append killed after queuing and retried queues its slot twice.
    if (!AtEnd(wall) && on_wall == entry.record && taken.insert(entry.record_number).second)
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
