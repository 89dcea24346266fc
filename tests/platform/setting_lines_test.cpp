/*
 * Feeds setting text to ReadSettingLines and checks the name, value, line number and possible-cut
 * mark of each setting it returns.
 */
#include "platform/setting_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace scribble {
namespace {

TEST(SettingLinesTest, NamesValuesAndComments) {
  struct Case {
    std::string line;
    std::string name, value;
    bool maybe_cut;
  };
  // A # after a blank starts a comment; one inside a word, as in AB#CD, stays. maybe_cut marks a
  // value shortened by a # with text right against it, as in "The #1 BBS", which leaves "The".
  const Case cases[] = {
      {"Address   21:1/101   # this board", "Address", "21:1/101", false},
      {"Password AB#CD", "Password", "AB#CD", false},
      {"BbsName The #1 BBS", "BbsName", "The", true},
      {"BbsName Board A\t#main", "BbsName", "Board A", true},
      {"Wall IBBS.WAL ## the shared one", "Wall", "IBBS.WAL", false},
      {"  Keep   500  \r", "Keep", "500", false},
      {"Dates", "Dates", "", false},
      {"Dates #yes", "Dates", "", false},
  };
  for (const Case& c : cases) {
    const std::vector<SettingLine> lines = ReadSettingLines(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].name, c.name) << c.line;
    EXPECT_EQ(lines[0].value, c.value) << c.line;
    EXPECT_EQ(lines[0].maybe_cut, c.maybe_cut) << c.line;
  }
}

TEST(SettingLinesTest, CommentAndBlankLinesAreLeftOutAndLinesKeepTheirNumbers) {
  // Skipped lines still count: Keep follows three of them and is number 4.
  const std::vector<SettingLine> lines =
      ReadSettingLines("# a board\n\n   #indented\r\nKeep 5\n\t\nReading newest");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 4);
  EXPECT_EQ(lines[1].number, 6);
  EXPECT_EQ(lines[1].value, "newest");
  EXPECT_TRUE(ReadSettingLines("").empty());
}

}  // namespace
}  // namespace scribble
