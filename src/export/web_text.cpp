/*
 * Turns texts, file names and times into the forms web files need: escaped markup, JSON strings,
 * URL path segments and RFC 3339 times. The Append functions add to the caller's string, so a
 * document grows in one buffer; the others return their result. CP437 is converted a byte at a
 * time through kCp437ToUnicode, and Utf8OrCp437 uses the strict check in IsWellFormedUtf8 to
 * choose how to read bytes that may be in either encoding.
 */
#include "export/web_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"

namespace scribble {
namespace {

// Capitals are for percent-encoding, as RFC 3986 advises; the small digits below are for JSON
// escapes.
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr int kMinutesPerDay = 24 * 60;
constexpr int kLastYear = 9999;
constexpr int kTmYearBase = 1900;

// Each CP437 byte's UTF-8 form, with the markup characters as references: the wall's texts
// are written a byte at a time through this table.
struct MarkupTable {
  std::array<std::string, 256> forms;
  // True where the form is the same single byte, which lets AppendMarkupText copy such bytes in
  // runs.
  std::array<bool, 256> stands_for_itself{};

  MarkupTable() {
    for (size_t byte = 0; byte < forms.size(); ++byte)
      AppendUtf8(forms[byte], kCp437ToUnicode[byte]);
    forms['&'] = "&amp;";
    forms['<'] = "&lt;";
    forms['>'] = "&gt;";
    forms['"'] = "&quot;";
    forms['\''] = "&#39;";
    // This has to follow the references above, or "<" would count as itself and go out unescaped.
    for (size_t byte = 0; byte < forms.size(); ++byte)
      stands_for_itself[byte] =
          forms[byte].size() == 1 && forms[byte][0] == static_cast<char>(byte);
  }
};

// Built on the first call and then shared; C++ initializes a local static once, even when threads
// race to it.
const MarkupTable& Markup() {
  static const MarkupTable table;
  return table;
}

// The length of the UTF-8 sequence `lead` starts; 0 for a byte that starts none.
int SequenceLength(uint8_t lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  // Left are continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could start only overlong
  // forms, and 0xF5 upwards, which would pass U+10FFFF.
  return 0;
}

}  // namespace

// A run is copied only when a byte with another form ends it. In "a<b" the "<" at index 1 flushes
// "a", adds its reference and moves `plain` to 2; the last append writes "b".
void AppendMarkupText(std::string& out, std::string_view cp437) {
  const MarkupTable& table = Markup();
  size_t plain = 0;  // the start of a run of bytes that stand for themselves
  for (size_t i = 0; i < cp437.size(); ++i) {
    const auto byte = static_cast<uint8_t>(cp437[i]);
    if (table.stands_for_itself[byte])
      continue;
    out.append(cp437.substr(plain, i - plain));
    out += table.forms[byte];
    plain = i + 1;
  }
  out.append(cp437.substr(plain));
}

// Going by bytes is enough: the five characters are ASCII, and the bytes of longer UTF-8 sequences
// are all 0x80 or above.
void AppendMarkupUtf8(std::string& out, std::string_view utf8) {
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

void AppendJsonText(std::string& out, std::string_view cp437) {
  out += '"';
  for (const char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kLowerHexDigits[byte >> 4];
      out += kLowerHexDigits[byte & 0xF];
    } else if (byte < 0x7F) {
      out += c;
    } else {
      AppendUtf8(out, kCp437ToUnicode[byte]);
    }
  }
  out += '"';
}

std::string UrlPathSegment(std::string_view name) {
  std::string segment;
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    // A "/" is encoded too, so the name stays one segment.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      segment += c;
    } else {
      segment += '%';
      segment += kHexDigits[byte >> 4];
      segment += kHexDigits[byte & 0xF];
    }
  }
  return segment;
}

bool IsWellFormedUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    const int length = SequenceLength(lead);
    // A sequence cut off by the end is refused before its missing bytes would be read.
    if (length == 0 || i + static_cast<size_t>(length) > bytes.size())
      return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
      uint8_t low = 0x80;
      uint8_t high = 0xBF;
      // The second byte's range rules out overlong forms, surrogates and characters past
      // U+10FFFF.
      if (k == 1) {
        // For example, 0xE0 0x80 would start an overlong form, and 0xED 0xA0 the surrogate U+D800.
        if (lead == 0xE0)
          low = 0xA0;
        else if (lead == 0xED)
          high = 0x9F;
        else if (lead == 0xF0)
          low = 0x90;
        else if (lead == 0xF4)
          high = 0x8F;
      }
      if (next < low || next > high)
        return false;
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string Utf8OrCp437(std::string_view bytes) {
  // ASCII reads the same either way. A lone 0x82 starts no sequence, so it is taken as CP437;
  // CP437 bytes that happen to form valid UTF-8 are kept as UTF-8.
  if (IsWellFormedUtf8(bytes))
    return std::string(bytes);
  return Cp437ToUtf8(bytes);
}

std::optional<std::string> Rfc3339Time(std::time_t moment, int utc_offset_minutes) {
  if (utc_offset_minutes <= -kMinutesPerDay || utc_offset_minutes >= kMinutesPerDay)
    return std::nullopt;
  // The moment is shifted first, so that gmtime_r yields the clock at that offset: moment 0 at 90
  // minutes gives "1970-01-01T01:30:00+01:30".
  const std::time_t local = moment + static_cast<std::time_t>(utc_offset_minutes) * 60;
  std::tm fields{};
  if (gmtime_r(&local, &fields) == nullptr)
    return std::nullopt;
  const long long year = static_cast<long long>(fields.tm_year) + kTmYearBase;
  if (year < 1 || year > kLastYear)
    return std::nullopt;
  // The sign is printed separately, as dividing a negative offset would put a minus on both parts:
  // -210 gives "-03:30".
  const int offset = std::abs(utc_offset_minutes);
  std::array<char, 32> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year,
                    fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                    utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return std::string(text.data(), static_cast<size_t>(length));
}

std::string Rfc3339UtcTime(std::time_t moment) {
  std::optional<std::string> text = Rfc3339Time(moment, 0);
  // A moment outside the years 1 to 9999 becomes the epoch, which can be written, so `text` holds
  // a value below.
  if (!text)
    text = Rfc3339Time(0, 0);
  // Offset 0 ends in "+00:00", six characters that give way to "Z".
  return text->substr(0, text->size() - 6) + "Z";
}

}  // namespace scribble
