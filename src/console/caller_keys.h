#pragma once

#include <cstdint>

#include "platform/text.h"

namespace scribble {

// The bytes of the keys the door's widgets and the chat act on, as a caller's terminal sends
// them.
namespace key {
inline constexpr char Nul = '\0';
inline constexpr char Backspace = '\x08';
inline constexpr char Enter = '\r';
inline constexpr char Escape = '\x1B';
// What PuTTY, xterm and most telnet clients send for their Backspace key.
inline constexpr char Delete = '\x7F';
}  // namespace key

// Whether a byte may be typed into a text that other callers will read: printable ASCII and
// the CP437 upper half (accents, line and block art). Control bytes 0-31 and DEL are not, since
// an ANSI or AVATAR terminal would act on them when the text is shown.
constexpr bool IsTextByte(uint8_t byte) {
  return !IsControlByte(byte);
}

// Ticks the door waits for the byte after an ESC, and for each further byte of a cursor-key
// sequence: a network caller's sequence may arrive in pieces (5 ticks, about a quarter of a
// second). The wait ends as soon as the byte is there.
inline constexpr int kEscapeFollowTicks = 5;
// The most bytes read after ESC "[" or ESC "O" looking for a sequence's final byte. Terminals
// send ten or so at most; a longer run is abandoned.
inline constexpr int kMaxSequenceBytes = 32;

// The bytes of a key's sequence after ESC "[": parameters and intermediates, then one final.
constexpr bool IsSequenceParameterByte(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
constexpr bool IsSequenceFinalByte(uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace scribble
