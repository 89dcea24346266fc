#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace scribble {

// Where the events of a call go (the door's start, walls read and written, the sysop's keys,
// the ways the call ended) and the sysop's changes to the walls. Low in the layers so that
// every layer that sees an event can note it. Noting never fails and never stops the door.
class ActivityLog {
 public:
  virtual ~ActivityLog() = default;
  // One event in words, e.g. `wall read MAIN.WAL`; the log adds the time, node and caller.
  virtual void Note(std::string_view event) = 0;
};

// A log that keeps nothing: `--log -`, and tests that do not look at the log.
class NoActivityLog final : public ActivityLog {
 public:
  void Note(std::string_view) override {}
};

// A CP437 text of a caller's or a file's, as one quoted UTF-8 item of a log line: bytes 0-31
// as \xNN, a double quote and a backslash escaped, so a text can neither end the item nor
// the line early.
std::string QuotedLogText(std::string_view cp437);

// A moment as local time in ISO 8601 with its offset from UTC: 2026-12-25T05:04:10+01:00.
std::string LocalTimeText(std::time_t moment);

// A CP437 text for a sysop's terminal: bytes 0-31 as visible \xNN escapes, never raw; the
// rest as Unicode on a UTF-8 terminal, and on another terminal ASCII as it is and every other
// byte as \xNN.
std::string VisibleText(std::string_view cp437, bool utf8_terminal);
// The same, appended to `out`; for long listings.
void AppendVisibleText(std::string& out, std::string_view cp437, bool utf8_terminal);
// How many columns VisibleText's result takes on the terminal.
size_t VisibleColumns(std::string_view cp437, bool utf8_terminal);

}  // namespace scribble
