// The sysop's change of a wall file of any bytes, torn records and all, beside a dates file
// of the same bytes: the first input byte picks which entries stay (a repeating pattern of
// eight), the rest is the wall. The new wall holds exactly the entries kept, each slot as the
// old file had it, and ends right after its last record; the old file is kept whole as the
// .BAK; the new dates file vouches for every entry kept, each with a serial of its own.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "walltools/record_file_change.h"

namespace {

using namespace scribble;

const std::string& Directory() {
  static const std::string directory = [] {
    char pattern[] = "/dev/shm/scribble-fuzz-XXXXXX";
    char fallback[] = "/tmp/scribble-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
      made = mkdtemp(fallback);
    if (made == nullptr)
      __builtin_trap();
    return std::string(made);
  }();
  return directory;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    __builtin_trap();
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t pattern = data[0];
  const std::string wall(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = Directory() + "/FUZZ.WAL";
  for (const std::string& file : {path, path + ".DATES"}) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, wall.data(), wall.size()) != static_cast<ssize_t>(wall.size()))
      __builtin_trap();
    close(fd);
  }

  std::vector<size_t> kept;
  {
    RecordFileChange change(path);
    const RecordSlots entries = change.Slots(WallEntryRecord::kSize);
    if (entries.size() !=
        (wall.size() + kRecordSlotSize - WallEntryRecord::kSize) / kRecordSlotSize)
      __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i) {
      if ((pattern >> (i % 8)) & 1)
        kept.push_back(i);
    }
    change.ReplaceKeeping(entries, kept,
                          (pattern & 1) != 0 ? EntryRemoval::Withdrawn : EntryRemoval::Trimmed);
  }
  const std::string after = ReadFile(path);
  std::string expected;
  for (size_t n = 0; n < kept.size(); ++n) {
    const size_t width = n + 1 < kept.size() ? kRecordSlotSize : WallEntryRecord::kSize;
    std::string slot = wall.substr(kept[n] * kRecordSlotSize, width);
    slot.resize(width, '\0');
    expected += slot;
  }
  if (after != expected || ReadFile(path + ".BAK") != wall)
    __builtin_trap();
  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>(path);
  std::set<uint64_t> serials;
  for (const std::optional<EntryStamp>& stamp : ReadEntryStamps(path, 1, records)) {
    if (!stamp || !serials.insert(stamp->serial).second)
      __builtin_trap();
  }
  return 0;
}
