/*
 * Turns the text of the settings file into a WallSettings plus a list of problems.
 * ReadWallSettings fetches the text and hands it to ParseWallSettings, which looks up each line's
 * name in a table, refuses repeats, and lets TakeSetting check the value and store it. Errors in
 * lines are gathered rather than thrown, so one bad line does not stop the lines after it. The
 * caller turns a problem into a sentence with WallSettingsProblemText.
 */
#include "records/wall_settings.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/setting_lines.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kMaxBoardNameLength = 80;

// The values index `seen_on` in ParseWallSettings, so they must run from 0 without gaps and stay
// below the size of `kSettings`.
enum class Setting { Keep, Reading, Dates, Export, BoardName, ExportEntries };

struct SettingName {
  Setting setting;
  std::string_view name;
};

// A new setting needs a row here, an enumerator, a case in TakeSetting and its name in the
// unknown-setting message, which is written out by hand.
constexpr std::array<SettingName, 6> kSettings = {{
    {Setting::Keep, "Keep"},
    {Setting::Reading, "Reading"},
    {Setting::Dates, "Dates"},
    {Setting::Export, "Export"},
    {Setting::BoardName, "BoardName"},
    {Setting::ExportEntries, "ExportEntries"},
}};

const SettingName* FindSetting(std::string_view name) {
  for (const SettingName& entry : kSettings) {
    if (SameNameIgnoringCase(entry.name, name))
      return &entry;
  }
  return nullptr;
}

// The whole text must be a number from 1 to `most`. from_chars stops at the first character that
// is no digit, so "12x" fails the check on `end`; "+5", empty text and a number too big for int
// give an error, and "-3" parses but falls below 1.
std::optional<int> Count(std::string_view text, int most) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most)
    return std::nullopt;
  return value;
}

// Reads one good line into `settings`; the problem's text when the line is wrong.
std::optional<std::string> TakeSetting(const SettingName& known, std::string_view value,
                                       WallSettings& settings) {
  const std::string name(known.name);
  if (value.empty())
    return name + " has no value";
  if (HasControlBytes(value))
    return name + " holds control characters";
  switch (known.setting) {
    case Setting::Keep: {
      const std::string range = "a number from 1 to " + std::to_string(WallSettings::kMaxKeep);
      // A blank inside the value tells the two forms apart: "50" is the Keep of all walls, while
      // "MAIN.WAL 50" splits at 8 into the file "MAIN.WAL" and the rest " 50", trimmed because
      // from_chars skips no blanks.
      const size_t gap = value.find_first_of(" \t");
      if (gap == std::string_view::npos) {
        const std::optional<int> keep = Count(value, WallSettings::kMaxKeep);
        if (!keep)
          return "Keep takes " + range + ", or a wall's file and such a number";
        settings.keep = keep;
        return std::nullopt;
      }
      const std::string_view file = value.substr(0, gap);
      const std::optional<int> keep = Count(TrimLine(value.substr(gap)), WallSettings::kMaxKeep);
      if (!keep)
        return "Keep of a wall takes its file and " + range;
      if (file.find('/') != std::string_view::npos)
        return "Keep names a wall's file in the door's directory, not a path";
      settings.wall_keeps.push_back({std::string(file), *keep});
      return std::nullopt;
    }
    case Setting::Reading:
      if (SameNameIgnoringCase(value, "newest") || SameNameIgnoringCase(value, "oldest")) {
        settings.reading =
            SameNameIgnoringCase(value, "newest") ? ReadingOrder::Newest : ReadingOrder::Oldest;
        return std::nullopt;
      }
      return "Reading is newest or oldest";
    case Setting::Dates:
      if (SameNameIgnoringCase(value, "yes") || SameNameIgnoringCase(value, "no")) {
        settings.dates = SameNameIgnoringCase(value, "yes");
        return std::nullopt;
      }
      return "Dates is yes or no";
    case Setting::Export:
      settings.export_dir = std::string(value);
      return std::nullopt;
    case Setting::BoardName:
      if (value.size() > kMaxBoardNameLength)
        return "BoardName is longer than " + std::to_string(kMaxBoardNameLength) + " characters";
      settings.board_name = std::string(value);
      return std::nullopt;
    case Setting::ExportEntries: {
      const std::optional<int> entries = Count(value, WallSettings::kMaxKeep);
      if (!entries)
        return "ExportEntries takes a number from 1 to " + std::to_string(WallSettings::kMaxKeep);
      settings.export_entries = *entries;
      return std::nullopt;
    }
  }
  // Each case above returns, so this is reached only by a value outside the enumeration.
  return std::nullopt;
}

// The line that first set a wall's own Keep (0 when none has), for the wall in `file`.
int& SeenWall(std::vector<std::pair<std::string, int>>& seen, std::string_view file) {
  // The reference points into `seen` and holds only until the next call, which may grow the
  // vector; the caller writes through it before then.
  for (auto& [name, line] : seen) {
    if (SameNameIgnoringCase(name, file))
      return line;
  }
  return seen.emplace_back(std::string(file), 0).second;
}

}  // namespace

// The first match wins; ParseWallSettings lets a wall's file in only once, so order does not
// matter for settings it made.
std::optional<int> WallSettings::KeepFor(std::string_view file) const {
  for (const WallKeep& wall : wall_keeps) {
    if (SameNameIgnoringCase(wall.file, file))
      return wall.keep;
  }
  return keep;
}

WallSettingsReading ParseWallSettings(std::string_view text) {
  WallSettingsReading reading;
  // One slot for each setting, holding the line that first set it; 0 means not yet, which relies
  // on line numbers starting at 1.
  std::array<int, kSettings.size()> seen_on{};
  std::vector<std::pair<std::string, int>> seen_walls;
  for (const SettingLine& line : ReadSettingLines(text)) {
    const auto problem = [&](std::string message) {
      reading.problems.push_back({line.number, std::move(message)});
    };
    const SettingName* known = FindSetting(line.name);
    if (!known) {
      problem(
          "not a setting of this file (Keep, Reading, Dates, Export, BoardName, "
          "ExportEntries)");
      continue;
    }
    const std::string name(known->name);
    // Only a warning: the line is still processed with the value as it stands, so it may add a
    // second problem below.
    if (line.maybe_cut)
      problem(name +
              "'s value ends where a '#' begins a comment; put a blank after a '#' "
              "that starts a comment");
    // The general Keep and each wall's own are tracked apart, so "Keep 100" and "Keep MAIN.WAL 50"
    // can stand together. The separators must match those TakeSetting splits at, or the two would
    // disagree on the file.
    const bool one_wall_keep =
        known->setting == Setting::Keep && line.value.find_first_of(" \t") != std::string::npos;
    int& seen = one_wall_keep
                    ? SeenWall(seen_walls, line.value.substr(0, line.value.find_first_of(" \t")))
                    : seen_on[static_cast<size_t>(known->setting)];
    if (seen != 0) {
      problem(name + " is set again (first on line " + std::to_string(seen) + ")");
      continue;
    }
    // Noted before the value is checked, so a refused line still counts as the first.
    seen = line.number;
    if (std::optional<std::string> wrong = TakeSetting(*known, line.value, reading.settings))
      problem(std::move(*wrong));
  }
  return reading;
}

// A DoorError ends here as a problem beside default settings, so the caller can go on without the
// file.
WallSettingsReading ReadWallSettings(const std::string& path) {
  try {
    const std::optional<std::string> text = ReadWholeFile(ResolveDosPath(path), kMaxSettingsBytes);
    if (!text)
      return {};
    return ParseWallSettings(*text);
  } catch (const DoorError& error) {
    WallSettingsReading reading;
    reading.problems.push_back({0, "cannot be read: " + error.Reason()});
    return reading;
  }
}

std::string WallSettingsProblemText(const WallSettingsProblem& problem) {
  if (problem.line == 0)
    return std::string(kWallSettingsFile) + ": " + problem.text;
  return std::string(kWallSettingsFile) + " line " + std::to_string(problem.line) + ": " +
         problem.text;
}

}  // namespace scribble
