#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scribble {

// Small text helpers on CP437 (or ASCII) bytes, shared by every part of both programs.

// Without the blanks (0x20) at either end.
std::string_view TrimBlanks(std::string_view text);
// Without the blanks at the end: a fixed-width field as it reads without its padding.
std::string_view TrimTrailingBlanks(std::string_view text);
// A line of a text file without the blanks and tabs at either end and a CR at its end.
std::string_view TrimLine(std::string_view text);

// Bytes 0 to 31 and 127: what a terminal acts on instead of showing.
constexpr bool IsControlByte(uint8_t byte) {
  return byte < 0x20 || byte == 0x7F;
}
constexpr bool IsControlByte(char byte) {
  return IsControlByte(static_cast<uint8_t>(byte));
}
bool HasControlBytes(std::string_view text);

// ASCII letters to upper or lower case; every other byte stays.
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// The case-free form of a CP437 text, for matching "in any case": ASCII letters and CP437's
// letters that come in both cases (Ä ä, Ö ö, Ü ü, Å å, Æ æ, É é, Ç ç, Ñ ñ, Σ σ, Φ φ) in
// lower case.
std::string FoldCp437Case(std::string_view cp437);

}  // namespace scribble
