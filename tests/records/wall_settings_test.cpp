/*
 * Checks how the text of SCRIBBLE.CFG becomes WallSettings. ParseWallSettings takes the text and
 * ReadWallSettings a path; both give back the settings together with a list of problems, each with
 * a line number. A wrong line is reported and skipped, and the lines after it still count. KeepFor
 * then answers for one wall: its own number if it has one, else the general one, else nothing.
 */
#include "records/wall_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace scribble {
namespace {

TEST(WallSettingsTest, WithoutTheFileEveryWallIsAsBefore) {
  const WallSettings settings;
  EXPECT_EQ(settings.KeepFor("MAIN.WAL"), std::nullopt);
  EXPECT_EQ(settings.reading, ReadingOrder::Oldest);
  EXPECT_FALSE(settings.dates);
  EXPECT_EQ(settings.export_dir, std::nullopt);
  EXPECT_EQ(settings.export_entries, 200);
  testing::TempDir dir;
  // The file was never created, and its absence is not a problem: the defaults apply.
  const WallSettingsReading absent = ReadWallSettings(dir.File("SCRIBBLE.CFG"));
  EXPECT_TRUE(absent.problems.empty());
  EXPECT_EQ(absent.settings.keep, std::nullopt);
}

TEST(WallSettingsTest, EverySettingIsRead) {
  const WallSettingsReading reading = ParseWallSettings(
      "# the walls\n"
      "keep 500\n"
      "Keep IBBS.WAL 5000   # the shared wall\n"
      "Reading NEWEST\n"
      "Dates yes\n"
      "Export /var/www/bbs/walls\n"
      "BoardName The Number 1 Board  # ours\n"
      "ExportEntries 50\n");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(reading.problems.empty()) << reading.problems.front().text;
  const WallSettings& settings = reading.settings;
  EXPECT_EQ(settings.KeepFor("MAIN.WAL"), 500);
  // The wall's own Keep wins over the general 500, and its name is matched without regard to case.
  EXPECT_EQ(settings.KeepFor("ibbs.wal"), 5000);
  EXPECT_EQ(settings.reading, ReadingOrder::Newest);
  EXPECT_TRUE(settings.dates);
  EXPECT_EQ(settings.export_dir, "/var/www/bbs/walls");
  EXPECT_EQ(settings.board_name, "The Number 1 Board");
  EXPECT_EQ(settings.export_entries, 50);
}

TEST(WallSettingsTest, WrongLinesAreNamedByNumberAndChangeNothing) {
  struct Case {
    std::string line;
    std::string problem;
  };
  // In "yes#no" the sign belongs to the value, which is then wrong as a whole. In "The #1 Board"
  // it follows a blank but has none after it, so the line is refused instead of being cut short.
  const Case cases[] = {
      {"Keep 0", "Keep takes a number from 1 to 32767, or a wall's file and such a number"},
      {"Keep lots", "Keep takes a number from 1 to 32767, or a wall's file and such a number"},
      {"Keep IBBS.WAL 40000", "Keep of a wall takes its file and a number from 1 to 32767"},
      {"Keep ../x.wal 5", "Keep names a wall's file in the door's directory, not a path"},
      {"Reading backwards", "Reading is newest or oldest"},
      {"Dates", "Dates has no value"},
      {"Dates maybe", "Dates is yes or no"},
      {"ExportEntries -1", "ExportEntries takes a number from 1 to 32767"},
      {"Password=SECRET",
       "not a setting of this file (Keep, Reading, Dates, Export, BoardName, ExportEntries)"},
      {"BoardName " + std::string(81, 'x'), "BoardName is longer than 80 characters"},
      {"Dates yes#no", "Dates is yes or no"},
      {"BoardName The #1 Board",
       "BoardName's value ends where a '#' begins a comment; put a "
       "blank after a '#' that starts a comment"},
  };
  for (const Case& c : cases) {
    // The comment line in front is counted too, which puts the wrong line at number 2.
    const WallSettingsReading reading = ParseWallSettings("# the walls\n" + c.line + "\n");
    ASSERT_EQ(reading.problems.size(), 1u) << c.line;
    EXPECT_EQ(reading.problems[0].line, 2) << c.line;
    EXPECT_EQ(reading.problems[0].text, c.problem) << c.line;
    EXPECT_EQ(WallSettingsProblemText(reading.problems[0]), "SCRIBBLE.CFG line 2: " + c.problem);
    EXPECT_EQ(reading.settings.keep, std::nullopt) << c.line;
  }
}

TEST(WallSettingsTest, ASettingGivenTwiceIsAProblem) {
  const WallSettingsReading reading =
      ParseWallSettings("Keep 5\nKeep MAIN.WAL 6\nKeep main.wal 7\nKeep 8\nKeep ART.WAL 9\n");
  ASSERT_EQ(reading.problems.size(), 2u);
  EXPECT_EQ(WallSettingsProblemText(reading.problems[0]),
            "SCRIBBLE.CFG line 3: Keep is set again (first on line 2)");
  EXPECT_EQ(WallSettingsProblemText(reading.problems[1]),
            "SCRIBBLE.CFG line 4: Keep is set again (first on line 1)");
  EXPECT_EQ(reading.settings.KeepFor("MAIN.WAL"), 6);
  EXPECT_EQ(reading.settings.KeepFor("ART.WAL"), 9);
  EXPECT_EQ(reading.settings.KeepFor("OTHER.WAL"), 5);
}

}  // namespace
}  // namespace scribble
