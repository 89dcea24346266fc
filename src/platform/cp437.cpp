/*
 * Converts between CP437 and Unicode through one table and its reverse, which is built at compile
 * time. Two decoders take UTF-8 in pieces and keep an unfinished sequence between calls, so each
 * input stream needs its own decoder. They differ on broken input: Utf8ToCp437Decoder loses it,
 * while Utf8InputDecoder keeps the raw bytes and hands them back as CP437.
 */
#include "platform/cp437.h"
#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace scribble {
namespace {

struct ReverseEntry {
  char32_t character;
  uint8_t byte;
};

// The glyphs and the upper half, sorted by character for a binary search. Byte 0 is left out:
// its blank is the ASCII blank.
constexpr std::array<ReverseEntry, 160> BuildReverseTable() {
  // Bytes 1-31 give 31 entries and 127-255 give 129, which fills the 160 exactly.
  std::array<ReverseEntry, 160> entries{};
  size_t n = 0;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte >= 0x20 && byte < 0x7F)
      continue;
    entries[n++] = {kCp437ToUnicode[byte], static_cast<uint8_t>(byte)};
  }
  std::sort(entries.begin(), entries.end(),
            [](const ReverseEntry& a, const ReverseEntry& b) { return a.character < b.character; });
  return entries;
}

constexpr std::array<ReverseEntry, 160> kUnicodeToCp437 = BuildReverseTable();

}  // namespace

std::optional<uint8_t> UnicodeToCp437(char32_t character) {
  if (character < 0x80)
    return static_cast<uint8_t>(character);
  const auto it =
      std::lower_bound(kUnicodeToCp437.begin(), kUnicodeToCp437.end(), character,
                       [](const ReverseEntry& entry, char32_t c) { return entry.character < c; });
  // The search stops at the first entry not below the character, which may be another one: U+20AC
  // lands on U+2190 and gives nothing.
  if (it == kUnicodeToCp437.end() || it->character != character)
    return std::nullopt;
  return it->byte;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF)
      return;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (unsigned char byte : cp437)
    AppendUtf8(out, kCp437ToUnicode[byte]);
  return out;
}

std::string ShownText(std::string_view stored) {
  std::string shown(stored);
  for (char& byte : shown) {
    if (IsControlByte(byte))
      byte = ' ';
  }
  return shown;
}

// For C3 A9, the first byte leaves 3 with one byte to come; the second makes 3 << 6 | 0x29 = 0xE9,
// which is CP437 byte 0x82.
std::optional<uint8_t> Utf8ToCp437Decoder::Feed(uint8_t byte) {
  if (needed_ != 0 && (byte & 0xC0) == 0x80) {
    character_ = (character_ << 6) | (byte & 0x3F);
    if (--needed_ != 0)
      return std::nullopt;
    // Range faults show only once the value is whole: E0 80 80 makes 0, below the 0x800 that three
    // bytes must reach.
    if (character_ < smallest_ || (character_ >= 0xD800 && character_ <= 0xDFFF) ||
        character_ > 0x10FFFF) {
      return std::nullopt;
    }
    return UnicodeToCp437(character_);
  }
  // Anything but a continuation ends a pending sequence, which is lost.
  needed_ = 0;
  if (byte < 0x80)
    return byte;
  // C0 and C1 could begin only overlong forms, and F5 upwards only values past U+10FFFF, so they
  // start nothing.
  if (byte >= 0xC2 && byte <= 0xDF) {
    character_ = byte & 0x1F;
    smallest_ = 0x80;
    needed_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    character_ = byte & 0x0F;
    smallest_ = 0x800;
    needed_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    character_ = byte & 0x07;
    smallest_ = 0x10000;
    needed_ = 3;
  }
  return std::nullopt;
}

void Utf8ToCp437Decoder::Decode(std::string_view utf8, std::string& cp437) {
  for (unsigned char byte : utf8) {
    if (const std::optional<uint8_t> out = Feed(byte))
      cp437 += static_cast<char>(*out);
  }
}

void Utf8InputDecoder::Decode(std::string_view bytes, std::string& cp437) {
  for (const char byte : bytes)
    Feed(static_cast<uint8_t>(byte), cp437);
}

void Utf8InputDecoder::Release(std::string& cp437) {
  cp437.append(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(held_));
  held_ = 0;
}

// Only the second byte has narrower ranges: after E0 it must be at least A0, or the value would
// fit in two bytes, and after ED at most 9F, or it would be a surrogate. Feed therefore needs no
// range check on the finished character.
bool Utf8InputDecoder::Continues(uint8_t byte) const {
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (held_ == 1) {
    switch (bytes_[0]) {
      case 0xE0:
        low = 0xA0;
        break;
      case 0xED:
        high = 0x9F;
        break;
      case 0xF0:
        low = 0x90;
        break;
      case 0xF4:
        high = 0x8F;
        break;
    }
  }
  return byte >= low && byte <= high;
}

void Utf8InputDecoder::Feed(uint8_t byte, std::string& cp437) {
  if (held_ != 0) {
    if (Continues(byte)) {
      bytes_[held_++] = byte;
      if (held_ < length_)
        return;
      // The mask strips the length bits from the first byte: 0x1F for two bytes, 0x0F for three,
      // 0x07 for four.
      char32_t character = bytes_[0] & (0x7F >> length_);
      for (size_t i = 1; i < length_; ++i)
        character = (character << 6) | (bytes_[i] & 0x3F);
      held_ = 0;
      if (const std::optional<uint8_t> mapped = UnicodeToCp437(character))
        cp437 += static_cast<char>(*mapped);
      return;
    }
    // The held bytes go out first, to keep the typed order, and the new byte is then judged
    // afresh: C3 C3 A9 gives 0xC3 as it is, then 0x82.
    Release(cp437);
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    bytes_[0] = byte;
    held_ = 1;
    length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    return;
  }
  cp437 += static_cast<char>(byte);
}

std::string Utf8ToCp437(std::string_view utf8) {
  // The decoder lives for this call only, so a sequence cut short at the end of the text is lost.
  Utf8ToCp437Decoder decoder;
  std::string cp437;
  cp437.reserve(utf8.size());
  decoder.Decode(utf8, cp437);
  return cp437;
}

}  // namespace scribble
