/*
 * Turns CP437 text and moments into text fit for a log line or a sysop's terminal. The log form
 * quotes its item and escapes what could end it, while the terminal form escapes by what the
 * terminal can show. Output and column count share one test for escaping, so they agree on each
 * byte.
 */
#include "platform/activity_log.h"

#include <cstdint>

#include "platform/cp437.h"

namespace scribble {
namespace {

// Gives four characters, two digits even for small values: byte 7 becomes \x07. VisibleColumns
// counts on that width.
void AppendEscape(std::string& out, uint8_t byte) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Whether a byte shows as a \xNN escape.
bool Escaped(uint8_t byte, bool utf8_terminal) {
  return byte < 32 || (!utf8_terminal && byte >= 127);
}

}  // namespace

std::string LocalTimeText(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[40];
  // strftime's %z has no colon ("+0100"); ISO 8601's extended form puts one in.
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string_view shown(text, length);
  // strftime gives length 0 when the text does not fit; without this check, size() - 2 would wrap
  // around and substr would throw.
  if (shown.size() < 5)
    return std::string(shown);
  return std::string(shown.substr(0, shown.size() - 2)) + ":" +
         std::string(shown.substr(shown.size() - 2));
}

std::string QuotedLogText(std::string_view cp437) {
  std::string quoted = "\"";
  for (const char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 32) {
      AppendEscape(quoted, byte);
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      AppendUtf8(quoted, kCp437ToUnicode[byte]);
    }
  }
  quoted += '"';
  return quoted;
}

void AppendVisibleText(std::string& out, std::string_view cp437, bool utf8_terminal) {
  while (!cp437.empty()) {
    // Runs of printable ASCII, most texts whole, go out as they are.
    size_t plain = 0;
    while (plain < cp437.size() && static_cast<uint8_t>(cp437[plain]) >= 32 &&
           static_cast<uint8_t>(cp437[plain]) < 127)
      ++plain;
    out.append(cp437.substr(0, plain));
    if (plain == cp437.size())
      return;
    const auto byte = static_cast<uint8_t>(cp437[plain]);
    if (Escaped(byte, utf8_terminal))
      AppendEscape(out, byte);
    else
      AppendUtf8(out, kCp437ToUnicode[byte]);
    // Drops the plain run and the byte just handled, so each round shortens the text and the loop
    // ends.
    cp437.remove_prefix(plain + 1);
  }
}

std::string VisibleText(std::string_view cp437, bool utf8_terminal) {
  std::string shown;
  shown.reserve(cp437.size());
  AppendVisibleText(shown, cp437, utf8_terminal);
  return shown;
}

// Counts columns, not bytes: 0xC4 takes three bytes of UTF-8 but one column, and four columns as
// an escape on another terminal.
size_t VisibleColumns(std::string_view cp437, bool utf8_terminal) {
  size_t columns = 0;
  for (const char c : cp437)
    columns += Escaped(static_cast<uint8_t>(c), utf8_terminal) ? 4 : 1;
  return columns;
}

}  // namespace scribble
