// Record files as any disk may hold them: WALLS.DAT and wall files of arbitrary bytes, torn
// records and all. The scanner reads record for record what ReadRecord reads, with the same
// end flag, and stops at the first record that is not whole; a wall's file name from the
// directory is refused or is a plain name in the door's directory; and an append lands in the
// first slot that cannot be read whole, leaving the records before it as they were.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/door_error.h"
#include "records/record_file.h"

namespace {

using namespace scribble;

// The file, in a directory of its own: in memory where the machine has one. The fuzzer's
// own directory is left alone, since libFuzzer reads the corpus by relative names.
const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/scribble-fuzz-XXXXXX";
    char fallback[] = "/tmp/scribble-fuzz-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr)
      directory = mkdtemp(fallback);
    if (directory == nullptr)
      __builtin_trap();
    return std::string(directory) + "/FUZZ.DAT";
  }();
  return path;
}

void WriteFile(const uint8_t* data, size_t size) {
  const int fd = open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
    __builtin_trap();
  close(fd);
}

// The scanner and ReadRecord agree on every record of `width` bytes, and both stop at the
// first one the file does not hold whole. Returns the records read whole.
template <size_t width>
std::vector<std::array<uint8_t, width>> ScanBothWays(size_t size) {
  RecordFile scanned = OpenRecordFile(FilePath());
  RecordFile read = OpenRecordFile(FilePath());
  RecordScanner scanner(scanned);
  std::vector<std::array<uint8_t, width>> records;
  for (int k = 1;; ++k) {
    std::array<uint8_t, width> by_scanner{}, by_read{};
    const bool whole = scanner.ReadNext(by_scanner);
    ReadRecord(read, k, by_read);
    const bool expected_whole = size_t(k - 1) * kRecordSlotSize + width <= size;
    if (whole != expected_whole || AtEnd(read) == whole || AtEnd(scanned) == whole ||
        by_scanner != by_read) {
      __builtin_trap();
    }
    if (!whole)
      return records;
    records.push_back(by_scanner);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(data, size);

  for (const WallDirectoryRecord& wall : [&] {
         std::vector<WallDirectoryRecord> walls;
         for (const auto& bytes : ScanBothWays<WallDirectoryRecord::kSize>(size)) {
           WallDirectoryRecord wall;
           wall.bytes = bytes;
           walls.push_back(wall);
         }
         return walls;
       }()) {
    try {
      const std::string name = WallFileNameToOpen(wall);
      const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) == 127;
      });
      if (name.empty() || name == "." || name == ".." || control ||
          name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        __builtin_trap();
      }
    } catch (const DoorError&) {
    }
  }

  const auto entries = ScanBothWays<WallEntryRecord::kSize>(size);
  const WallEntryRecord added("Fuzz", "One more line");
  const int number = AppendRecord(FilePath(), added.bytes);
  if (number != static_cast<int>(entries.size()) + 1)
    __builtin_trap();
  RecordFile file = OpenRecordFile(FilePath());
  for (int k = 1; k <= number; ++k) {
    WallEntryRecord record;
    ReadRecord(file, k, record.bytes);
    const bool same =
        k < number ? record.bytes == entries[static_cast<size_t>(k - 1)] : record == added;
    if (AtEnd(file) || !same)
      __builtin_trap();
  }
  return 0;
}
