#include "walltools/wall_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"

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
  while (scanner.RecordNumber() < kMaxRecordNumber && scanner.ReadNext(record.bytes))
    records.push_back(record);
  return records;
}

// The file name an argument means: ".WAL" added when it has no extension.
std::string FileNameOf(std::string_view argument) {
  std::string name(argument);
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
      wall.file_error = error.Reason();
    }
    walls.push_back(std::move(wall));
  }
  if (!built_in_listed) {
    ListedWall built_in;
    built_in.record = WallDirectoryRecord(kMainWallTitle, kMainWallFile);
    built_in.file = std::string(kMainWallFile);
    walls.insert(walls.begin(), std::move(built_in));
  }
  return walls;
}

const ListedWall& FindWall(const std::vector<ListedWall>& walls, std::string_view argument) {
  const std::string shown(argument);
  if (const std::optional<int> number = WholeNumber(argument)) {
    for (const ListedWall& wall : walls) {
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
