#include "export/wall_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "export/wall_json.h"
#include "export/wall_pages.h"
#include "export/web_text.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/text.h"
#include "records/wall_append.h"

namespace scribble {
namespace {

constexpr std::string_view kIndexBase = "index";
// The JSON of a full wall is some 3 MiB; it goes to its file in pieces of this size.
constexpr size_t kJsonPieceBytes = 64 * 1024;
// An export waits this long for another to finish before it gives up.
constexpr std::chrono::seconds kLockWait{5};
constexpr std::chrono::milliseconds kLockRetry{10};

// The export directory, locked against every other export for as long as this lives.
class ExportDirectoryLock {
 public:
  explicit ExportDirectoryLock(const std::string& directory)
      : directory_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!directory_.IsOpen())
      throw DoorError::FromErrno("export the walls to", directory, errno);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(directory_.Fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        throw DoorError::FromErrno("lock", directory, errno);
      if (std::chrono::steady_clock::now() >= deadline)
        throw DoorError("lock", directory, "another export held it for too long");
      std::this_thread::sleep_for(kLockRetry);
    }
  }

 private:
  FileHandle directory_;
};

// The web files' name of a wall file: its base name in lower case ("MAIN.WAL" is "main").
std::string BaseNameOf(const std::string& file) {
  const size_t dot = file.rfind('.');
  return LowerAscii(dot == std::string::npos ? file : file.substr(0, dot));
}

// The records a wall file of `size` bytes holds whole, as a listing of it reads them.
size_t WholeRecords(int64_t size) {
  if (size < static_cast<int64_t>(WallEntryRecord::kSize))
    return 0;
  const auto count =
      static_cast<size_t>((size - static_cast<int64_t>(WallEntryRecord::kSize)) / kRecordSlotSize) +
      1;
  return std::min(count, static_cast<size_t>(kMaxRecordNumber));
}

}  // namespace

ExportSettings ExportSettingsOf(const WallSettings& settings,
                                const std::optional<std::string>& bbs_name) {
  ExportSettings exported;
  exported.directory = settings.export_dir.value_or("");
  if (settings.board_name)
    exported.board_name = Utf8OrCp437(*settings.board_name);
  else if (bbs_name)
    exported.board_name = Utf8OrCp437(*bbs_name);
  exported.page_entries = settings.export_entries;
  return exported;
}

ExportedWall ReadExportedWall(const ListedWall& wall, const std::string& base) {
  ExportedWall exported;
  exported.title = TrimTrailingBlanks(wall.record.WallTitle());
  exported.file = wall.file.value_or("");
  exported.base = base;
  exported.file_time = std::time(nullptr);
  // The whole wall in one read, and its length and time from the same open file; a wall not
  // made yet has no entries.
  RecordFile file;
  try {
    file = OpenRecordFile(exported.file, /*create=*/false);
  } catch (const DoorError&) {
    if (!RecordFileExists(exported.file))
      return exported;
    throw;
  }
  struct stat info {};
  if (fstat(file.Descriptor(), &info) != 0)
    throw DoorError::FromErrno("read", exported.file, errno);
  exported.file_time = info.st_mtime;
  exported.entries = ReadEntryRange(file, 1, static_cast<int>(WholeRecords(info.st_size)));
  // Each entry's date and serial, from the wall's dates file: a wall without one (or with one
  // that cannot be read) has entries without them.
  try {
    const std::vector<std::optional<EntryStamp>> stamps =
        ReadEntryStamps(exported.file, 1, exported.entries);
    if (std::any_of(stamps.begin(), stamps.end(), [](const auto& stamp) { return stamp; })) {
      exported.facts.resize(exported.entries.size());
      for (size_t i = 0; i < stamps.size() && i < exported.facts.size(); ++i) {
        if (!stamps[i])
          continue;
        exported.facts[i].serial = stamps[i]->serial;
        exported.facts[i].date = stamps[i]->written;
      }
    }
  } catch (const DoorError&) {
    exported.facts.clear();
  }
  return exported;
}

std::string WallExport::PathOf(const std::string& name) const {
  return settings_.directory + "/" + name;
}

std::vector<WallExport::WallToExport> WallExport::WallsToExport(
    std::vector<std::string>* left_out) const {
  std::vector<WallToExport> walls;
  for (ListedWall& wall : ListWalls(ReadWallDirectory())) {
    if (!wall.file)
      continue;
    std::string base = BaseNameOf(*wall.file);
    std::string why;
    if (base.empty() || base == kIndexBase) {
      why = "its page would be index.html";
    } else {
      for (const WallToExport& earlier : walls) {
        if (earlier.base == base)
          why = "its files would have the names of " + *earlier.wall.file + "'s";
      }
    }
    if (!why.empty()) {
      if (left_out)
        left_out->push_back(*wall.file + " is left out: " + why);
      continue;
    }
    walls.push_back({std::move(wall), std::move(base)});
  }
  return walls;
}

size_t WallExport::WriteWallFiles(const WallToExport& wall) const {
  const ExportedWall exported = ReadExportedWall(wall.wall, wall.base);
  {
    FileReplacement json(PathOf(wall.base + ".json"));
    std::string piece;
    piece.reserve(kJsonPieceBytes + 512);
    WallJsonWriter writer(piece);
    for (size_t i = 0; i < exported.entries.size(); ++i) {
      const EntryFacts* facts = exported.FactsOf(i);
      writer.Add(i + 1, exported.entries[i], facts ? facts->date : std::nullopt);
      if (piece.size() >= kJsonPieceBytes) {
        json.Write(piece);
        piece.clear();
      }
    }
    writer.Finish();
    json.Write(piece);
    json.Commit();
  }
  FileReplacement feed(PathOf(wall.base + ".xml"));
  feed.Write(WallFeed(exported, settings_));
  feed.Commit();
  FileReplacement page(PathOf(wall.base + ".html"));
  page.Write(WallPage(exported, settings_));
  page.Commit();
  return exported.entries.size();
}

void WallExport::WriteIndex(const std::vector<WallToExport>& walls,
                            const std::vector<std::optional<size_t>>& counts) const {
  std::vector<IndexedWall> listed;
  listed.reserve(walls.size());
  for (size_t i = 0; i < walls.size(); ++i) {
    const WallToExport& wall = walls[i];
    std::optional<size_t> count = i < counts.size() ? counts[i] : std::nullopt;
    if (!count) {
      struct stat info {};
      const bool there = stat(ResolveDosPath(*wall.wall.file).c_str(), &info) == 0;
      count = there ? WholeRecords(info.st_size) : 0;
    }
    listed.push_back(
        {std::string(TrimTrailingBlanks(wall.wall.record.WallTitle())), wall.base, *count});
  }
  FileReplacement index(PathOf(std::string(kIndexBase) + ".html"));
  index.Write(IndexPage(listed, settings_));
  index.Commit();
}

void WallExport::ExportWall(const std::string& wall_file) const {
  const ExportDirectoryLock lock(settings_.directory);
  const std::vector<WallToExport> walls = WallsToExport(nullptr);
  // The index counts the wall just written as its files do; the others as their files stand.
  std::vector<std::optional<size_t>> counts(walls.size());
  for (size_t i = 0; i < walls.size(); ++i) {
    if (SameNameIgnoringCase(*walls[i].wall.file, wall_file)) {
      counts[i] = WriteWallFiles(walls[i]);
      break;
    }
  }
  WriteIndex(walls, counts);
}

WallExport::Report WallExport::ExportAll() const {
  const ExportDirectoryLock lock(settings_.directory);
  Report report;
  const std::vector<WallToExport> walls = WallsToExport(&report.left_out);
  std::vector<std::optional<size_t>> counts;
  counts.reserve(walls.size());
  for (const WallToExport& wall : walls)
    counts.emplace_back(WriteWallFiles(wall));
  WriteIndex(walls, counts);
  report.walls = static_cast<int>(walls.size());
  return report;
}

}  // namespace scribble
