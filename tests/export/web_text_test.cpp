/*
 * Checks literal inputs against exact outputs for the functions that turn text and times into
 * HTML, XML, JSON, URL and RFC 3339 forms. The markup and JSON suites share one case type, whose
 * input is read as CP437 bytes and whose output is UTF-8. The append functions write into a string
 * the caller owns, while the others return their result.
 */
#include "export/web_text.h"

#include <gtest/gtest.h>

#include <string>

namespace scribble {
namespace {

struct TextCase {
  std::string in;
  std::string out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase; without it a failing case is shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << '"' << c.in << '"';
}

class MarkupTextTest : public ::testing::TestWithParam<TextCase> {};

// Whatever a caller or another board writes is text: each markup character a reference, each
// CP437 byte the PC's character.
TEST_P(MarkupTextTest, IsTextInHtmlAndXml) {
  // Text already in the string shows that the function appends and does not overwrite.
  std::string out = "kept ";
  AppendMarkupText(out, GetParam().in);
  EXPECT_EQ(out, "kept " + GetParam().out);
}

// Input is not taken as already escaped, so &amp; gains a second amp;. The NUL case passes its
// length of 3, since a plain literal would end at the NUL, and expects a space in its place.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarkupTextTest,
    ::testing::Values(TextCase{"<script>alert(1)</script>",
                               "&lt;script&gt;alert(1)&lt;/script&gt;"},
                      TextCase{"&amp;", "&amp;amp;"}, TextCase{"</title>", "&lt;/title&gt;"},
                      TextCase{"\"q\" 's'", "&quot;q&quot; &#39;s&#39;"},
                      TextCase{"javascript:alert(1)", "javascript:alert(1)"},
                      TextCase{"\xB0\xB1\xB2\xDB\xDC\xDF", "░▒▓█▄▀"},
                      TextCase{"\xDA\xC4\xBF\xB3\xC0\xD9\xC9\xCD\xBB\xBA", "┌─┐│└┘╔═╗║"},
                      TextCase{"\x01\x03\x1B\x7F", "☺♥←⌂"}, TextCase{std::string("a\0b", 3), "a b"},
                      TextCase{"Caf\x82 \xE1", "Café ß"}, TextCase{"", ""}));

TEST(MarkupUtf8Test, EscapesTheMarkupCharactersAndKeepsTheRest) {
  std::string out;
  AppendMarkupUtf8(out, "Ünïcode <b>&\"'</b> ☺");
  EXPECT_EQ(out, "Ünïcode &lt;b&gt;&amp;&quot;&#39;&lt;/b&gt; ☺");
}

class JsonTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, IsOneJsonString) {
  std::string out;
  AppendJsonText(out, GetParam().in);
  EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonTextTest,
                         ::testing::Values(TextCase{"plain", "\"plain\""},
                                           TextCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                                           TextCase{"\x01\x1F", "\"\\u0001\\u001f\""},
                                           TextCase{"</script>", "\"</script>\""},
                                           TextCase{"\x7F\xDB\xB0", "\"⌂█░\""}));

TEST(UrlPathSegmentTest, EncodesAllButTheUnreservedBytes) {
  EXPECT_EQ(UrlPathSegment("main"), "main");
  EXPECT_EQ(UrlPathSegment("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(UrlPathSegment("my wall#1&'x'"), "my%20wall%231%26%27x%27");
  EXPECT_EQ(UrlPathSegment("caf\xC3\xA9"), "caf%C3%A9");
}

TEST(Utf8Test, WellFormedTextStaysAndAnyOtherIsReadAsCp437) {
  struct Case {
    std::string bytes;
    bool well_formed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ASCII board", true},
           {"Caf\xC3\xA9 \xE2\x98\xBA \xF0\x9F\x98\x80", true},
           {"Caf\x82", false},           // CP437
           {"\xC0\xAF", false},          // overlong
           {"\xE0\x80\xAF", false},      // overlong
           {"\xED\xA0\x80", false},      // a surrogate
           {"\xF4\x90\x80\x80", false},  // past U+10FFFF
           {"\xE2\x98", false},          // cut short
           {"\x80", false},              // a stray continuation
       }) {
    EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.well_formed) << c.bytes;
  }
  EXPECT_EQ(Utf8OrCp437("Caf\xC3\xA9"), "Caf\xC3\xA9");
  // One malformed byte decides for the whole string: 0x82 alone is not UTF-8, so all of it is read
  // as CP437, giving é and ░.
  EXPECT_EQ(Utf8OrCp437("Caf\x82 \xB0"), "Café ░");
}

TEST(Rfc3339Test, AMomentAtTheWritersOffset) {
  constexpr std::time_t kChristmas = 1798175050;  // 2026-12-25 05:04:10 UTC
  EXPECT_EQ(Rfc3339Time(kChristmas, 0), "2026-12-25T05:04:10+00:00");
  EXPECT_EQ(Rfc3339Time(kChristmas, 60), "2026-12-25T06:04:10+01:00");
  // 330 minutes are 5:30, and 05:04:10 less 5:30 is 23:34:10 on the day before, so the date moves
  // too.
  EXPECT_EQ(Rfc3339Time(kChristmas, -330), "2026-12-24T23:34:10-05:30");
  EXPECT_EQ(Rfc3339Time(kChristmas, 23 * 60 + 59), "2026-12-26T05:03:10+23:59");
  EXPECT_EQ(Rfc3339Time(kChristmas, 24 * 60), std::nullopt);
  EXPECT_EQ(Rfc3339Time(kChristmas, -24 * 60), std::nullopt);
  EXPECT_EQ(Rfc3339Time(253402300800, 0), std::nullopt);  // the year 10000
  EXPECT_EQ(Rfc3339Time(-62135596801, 0), std::nullopt);  // before the year 1
  EXPECT_EQ(Rfc3339UtcTime(kChristmas), "2026-12-25T05:04:10Z");
  // The UTC form answers a time past the year 9999 with the epoch, where Rfc3339Time gives
  // nothing.
  EXPECT_EQ(Rfc3339UtcTime(253402300800), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace scribble
