#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace scribble {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;

// The program under test; SCRIBBLE_E2E_SCRIBBLER points the tests at another build of it.
std::string Scribbler() {
  const char* other = std::getenv("SCRIBBLE_E2E_SCRIBBLER");
  return other != nullptr && *other != '\0' ? other : SCRIBBLER_PATH;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// ANSI colours, an AVATAR go-to and attribute, a repeat character and a line feed that
// scrolls the window (rows 1..23) but not the status rows.
const std::string kStream =
    "\x1B[2J\x1B[1;33;44mHello\x16\x08\x03\x05\x16\x01\x4Fok\r\n\x19\xDB\x05"
    "\x1B[23;80H\x1B[0m\n";

void ExpectRenderedStream(const ProcessResult& result) {
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 52u);
  // Everything moved up one row with the last line feed; "Hello" left the screen.
  EXPECT_EQ(lines[1], "    ok" + Repeat(" ", 74));
  EXPECT_EQ(lines[2], Repeat("\u2588", 5) + Repeat(" ", 75));
  EXPECT_EQ(lines[0], Repeat(" ", 80));
  EXPECT_EQ(lines[22], Repeat(" ", 80));
  EXPECT_EQ(lines[24], Repeat(" ", 80));
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26 + 0], Repeat("07", 80));
  EXPECT_EQ(lines[26 + 1], Repeat("07", 4) + Repeat("4f", 2) + Repeat("07", 74));
  EXPECT_EQ(lines[26 + 2], Repeat("4f", 5) + Repeat("07", 75));
  EXPECT_EQ(lines[26 + 22], Repeat("07", 80));
  EXPECT_EQ(lines[26 + 23], Repeat("07", 80));
  EXPECT_EQ(lines[51], "cursor 23 80");
}

TEST(RenderTest, RendersAFile) {
  TempDir dir;
  dir.Write("art.ans", kStream);
  ExpectRenderedStream(RunProgram(Scribbler(), {"--render", dir.File("art.ans")}));
}

TEST(RenderTest, RendersStandardInput) {
  ProcessOptions options;
  options.input = kStream;
  ExpectRenderedStream(RunProgram(Scribbler(), {"--render"}, options));
}

TEST(RenderTest, MissingFileIsAOneLineError) {
  TempDir dir;
  const ProcessResult result = RunProgram(Scribbler(), {"--render", dir.File("none.ans")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_NE(result.err.find("none.ans"), std::string::npos);
}

}  // namespace
}  // namespace scribble
