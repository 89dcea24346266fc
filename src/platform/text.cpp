/*
 * Trims blanks and changes letter case in byte strings, without regard to the locale. The trims
 * return views into the caller's bytes, which must outlive them; the case functions return strings
 * of their own. FoldCp437Case looks each byte up in a table worked out at compile time.
 */
#include "platform/text.h"

#include <cstring>

#include <algorithm>
#include <array>
#include <utility>

namespace scribble {
namespace {

// CP437's letters beyond ASCII that have both cases, upper first.
constexpr std::array<std::pair<uint8_t, uint8_t>, 10> kCp437CasePairs = {{
    {0x8E, 0x84},  // Ä ä
    {0x99, 0x94},  // Ö ö
    {0x9A, 0x81},  // Ü ü
    {0x8F, 0x86},  // Å å
    {0x92, 0x91},  // Æ æ
    {0x90, 0x82},  // É é
    {0x80, 0x87},  // Ç ç
    {0xA5, 0xA4},  // Ñ ñ
    {0xE4, 0xE5},  // Σ σ
    {0xE8, 0xED},  // Φ φ
}};

constexpr std::array<uint8_t, 256> Cp437LowerTable() {
  std::array<uint8_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte)
    table[byte] = static_cast<uint8_t>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
  // Runs after the ASCII pass and overwrites only the upper-case bytes, so 0x8E maps to 0x84 and
  // 0x84 still to itself.
  for (const auto& [upper, lower] : kCp437CasePairs)
    table[upper] = lower;
  return table;
}

constexpr std::array<uint8_t, 256> kCp437Lower = Cp437LowerTable();

bool IsLineBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return TrimTrailingBlanks(text);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  // Fields are mostly padding: eight blanks at a time, from the end.
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  while (text.size() >= 8) {
    uint64_t word = 0;
    // Copied out because the address may not be aligned for a uint64_t; with eight equal bytes the
    // byte order does not matter.
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    if (word != kEightBlanks)
      break;
    text.remove_suffix(8);
  }
  // Takes the blanks left over, seven at most: 20 blanks go as two words and four single bytes.
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && IsLineBlank(text.front()))
    text.remove_prefix(1);
  // A CR goes wherever it stands in the trailing run of blanks, not just as the last byte; a
  // leading CR stays.
  while (!text.empty() && (IsLineBlank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool HasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return IsControlByte(c); });
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string FoldCp437Case(std::string_view cp437) {
  std::string folded(cp437);
  // The cast to uint8_t comes first: a signed char would turn 0x8E into a negative index.
  for (char& c : folded)
    c = static_cast<char>(kCp437Lower[static_cast<uint8_t>(c)]);
  return folded;
}

}  // namespace scribble
