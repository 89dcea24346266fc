#include "ftn/echomail.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "ftn/packet.h"
#include "platform/cp437.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr char kKludge = '\x01';
constexpr char kEscape = '\x1B';
constexpr std::string_view kAreaPrefix = "AREA:";
constexpr std::string_view kTearPrefix = "---";
constexpr std::string_view kOriginPrefix = " * Origin:";
constexpr std::string_view kSeenByPrefix = "SEEN-BY:";
constexpr char kBell = '\x07';
// The highest pipe colour code: 00-15 foreground, 16-23 background, 24-31 bright
// backgrounds.
constexpr int kMaxPipeCode = 31;
// Pipe codes that act on the screen instead of colouring text: bell, backspace, clear,
// carriage return, delay, the pause prompts, buffer purge, save and restore screen.
constexpr std::array<std::string_view, 11> kPipeScreenCodes = {"BE", "BS", "CL", "CR", "DE", "PA",
                                                               "PB", "PN", "PO", "RS", "SS"};
// "|[X05": the cursor to a column or row, or moved up, down, right or left.
constexpr std::string_view kPipeCursorMoves = "XYABCD";
// After ESC, the bytes that open a control string (OSC, DCS, APC, PM, SOS), which runs to
// BEL or to ESC backslash.
constexpr std::string_view kControlStringOpeners = "]P_^X";

// A text shorter than the prefix is simply unequal, because substr stops at the end of the text.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The address in an origin line's last parentheses.
std::optional<FtnAddress> OriginAddress(std::string_view line) {
  const size_t open = line.rfind('(');
  const size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  return ParseFtnAddress(TrimBlanks(line.substr(open + 1, close - open - 1)));
}

// Decodes one character and moves `i` past the bytes it used; `i` must be inside the text. C3 A9
// gives 3 from the lead byte, then (3 << 6) | 0x29 = 0xE9. Malformed input gives 0xFFFD, and at
// least the lead byte is always used, so a caller's loop moves on.
char32_t NextUtf8(std::string_view text, size_t& i) {
  const auto lead = static_cast<uint8_t>(text[i++]);
  if (lead < 0x80)
    return lead;
  int more = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < more; ++k) {
    // The byte that breaks the sequence is left unread, so the next call starts at it and a plain
    // letter after a cut-off sequence survives.
    if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
      return 0xFFFD;
    value = (value << 6) | (static_cast<uint8_t>(text[i++]) & 0x3F);
  }
  // `least` refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must
  // reach. Surrogates and values above 0x10FFFF are refused too.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0xFFFD;
  return value;
}

// ASCII stays as it is (its controls are removed later, with the sequences they start);
// what CP437 lacks, or has only as a control byte's glyph (U+263A is byte 1), is "?".
char Cp437OrQuestion(char32_t character) {
  if (character < 0x80)
    return static_cast<char>(character);
  const std::optional<uint8_t> byte = UnicodeToCp437(character);
  return byte && !IsControlByte(*byte) ? static_cast<char>(*byte) : '?';
}

// The text in CP437: `scratch` holds it when it had to be converted.
std::string_view ToCp437(std::string_view text, std::string_view charset, std::string& scratch) {
  // Here the result views `text` itself and `scratch` is untouched, so the caller must keep both
  // alive while it uses the result.
  if (charset.empty() || charset == "CP437" || charset == "IBMPC")
    return text;
  scratch.clear();
  scratch.reserve(text.size());
  if (charset == "UTF-8" || charset == "UTF8") {
    for (size_t i = 0; i < text.size();)
      scratch.push_back(Cp437OrQuestion(NextUtf8(text, i)));
  } else if (charset == "LATIN-1" || charset == "ISO-8859-1") {
    // A Latin-1 byte is its own Unicode code point; the cast to uint8_t keeps bytes from 0x80 up
    // from turning negative where char is signed.
    for (const char byte : text)
      scratch.push_back(Cp437OrQuestion(static_cast<uint8_t>(byte)));
  } else {
    // A character set this board does not read: its ASCII is the same, the rest unknown.
    for (const char byte : text)
      scratch.push_back(static_cast<uint8_t>(byte) < 0x80 ? byte : '?');
  }
  return scratch;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// How many bytes of an escape sequence start at `i` (an ESC): a CSI sequence to its final
// byte, a control string to its end (or the text's end: one never closed hides the rest), or
// ESC and one byte.
size_t EscapeLength(std::string_view text, size_t i) {
  if (i + 1 >= text.size())
    return 1;
  const char kind = text[i + 1];
  size_t end = i + 2;
  if (kind == '[') {
    while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
      ++end;
    return std::min(end + 1, text.size()) - i;
  }
  if (kControlStringOpeners.find(kind) == std::string_view::npos)
    return 2;
  for (; end < text.size(); ++end) {
    if (text[end] == kBell)
      return end + 1 - i;
    if (text[end] == kEscape && end + 1 < text.size() && text[end + 1] == '\\')
      return end + 2 - i;
  }
  return text.size() - i;
}

// How many bytes of a pipe code start at `i` (a '|'): 0 when none does.
size_t PipeCodeLength(std::string_view text, size_t i) {
  const std::string_view rest = text.substr(i + 1);
  if (rest.size() >= 2 && IsDigit(rest[0]) && IsDigit(rest[1]))
    return (rest[0] - '0') * 10 + (rest[1] - '0') <= kMaxPipeCode ? 3 : 0;
  if (rest.size() >= 2 && std::find(kPipeScreenCodes.begin(), kPipeScreenCodes.end(),
                                    rest.substr(0, 2)) != kPipeScreenCodes.end())
    return 3;
  if (rest.size() >= 4 && rest[0] == '[' &&
      kPipeCursorMoves.find(rest[1]) != std::string_view::npos && IsDigit(rest[2]) &&
      IsDigit(rest[3]))
    return 5;
  return 0;
}

}  // namespace

EchomailText ParseEchomailText(std::string_view text) {
  EchomailText parsed;
  ParseEchomailText(text, parsed);
  return parsed;
}

void ParseEchomailText(std::string_view text, EchomailText& parsed) {
  parsed.area = {};
  parsed.msgid = {};
  parsed.charset.clear();
  parsed.tzutc_minutes.reset();
  parsed.origin.reset();
  parsed.body.clear();
  bool first = true;
  bool ended = false;  // past the tear line
  while (!text.empty()) {
    const size_t end = text.find('\r');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!text.empty() && text.front() == '\n')
      text.remove_prefix(1);
    if (!line.empty() && line.front() == '\n')
      line.remove_prefix(1);
    if (first) {
      first = false;
      if (StartsWith(line, kAreaPrefix)) {
        parsed.area = TrimBlanks(line.substr(kAreaPrefix.size()));
        continue;
      }
    }
    if (!line.empty() && line.front() == kKludge) {
      const std::string_view kludge = line.substr(1);
      if (StartsWith(kludge, "MSGID:")) {
        parsed.msgid = TrimBlanks(kludge.substr(6));
      } else if (StartsWith(kludge, "CHRS:")) {
        const std::string_view value = TrimBlanks(kludge.substr(5));
        parsed.charset = UpperAscii(value.substr(0, value.find(' ')));
      } else if (StartsWith(kludge, "TZUTC:")) {
        parsed.tzutc_minutes = TzutcMinutes(TrimBlanks(kludge.substr(6)));
      }
      continue;
    }
    if (StartsWith(line, kOriginPrefix)) {
      parsed.origin = OriginAddress(line);
      ended = true;
      continue;
    }
    if (line == kTearPrefix || StartsWith(line, "--- ") || StartsWith(line, kSeenByPrefix)) {
      ended = true;
      continue;
    }
    if (!ended)
      parsed.body.push_back(line);
  }
}

std::optional<FtnAddress> MsgidAddress(std::string_view msgid) {
  return ParseFtnAddress(msgid.substr(0, msgid.find(' ')));
}

std::string OnelinerText(const OnelinerMessage& message) {
  const std::string address = AddressText(message.origin);
  std::string text;
  text += std::string(kAreaPrefix) + message.area + "\r";
  text += std::string(1, kKludge) + "MSGID: " + address + " " + message.msgid_serial + "\r";
  text += std::string(1, kKludge) + "PID: " + message.program + "\r";
  text += std::string(1, kKludge) + "CHRS: CP437 2\r";
  text += std::string(1, kKludge) + "TZUTC: " + message.tzutc + "\r";
  text += "Author: " + message.author + "\r";
  text += "Source: " + message.bbs_name + "\r";
  text += "Oneliner: " + message.text + "\r";
  text += "--- " + message.program + "\r";
  // The address goes last, so parentheses in the board's name do not mislead OriginAddress, which
  // looks for the last pair.
  text += std::string(kOriginPrefix) + " " + message.bbs_name + " (" + address + ")\r";
  if (message.origin.point == 0) {
    text += std::string(kSeenByPrefix) + " " + NetNodeText(message.origin) + "\r";
    text += std::string(1, kKludge) + "PATH: " + NetNodeText(message.origin) + "\r";
  }
  return text;
}

std::string CleanedText(std::string_view text, std::string_view charset) {
  std::string out;
  CleanText(text, charset, out);
  return out;
}

void CleanText(std::string_view text, std::string_view charset, std::string& out) {
  std::string scratch;
  const std::string_view cp437 = ToCp437(text, charset, scratch);
  // Most text has nothing to remove: what comes before the first byte that may start
  // something to remove is taken whole.
  size_t i = 0;
  while (i < cp437.size() && !IsControlByte(cp437[i]) && cp437[i] != '|')
    ++i;
  out.assign(cp437.substr(0, i));
  while (i < cp437.size()) {
    const char byte = cp437[i];
    if (byte == kEscape) {
      i += EscapeLength(cp437, i);
    } else if (const size_t code = byte == '|' ? PipeCodeLength(cp437, i) : 0; code > 0) {
      i += code;
    } else {
      if (!IsControlByte(byte))
        out.push_back(byte);
      ++i;
    }
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    out.clear();
    return;
  }
  out.erase(out.find_last_not_of(' ') + 1);
  out.erase(0, first);
}

std::string TzutcText(long offset_seconds) {
  // Offsets lie within a day either way.
  const int minutes =
      static_cast<int>((offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60 % (24 * 60));
  // The sign is written apart from the digits, so -19800 gives 330 minutes and "-0530". The
  // remainder above keeps the hours at 23 or less, so the text fits.
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d%02d", offset_seconds < 0 ? "-" : "", minutes / 60,
                minutes % 60);
  return text;
}

std::optional<int> TzutcMinutes(std::string_view tzutc) {
  int sign = 1;
  if (!tzutc.empty() && (tzutc.front() == '-' || tzutc.front() == '+')) {
    sign = tzutc.front() == '-' ? -1 : 1;
    tzutc.remove_prefix(1);
  }
  if (tzutc.size() != 4 || !IsDigit(tzutc[0]) || !IsDigit(tzutc[1]) || !IsDigit(tzutc[2]) ||
      !IsDigit(tzutc[3]))
    return std::nullopt;
  const int hours = (tzutc[0] - '0') * 10 + (tzutc[1] - '0');
  const int minutes = (tzutc[2] - '0') * 10 + (tzutc[3] - '0');
  if (hours > 14 || minutes > 59)
    return std::nullopt;
  return sign * (hours * 60 + minutes);
}

std::optional<EntryDate> MessageDate(std::string_view date_time, std::optional<int> tzutc_minutes) {
  const std::optional<std::time_t> written = PackedDateTimeUtc(date_time, tzutc_minutes);
  if (!written)
    return std::nullopt;
  return EntryDate{static_cast<int64_t>(*written), *tzutc_minutes};
}

}  // namespace scribble
