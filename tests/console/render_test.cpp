/*
 * Checks the text dump that RenderScreen makes of a byte stream: 25 rows of glyphs, an empty line,
 * 25 rows of attributes as two hex digits per cell, and the cursor position. Small helpers build
 * the expected rows, and attribute row n is found 26 lines after glyph row n.
 */
#include "console/render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace scribble {
namespace {

// getline yields no extra empty line after a final line end, so the count comes out as 25 + 1 + 25
// + 1 = 52.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string Blanks(int count) {
  return std::string(count, ' ');
}

std::string Repeat(const std::string& hex, int count) {
  std::string line;
  for (int i = 0; i < count; ++i)
    line += hex;
  return line;
}

std::string Grey(int count) {
  return Repeat("07", count);
}

TEST(RenderScreenTest, EmptyInputIsABlankGreyScreen) {
  const std::string out = RenderScreen("");
  // Checked on its own, since Lines gives the same result with or without the last line end.
  ASSERT_EQ(out.back(), '\n');
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 52u);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(lines[row], Blanks(80));
    EXPECT_EQ(lines[26 + row], Grey(80));
  }
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[51], "cursor 1 1");
}

TEST(RenderScreenTest, GlyphsColoursAndAvatar) {
  const std::string out = RenderScreen(
      "\x01\x7F\xDB\x1B[1;33;44mHi\x16\x08\x05\x0A\x16\x01\x4F"
      "x");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[0], "\u263A\u2302\u2588Hi" + Blanks(75));
  // Three cells in 07, then "Hi" in 1e: bright yellow (14) on blue (1).
  EXPECT_EQ(lines[26],
            "070707"
            "1e1e" +
                Grey(75));
  EXPECT_EQ(lines[4], Blanks(9) + "x" + Blanks(70));
  EXPECT_EQ(lines[26 + 4], Grey(9) + "4f" + Grey(70));
  EXPECT_EQ(lines[51], "cursor 5 11");
}

TEST(RenderScreenTest, TheWindowEndsAtRow23) {
  const std::vector<std::string> lines = Lines(RenderScreen("top\x1B[99;99H\x1B[41m\n"));
  EXPECT_EQ(lines[0], Blanks(80));
  // The line feed on row 23 scrolled the window and blanked row 23 in grey on red.
  EXPECT_EQ(lines[26 + 22], Repeat("47", 80));
  EXPECT_EQ(lines[26 + 23], Grey(80));
  // A bare line feed keeps the column, so the cursor stays at 80.
  EXPECT_EQ(lines[51], "cursor 23 80");
}

}  // namespace
}  // namespace scribble
