/*
 * Reads WALLS.DAT and wall files into memory, finds the wall a sysop's argument means, and adds
 * new walls to WALLS.DAT. ListWalls turns the raw records into numbered walls with their files;
 * the lookup, the check for a duplicate file and the main wall test all work on its result. Adding
 * a wall reads and checks without the lock, then relies on the slot number seen during the append
 * to notice that the directory has changed, and in that case starts again.
 */
#include "walltools/wall_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr std::string_view kWallExtension = ".WAL";
constexpr size_t kMaxNumberDigits = 9;

template <typename Record>
std::vector<Record> ReadExistingRecords(const std::string& name) {
  if (!RecordFileExists(name))
    return {};
  RecordFile file = OpenRecordFile(name, /*create=*/false);
  RecordScanner scanner(file);
  std::vector<Record> records;
  Record record;
  // Reading stops at the highest record number a wall may have, however long the file is.
  while (scanner.RecordNumber() < kMaxRecordNumber && scanner.ReadNext(record.bytes))
    records.push_back(record);
  return records;
}

// The file name an argument means: ".WAL" added when it has no extension.
std::string FileNameOf(std::string_view argument) {
  std::string name(argument);
  // A dot anywhere counts as an extension: MAIN becomes MAIN.WAL, main.wal stays as it is.
  if (name.find('.') == std::string::npos)
    name += kWallExtension;
  return name;
}

}  // namespace

bool RecordFileExists(const std::string& name) {
  struct stat info {};
  return stat(ResolveDosPath(name).c_str(), &info) == 0;
}

std::optional<int> WholeNumber(std::string_view text) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  // Signs and blanks are refused; leading zeros are accepted, so "007" is 7.
  if (text.empty() || text.size() > kMaxNumberDigits)
    return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<WallDirectoryRecord> ReadWallDirectory() {
  return ReadExistingRecords<WallDirectoryRecord>(kWallDirectoryFile);
}

std::string WallTitleRefusal(std::string_view title) {
  return TrimBlanks(title).empty() ? "the wall needs a title" : "";
}

std::string WallAddRefusal(const std::vector<WallDirectoryRecord>& directory,
                           const WallDirectoryRecord& wall) {
  if (std::string refusal = WallTitleRefusal(wall.WallTitle()); !refusal.empty())
    return refusal;
  std::string file;
  try {
    file = WallFileNameToOpen(wall);
  } catch (const DoorError&) {
    return {};
  }
  for (const ListedWall& listed : ListWalls(directory)) {
    // Number 0 is the built-in wall that ListWalls put in; skipping it lets MAIN.WAL be added
    // while WALLS.DAT does not list it.
    if (listed.number > 0 && listed.file && SameNameIgnoringCase(*listed.file, file)) {
      return "WALLS.DAT lists " + *listed.file + " already, as wall " +
             std::to_string(listed.number) + " \"" +
             std::string(TrimTrailingBlanks(listed.record.WallTitle())) +
             "\"; give the new wall a file of its own";
    }
  }
  return {};
}

bool ListsMainWall(const std::vector<WallDirectoryRecord>& directory) {
  // ListWalls puts the built-in wall first when WALLS.DAT does not list it.
  return ListWalls(directory).front().number > 0;
}

namespace {

// Another scribset added a wall between the check and the append's lock.
class SlotTaken final : public DoorError {
 public:
  // A type of its own, so that AddWall retries after this failure alone and other DoorErrors go
  // straight to the caller.
  explicit SlotTaken(const std::string& name)
      : DoorError("add a wall to", name, "another wall was added to it at the same moment") {}
};

// Lets the append go on only into the slot right after the walls that were checked.
class SlotCheck final : public AppendJournal {
 public:
  explicit SlotCheck(int expected) : expected_(expected) {}
  void RecordComing(const std::string& name, int record_number, std::span<const uint8_t>,
                    uint64_t /*serial*/) override {
    if (record_number != expected_)
      throw SlotTaken(name);
  }
  void RecordWritten() override {}
  void RecordNotWritten() noexcept override {}

 private:
  int expected_;
};

}  // namespace

// Each try reads and checks the directory afresh. If 4 walls were read, only slot 5 will do; when
// another wall has taken it, the append would get 6, SlotCheck throws, and the next try checks
// against that wall too. The tenth such failure goes to the caller.
AddedWall AddWall(const WallDirectoryRecord& wall) {
  constexpr int kTries = 10;
  for (int attempt = 1;; ++attempt) {
    std::vector<WallDirectoryRecord> directory = ReadWallDirectory();
    if (const std::string refusal = WallAddRefusal(directory, wall); !refusal.empty())
      throw WallRefused(refusal);
    SlotCheck check(static_cast<int>(directory.size()) + 1);
    try {
      AddedWall added;
      added.number = AppendRecord(kWallDirectoryFile, wall.bytes, &check);
      // The slot check has shown that these records are the ones before the new wall, so the list
      // need not be read again.
      directory.push_back(wall);
      added.main_wall_listed = ListsMainWall(directory);
      return added;
    } catch (const SlotTaken&) {
      if (attempt == kTries)
        throw;
    }
  }
}

std::vector<std::string> MainWallUnlistedNote() {
  return {
      "Note: WALLS.DAT does not list " + std::string(kMainWallFile) +
          ", the wall every caller starts on, so a",
      "caller who leaves it for another wall cannot come back to it. To list it first:",
      "    scribset add '" + std::string(kMainWallTitle) + "' MAIN && scribset move-wall MAIN 1"};
}

std::vector<WallEntryRecord> ReadWallEntries(const std::string& file) {
  return ReadExistingRecords<WallEntryRecord>(file);
}

std::vector<ListedWall> ListWalls(const std::vector<WallDirectoryRecord>& directory) {
  std::vector<ListedWall> walls;
  bool built_in_listed = false;
  for (size_t i = 0; i < directory.size(); ++i) {
    ListedWall wall;
    wall.number = static_cast<int>(i) + 1;
    wall.record = directory[i];
    try {
      wall.file = WallFileNameToOpen(directory[i]);
      built_in_listed = built_in_listed || SameNameIgnoringCase(*wall.file, kMainWallFile);
    } catch (const DoorError& error) {
      // The wall is still listed, without a file, so that the numbers of those after it match
      // their records.
      wall.file_error = error.Reason();
    }
    walls.push_back(std::move(wall));
  }
  if (!built_in_listed) {
    ListedWall built_in;
    built_in.record = WallDirectoryRecord(kMainWallTitle, kMainWallFile);
    built_in.file = std::string(kMainWallFile);
    // From here a wall's index is its number, not its number less one.
    walls.insert(walls.begin(), std::move(built_in));
  }
  return walls;
}

// The result refers into `walls`, which must outlive it. Digits alone are taken as a record
// number, so a wall file called 12.WAL has to be named with its extension.
const ListedWall& FindWall(const std::vector<ListedWall>& walls, std::string_view argument) {
  const std::string shown(argument);
  if (const std::optional<int> number = WholeNumber(argument)) {
    for (const ListedWall& wall : walls) {
      // 0 matches nothing: an unlisted built-in wall is found by its file name only.
      if (wall.number == *number && wall.number > 0)
        return wall;
    }
    int listed = 0;
    for (const ListedWall& wall : walls)
      listed += wall.number > 0 ? 1 : 0;
    throw std::invalid_argument("no wall " + shown + " in WALLS.DAT (it lists " +
                                std::to_string(listed) + ")");
  }
  const std::string file = FileNameOf(argument);
  const ListedWall* found = nullptr;
  for (const ListedWall& wall : walls) {
    if (!wall.file || !SameNameIgnoringCase(*wall.file, file))
      continue;
    if (found) {
      throw std::invalid_argument("walls " + std::to_string(found->number) + " and " +
                                  std::to_string(wall.number) + " of WALLS.DAT both use " + file +
                                  "; name the wall by its number");
    }
    found = &wall;
  }
  if (!found)
    throw std::invalid_argument("no wall " + shown + " (see 'scribset walls')");
  return *found;
}

}  // namespace scribble
