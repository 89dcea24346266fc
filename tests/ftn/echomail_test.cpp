/*
 * Checks echomail text in both directions. Incoming text goes through ParseEchomailText, which
 * takes the control lines apart from the body; CleanedText turns text into plain CP437 by its
 * charset name, and MessageDate joins a header's date with the parsed zone minutes. Outgoing text
 * is built whole by OnelinerText from a filled message.
 */
#include "ftn/echomail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftn/packet_fixtures.h"

namespace scribble {
namespace {

TEST(EchomailTest, TakesAnOnelinerMessageApart) {
  const std::string text = scribble::testing::OnelinerFixtureText(
      "FSX_DAT", "21:1/102 1a2b3c4d", "UTF-8 4", "Zed", "Other BBS", {"one", "two"});
  const EchomailText parsed = ParseEchomailText(text);
  EXPECT_EQ(parsed.area, "FSX_DAT");
  EXPECT_EQ(parsed.msgid, "21:1/102 1a2b3c4d");
  EXPECT_EQ(parsed.charset, "UTF-8");
  EXPECT_EQ(parsed.origin, (FtnAddress{21, 1, 102, 0}));
  EXPECT_EQ(parsed.body, (std::vector<std::string_view>{"Author: Zed", "Source: Other BBS",
                                                        "Oneliner: one", "Oneliner: two"}));
  // The address is the part of the MSGID before the space; with no point written, 21:1/102 reads
  // as point 0.
  EXPECT_EQ(MsgidAddress(parsed.msgid), (FtnAddress{21, 1, 102, 0}));
}

TEST(EchomailTest, TheTzutcKludgeGivesMinutesEastOfUtc) {
  // The value is hours and minutes in four digits with an optional sign: -0500 is -(5 * 60) =
  // -300. Three digits, 60 minutes, 15 hours or a colon give no value, the same as no kludge at
  // all.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"0100", 60},           {"-0500", -300},
      {"+0530", 330},         {"0000", 0},
      {"100", std::nullopt},  {"2460", std::nullopt},
      {"1500", std::nullopt}, {"01:00", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [value, minutes] : cases) {
    const EchomailText parsed = ParseEchomailText("AREA:X\r\x01TZUTC: " + value + "\rbody\r");
    EXPECT_EQ(parsed.tzutc_minutes, minutes) << value;
  }
  EXPECT_FALSE(ParseEchomailText("AREA:X\rbody\r").tzutc_minutes);
}

TEST(EchomailTest, LinesEndAtCrWithAnLfAfterItDropped) {
  // The last line counts even without a closing CR.
  const EchomailText parsed = ParseEchomailText("AREA:X\r\nOneliner: a\r\nOneliner: b");
  EXPECT_EQ(parsed.area, "X");
  EXPECT_EQ(parsed.body, (std::vector<std::string_view>{"Oneliner: a", "Oneliner: b"}));
}

TEST(EchomailTest, TextIsCleanedAsItsCharsetSays) {
  struct Case {
    std::string text;
    std::string charset;
    std::string cleaned;
  };
  // Colour codes are dropped up to |31, so |32 stays as text, as does |7 with its one digit. An
  // unclosed title sequence swallows the rest. A character with no printable CP437 byte becomes ?:
  // é is 0x82, but ☺ sits at control code 0x01. The cut-off \xE2\x82 gives one ? for its two
  // bytes, and under KOI8-R the high bytes become ? too.
  const std::vector<Case> cases = {
      {"|15Hello |03there|23!", "", "Hello there!"},
      {"|24Bright|31 back|32 and |7 stay", "", "Bright back|32 and |7 stay"},
      {"|CLHello|PA |DEthere|CR|BS!|[X05x|[Q05", "", "Hello there!x|[Q05"},
      {"\x1B]0;title\x07Text\x1B]2;other\x1B\\ end\x1BP1$q\x1B\\", "", "Text end"},
      {"Start\x1B]0;never closed", "", "Start"},
      {"\x1B[1mbold\x1B[0m caf\xC3\xA9", "UTF-8", "bold caf\x82"},
      {"\xE2\x98\xBA smile \xE2\x99\xA5 \xE2\x8C\x82", "UTF-8", "? smile ? ?"},
      {"a\x85"
       "b",
       "LATIN-1", "a?b"},
      {"\x1B[1;33mBold\x1B[0m text\x1B", "CP437", "Bold text"},
      {"tab\there\x7F\x01", "CP437", "tabhere"},
      {"  both ends  ", "", "both ends"},
      {"caf\xC3\xA9 \xE2\x96\x88 \xE2\x82\xAC \xF0\x9F\x98\x80", "UTF-8", "caf\x82 \xDB ? ?"},
      {"broken \xC3 and \xE2\x82", "UTF-8", "broken ? and ?"},
      {"caf\xE9 \xA3 \xFE", "LATIN-1", "caf\x82 \x9C ?"},
      {"box \xDB\xB0", "CP437", "box \xDB\xB0"},
      {"\xE9t\xE9", "KOI8-R", "?t?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanedText(c.text, c.charset), c.cleaned) << c.text;
}

TEST(EchomailTest, AnOnelinerOfOursAsTheNetworkReadsIt) {
  const OnelinerMessage message{.area = "FSX_DAT",
                                .origin = {21, 1, 101, 0},
                                .bbs_name = "Board A",
                                .msgid_serial = "0000abcd",
                                .program = "Scribbleboard 1.00",
                                .tzutc = "0100",
                                .author = "Anna Graff",
                                .text = "Hello, network!"};
  // The \x01 before CHRS is a literal of its own because C is a hex digit and would be read into
  // the escape. SEEN-BY and PATH give net/node without the zone.
  EXPECT_EQ(OnelinerText(message),
            "AREA:FSX_DAT\r"
            "\x01MSGID: 21:1/101 0000abcd\r"
            "\x01PID: Scribbleboard 1.00\r"
            "\x01"
            "CHRS: CP437 2\r"
            "\x01TZUTC: 0100\r"
            "Author: Anna Graff\r"
            "Source: Board A\r"
            "Oneliner: Hello, network!\r"
            "--- Scribbleboard 1.00\r"
            " * Origin: Board A (21:1/101)\r"
            "SEEN-BY: 1/101\r"
            "\x01PATH: 1/101\r");
  // A point writes its number into the origin address and leaves out SEEN-BY and PATH.
  OnelinerMessage point = message;
  point.origin.point = 4;
  const std::string text = OnelinerText(point);
  EXPECT_NE(text.find(" * Origin: Board A (21:1/101.4)\r"), std::string::npos);
  EXPECT_EQ(text.find("SEEN-BY"), std::string::npos);
  EXPECT_EQ(text.find("PATH"), std::string::npos);
}

TEST(EchomailTest, TzutcGivesHoursAndMinutesWithASignForWest) {
  EXPECT_EQ(TzutcText(3600), "0100");
  // Input is seconds east of UTC: 5 * 3600 + 1800 is five and a half hours, so 0530. East takes no
  // plus sign.
  EXPECT_EQ(TzutcText(-5 * 3600), "-0500");
  EXPECT_EQ(TzutcText(5 * 3600 + 1800), "0530");
  EXPECT_EQ(TzutcText(0), "0000");
}

struct MessageDateCase {
  const char* date_time;
  const char* tzutc;
  std::optional<EntryDate> date;
};

// A message's date is its writer's local time; the TZUTC kludge gives the zone.
TEST(MessageDateTest, TheDateFieldIsReadInTheZoneOfTheTzutc) {
  // The first four cases are one instant, 14:30 UTC: 09:30 plus 5 hours, 15:30 less 1 (twice), and
  // 20:00 less 5:30. The two-digit years 26 and 99 read as 2026 and 1999. A bad date or zone gives
  // no date, with no fallback to UTC.
  const std::vector<MessageDateCase> cases = {
      {"24 Dec 26  09:30:00", "-0500", EntryDate{1798122600, -300}},
      {"24 Dec 26  15:30:00", "0100", EntryDate{1798122600, 60}},
      {"24 Dec 26  15:30:00", "+0100", EntryDate{1798122600, 60}},
      {"24 Dec 26  20:00:00", "0530", EntryDate{1798122600, 330}},
      {"01 Jan 99  00:00:00", "0000", EntryDate{915148800, 0}},
      {"24 Dec 26  09:30:00", "", std::nullopt},
      {"24 Dec 26  09:30:00", "EST", std::nullopt},
      {"24 Dec 26  09:30:00", "1500", std::nullopt},
      {"24 Xyz 26  09:30:00", "0000", std::nullopt},
      {"24 Dec 26  25:30:00", "0000", std::nullopt},
      {"24 Dec 26", "0000", std::nullopt},
  };
  for (const MessageDateCase& c : cases) {
    SCOPED_TRACE(std::string(c.date_time) + " " + c.tzutc);
    const std::string text = std::string("AREA:X\r\x01TZUTC: ") + c.tzutc + "\rbody\r";
    EXPECT_EQ(MessageDate(c.date_time, ParseEchomailText(text).tzutc_minutes), c.date);
  }
}

}  // namespace
}  // namespace scribble
