/*
 * Keeps fixed 64-byte records in one file, found by a linear scan for a key of caller and wall.
 * Seen and MarkSeen each open the file afresh, lock it, read it into memory and compare slots;
 * MarkSeen then writes one slot, its own, a free one or a reused one. Nothing is cached between
 * calls, so marks left by other nodes are found. A failed open or lock, or a DoorError, ends
 * either call quietly.
 */
#include "marks/caller_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "platform/text.h"

namespace scribble {
namespace {

// The file: a header slot with the magic, then one slot a mark: the caller's folded name,
// the wall's file name in upper case, the serial, the day the caller was last seen.
constexpr std::string_view kMagic = "SBMARKS1";
constexpr size_t kSlotBytes = 64;
constexpr size_t kNameWidth = 40;
constexpr size_t kWallOffset = kNameWidth;
constexpr size_t kWallWidth = 12;
// The key fills bytes 0-51, the serial 52-59 and the day 60-63, so a slot is used to its last
// byte.
constexpr size_t kSerialOffset = kWallOffset + kWallWidth;
constexpr size_t kDayOffset = kSerialOffset + 8;
constexpr size_t kMaxFileBytes = (CallerMarks::kMaxMarks + 1) * kSlotBytes;

std::string Field(std::string_view text, size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

// Waits for a lock on the whole file: shared to read, exclusive to change.
bool LockMarks(int fd, short type) {
  // Start and length stay zero, which locks to the end of the file however far it grows;
  // F_OFD_SETLKW also demands a zero l_pid.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int command = F_OFD_SETLKW;
  for (;;) {
    if (fcntl(fd, command, &lock) == 0)
      return true;
    if (errno == EINTR)
      continue;
    // A kernel without open-file-description locks answers EINVAL; the classic lock is then tried,
    // and a second EINVAL fails.
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      continue;
    }
    return false;
  }
}

// The marks file's bytes, read under the lock already held; a file of another kind has no
// marks.
std::string ReadMarks(int fd, const std::string& path) {
  FilePrefix read = ReadOpenFileUpTo(fd, path, kMaxFileBytes);
  if (read.bytes.size() < kSlotBytes || read.bytes.compare(0, kMagic.size(), kMagic) != 0)
    return {};
  // A torn last slot is dropped, 200 bytes becoming 192, so MarkSeen adds its next mark on a slot
  // boundary.
  read.bytes.resize(read.bytes.size() / kSlotBytes * kSlotBytes);
  return std::move(read.bytes);
}

}  // namespace

CallerMarks::CallerMarks(std::string_view caller_name, const std::string& path,
                         std::optional<int64_t> today, size_t most)
    : caller_(Field(FoldCp437Case(TrimBlanks(caller_name)), kNameWidth)),
      path_(ResolveDosPath(path)),
      today_(today.value_or(static_cast<int64_t>(std::time(nullptr) / 86400))),
      most_(std::clamp<size_t>(most, 1, kMaxMarks)) {}

std::optional<uint64_t> CallerMarks::Seen(std::string_view wall_file) const {
  FileHandle file(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen() || !LockMarks(file.Fd(), F_RDLCK))
    return std::nullopt;
  try {
    const std::string marks = ReadMarks(file.Fd(), path_);
    const std::string key = caller_ + Field(UpperAscii(wall_file), kWallWidth);
    for (size_t at = kSlotBytes; at + kSlotBytes <= marks.size(); at += kSlotBytes) {
      if (marks.compare(at, key.size(), key) == 0)
        return ReadLittleEndian(marks, at + kSerialOffset, 8);
    }
  } catch (const DoorError&) {
  }
  return std::nullopt;
}

// The exclusive lock spans both the reading and the writing, so two nodes cannot choose the same
// free slot.
void CallerMarks::MarkSeen(std::string_view wall_file, uint64_t serial) {
  FileHandle file(
      open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!file.IsOpen() || !LockMarks(file.Fd(), F_WRLCK))
    return;
  try {
    std::string marks = ReadMarks(file.Fd(), path_);
    if (marks.empty()) {
      marks = Field(kMagic, kSlotBytes);
      PWriteAll(file.Fd(), marks, 0, path_);
      // Cuts off whatever followed the header, or old bytes would later be read as marks.
      if (ftruncate(file.Fd(), kSlotBytes) != 0)
        return;
    }
    const std::string key = caller_ + Field(UpperAscii(wall_file), kWallWidth);
    // The caller's own mark, else a free place: after the last, or one forgotten.
    size_t place = 0;
    size_t oldest = 0;
    // Starting from today, only marks of earlier days qualify; oldest stays 0 when there are none.
    int64_t oldest_day = today_;
    for (size_t at = kSlotBytes; at + kSlotBytes <= marks.size(); at += kSlotBytes) {
      if (marks.compare(at, key.size(), key) == 0) {
        place = at;
        serial = std::max(serial, ReadLittleEndian(marks, at + kSerialOffset, 8));
        break;
      }
      const auto day = static_cast<int64_t>(ReadLittleEndian(marks, at + kDayOffset, 4));
      if (day < oldest_day) {
        oldest_day = day;
        oldest = at;
      }
    }
    if (place == 0) {
      // A forgotten mark is reused before the file grows: with today 20000, day 19634 qualifies
      // and 19635 does not. At the limit the oldest mark gives way, or the first slot when none is
      // older than today.
      if (oldest != 0 && oldest_day < today_ - kForgottenAfterDays)
        place = oldest;
      else if (marks.size() / kSlotBytes - 1 < most_)
        place = marks.size();
      else
        place = oldest != 0 ? oldest : kSlotBytes;
    }
    std::string mark = key;
    mark.resize(kSlotBytes, '\0');
    PutLittleEndian(mark, kSerialOffset, serial, 8);
    PutLittleEndian(mark, kDayOffset, static_cast<uint64_t>(today_), 4);
    PWriteAll(file.Fd(), mark, static_cast<int64_t>(place), path_);
  } catch (const DoorError&) {
  }
}

}  // namespace scribble
