/*
 * Checks the text helpers on bytes, not characters: trimming, control bytes, ASCII case and CP437
 * case folding. The byte tests run over all 256 values, and folding is compared with what towlower
 * says of each byte's Unicode character.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <optional>
#include <string>

#include "platform/cp437.h"

namespace scribble {
namespace {

TEST(TextTest, TrimsTakeOnlyWhatTheirNamesSay) {
  struct Case {
    std::string text;
    std::string blanks, trailing, line;
  };
  // The first two trims take spaces only; TrimLine also takes tabs and carriage returns. Blanks
  // inside the text stay.
  const Case cases[] = {
      {"  two  ", "two", "  two", "two"},
      {"\tTab\t \r", "\tTab\t \r", "\tTab\t \r", "Tab"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"in \r side", "in \r side", "in \r side", "in \r side"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(TrimTrailingBlanks(c.text), c.trailing) << c.text;
    EXPECT_EQ(TrimLine(c.text), c.line) << c.text;
  }
}

TEST(TextTest, ControlBytesAreTheC0SetAndDelete) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = byte < 32 || byte == 127;
    EXPECT_EQ(IsControlByte(static_cast<uint8_t>(byte)), control) << byte;
    EXPECT_EQ(HasControlBytes(std::string("ab") + static_cast<char>(byte)), control) << byte;
  }
  EXPECT_FALSE(HasControlBytes(""));
}

TEST(TextTest, AsciiCaseLeavesOtherBytes) {
  EXPECT_EQ(UpperAscii("Mixed Case \x84z"), "MIXED CASE \x84Z");
  EXPECT_EQ(LowerAscii("Mixed Case \x8EZ"), "mixed case \x8Ez");
}

// Every byte folds to the CP437 byte of its character's lower case, where CP437 has it, as the
// C library's Unicode tables say.
TEST(TextTest, Cp437CaseFoldingFollowsUnicode) {
  // In the plain C locale towlower need not know letters beyond ASCII, so the expected values
  // depend on this locale.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int pairs = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t character = kCp437ToUnicode[static_cast<size_t>(byte)];
    const auto lower = static_cast<char32_t>(std::towlower(static_cast<wint_t>(character)));
    // Empty when the character has no other lower case or CP437 lacks it: capital gamma is there
    // but small gamma is not, so that byte folds to itself.
    const std::optional<uint8_t> lower_byte =
        lower == character ? std::nullopt : UnicodeToCp437(lower);
    const auto expected = static_cast<char>(lower_byte.value_or(static_cast<uint8_t>(byte)));
    EXPECT_EQ(FoldCp437Case(std::string(1, static_cast<char>(byte))), std::string(1, expected))
        << "byte " << byte;
    if (byte >= 128 && lower_byte)
      ++pairs;
  }
  std::setlocale(LC_CTYPE, "C");
  // Pins the count of pairs above ASCII, so the loop cannot pass with none found.
  EXPECT_EQ(pairs, 10);
  EXPECT_EQ(FoldCp437Case("\x8E"
                          "RGER \x99l"),
            "\x84rger \x94l");
}

}  // namespace
}  // namespace scribble
