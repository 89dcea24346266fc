#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// The Unicode character the PC shows for each CP437 byte. Bytes 1-31 and 127 are the PC's
// glyphs (smiley, card suits, arrows, the house), not control characters; 0 shows as a blank.
inline constexpr std::array<char32_t, 256> kCp437ToUnicode = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The CP437 byte for a Unicode character, or nothing when CP437 has no such character.
// ASCII, controls included, maps to itself; the PC glyphs map back to bytes 1-31 and 127.
std::optional<uint8_t> UnicodeToCp437(char32_t character);

// Appends the UTF-8 encoding of one character (nothing for a surrogate or past U+10FFFF).
void AppendUtf8(std::string& out, char32_t character);

// CP437 text as UTF-8, each byte shown as its glyph (so no byte reaches a terminal as a
// control).
std::string Cp437ToUtf8(std::string_view cp437);

// A text from outside (a wall, the wall directory, the drop file's name) as the caller is
// shown it: bytes 0 to 31 and 127 go out as blanks, since an ANSI or AVATAR terminal would
// act on them (clear, redraw, move, ring) on every reader's screen.
std::string ShownText(std::string_view stored);

// Turns UTF-8 into CP437, one byte at a time, for input that arrives in pieces (a terminal,
// a line). Characters that CP437 lacks, malformed and overlong sequences, surrogates and
// stray continuation bytes are dropped; a sequence cut short by a new character is dropped
// and the new character is taken.
class Utf8ToCp437Decoder {
 public:
  // Takes one byte; gives the CP437 byte when this byte completes a character CP437 has.
  std::optional<uint8_t> Feed(uint8_t byte);
  // Feeds every byte and appends what comes out.
  void Decode(std::string_view utf8, std::string& cp437);
  // Whether part of a character has arrived and the rest is awaited.
  bool InSequence() const { return needed_ != 0; }
  // Drops a partly received character.
  void Reset() { needed_ = 0; }

 private:
  char32_t character_ = 0;
  char32_t smallest_ = 0;  // the least value a sequence of this length may encode
  int needed_ = 0;         // continuation bytes still to come
};

// Decodes a whole UTF-8 text into CP437 (see Utf8ToCp437Decoder).
std::string Utf8ToCp437(std::string_view utf8);

// Keys from a caller who may type UTF-8 or CP437: a well-formed UTF-8 sequence is the
// character it encodes, as its CP437 byte (nothing when CP437 lacks it); every other byte,
// a lone high byte or the bytes of a sequence broken off, is the CP437 character it is. The
// start of a sequence is held back until the rest arrives, so a sequence may come over
// several reads.
class Utf8InputDecoder {
 public:
  void Decode(std::string_view bytes, std::string& cp437);
  // Whether the start of a sequence is held back, waiting for the rest.
  bool Holding() const { return held_ != 0; }
  // The rest is not coming: the held bytes are the caller's CP437 characters.
  void Release(std::string& cp437);
  void DropHeld() { held_ = 0; }

 private:
  void Feed(uint8_t byte, std::string& cp437);
  // Whether `byte` may follow the bytes held: the ranges of well-formed UTF-8, which leave
  // out overlong forms, surrogates and characters past U+10FFFF.
  bool Continues(uint8_t byte) const;

  std::array<uint8_t, 4> bytes_{};
  size_t held_ = 0;
  size_t length_ = 0;  // of the sequence the held bytes start
};

}  // namespace scribble
