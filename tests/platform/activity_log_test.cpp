/*
 * Checks how text from callers and times are written for the log: quoted, made visible, or given
 * with a zone offset.
 */
#include "platform/activity_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace scribble {
namespace {

TEST(ActivityLogTextTest, CallerTextsCannotEndTheirItemOrTheLine) {
  struct Case {
    std::string cp437;
    std::string quoted;
  };
  // Quotes and backslashes get a backslash and control bytes become \x escapes, so CR LF turns
  // into \x0d\x0a and the item stays on one line.
  const Case cases[] = {
      {"Hello", "\"Hello\""},
      {"", "\"\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"line\r\nend\x1b[2J\x01", "\"line\\x0d\\x0aend\\x1b[2J\\x01\""},
      {"W\x84nde \x7f", "\"W\xc3\xa4nde \xe2\x8c\x82\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuotedLogText(c.cp437), c.quoted) << c.cp437;
}

TEST(ActivityLogTextTest, ControlBytesAreShownAsEscapesNeverRaw) {
  // True turns high bytes into UTF-8; false escapes them, so 0x84 becomes \x84. Backslashes stay
  // single here, unlike in quoted text.
  EXPECT_EQ(VisibleText("W\x84nde \x01\x1b[2J", true), "W\xc3\xa4nde \\x01\\x1b[2J");
  EXPECT_EQ(VisibleText("W\x84nde \x01\x7f", false), "W\\x84nde \\x01\\x7f");
  EXPECT_EQ(VisibleText("plain \\ text", false), "plain \\ text");
}

TEST(ActivityLogTextTest, LocalTimeCarriesItsOffset) {
  // POSIX zone strings count west as positive, so CET-1 is one hour ahead of UTC.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(LocalTimeText(1798175050), "2026-12-25T06:04:10+01:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalTimeText(1798175050), "2026-12-25T05:04:10+00:00");
  setenv("TZ", "IST-5:30", 1);
  tzset();
  EXPECT_EQ(LocalTimeText(1798175050), "2026-12-25T10:34:10+05:30");
}

}  // namespace
}  // namespace scribble
