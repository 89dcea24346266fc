#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribble {

// The walls' settings, in the door's directory, read by the door and by scribset. Without the
// file every wall is as the door has always kept it.
inline constexpr const char* kWallSettingsFile = "SCRIBBLE.CFG";

// The order of the read-wall listing.
enum class ReadingOrder { Oldest, Newest };

struct WallSettings {
  static constexpr int kMaxKeep = 32767;
  static constexpr int kDefaultExportEntries = 200;

  // One wall's own `Keep FILE N`.
  struct WallKeep {
    std::string file;  // as the line names it; matched without regard to case
    int keep = 0;
  };

  // `Keep N`: how many of its newest entries every wall keeps; nothing for all of them.
  std::optional<int> keep;
  std::vector<WallKeep> wall_keeps;
  ReadingOrder reading = ReadingOrder::Oldest;
  bool dates = false;
  // `Export DIR`: where the walls' web pages, feeds and JSON go; nothing for none.
  std::optional<std::string> export_dir;
  // `BoardName TEXT`, as the file has it (UTF-8).
  std::optional<std::string> board_name;
  int export_entries = kDefaultExportEntries;

  // The newest entries the wall in `file` keeps: its own Keep, else the walls' Keep.
  std::optional<int> KeepFor(std::string_view file) const;
};

// One wrong line of the file; line 0 for the file as a whole.
struct WallSettingsProblem {
  int line = 0;
  std::string text;
};

struct WallSettingsReading {
  WallSettings settings;  // what the good lines say; the rest as without them
  std::vector<WallSettingsProblem> problems;
};

// Reads the file's text: `Name value`, one a line, names without regard to case, '#' starts a
// comment at a line's start or after a blank. A wrong line is named by its number and never
// shown, and leaves its setting as it would be without it.
WallSettingsReading ParseWallSettings(std::string_view text);

// The file in the current directory (found without regard to case); without it, the settings
// of no file. One that cannot be read is a problem of line 0.
WallSettingsReading ReadWallSettings(const std::string& path = kWallSettingsFile);

// "SCRIBBLE.CFG line 3: ..." or "SCRIBBLE.CFG: ..." for line 0.
std::string WallSettingsProblemText(const WallSettingsProblem& problem);

}  // namespace scribble
