/*
 * Stands in for a few services of a PC: reading numbers from text, testing for a file and writing
 * straight to screen memory. Each tolerates bad input by clamping, returning false or skipping
 * cells instead of raising an error.
 */
#include "platform/machine_services.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_names.h"

namespace scribble {

int32_t TextToLong(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  if (i < text.size() && text[i] == '&') {
    // Every character after the prefix letter counts as a digit, unchecked; the sum wraps
    // at 32 bits, and digits beyond the eighth add nothing.
    uint32_t value = 0;
    uint32_t place = 1;
    // Works from the last digit back to the one after the prefix letter. For &HFF, each 'F' gives
    // (70 - 48) & 31 = 22, less 7 is 15, so the sum is 15 + 240 = 255; lower-case letters give the
    // same digits.
    for (size_t k = text.size(); k > i + 2; --k) {
      const int code = static_cast<unsigned char>(text[k - 1]);
      const int digit = code >= '0' && code <= '9' ? code - '0' : ((code - '0') & 0x1F) - 7;
      value += static_cast<uint32_t>(digit) * place;
      place *= 16;
    }
    return static_cast<int32_t>(value);
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Accumulated in 64 bits and held just past the 32-bit range, where it stays.
  constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kCap)
      value = kCap;
  }
  // The cap is 2147483648, whose negation is exactly INT32_MIN; the positive case needs its own
  // limit one lower.
  if (negative)
    return static_cast<int32_t>(-value);
  return value >= kCap ? INT32_MAX : static_cast<int32_t>(value);
}

bool FileExists(std::string_view name) {
  // A NUL would cut the path short at c_str() and test a different file.
  if (name.empty() || name.size() >= PATH_MAX || name.find('\0') != std::string_view::npos)
    return false;
  const std::string path = ResolveDosPath(std::string(name));
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void DirectWrite(TextScreen& screen, std::string_view text, int row, int column,
                 uint8_t attribute) {
  constexpr int64_t kCells = int64_t{TextScreen::kRows} * TextScreen::kColumns;
  const int64_t first = (int64_t{row} - 1) * TextScreen::kColumns + (int64_t{column} - 1);
  uint8_t* cells = screen.Cells();
  const int64_t length = static_cast<int64_t>(text.size());
  // Characters that fall before the first cell are skipped: at row 1, column -1, first is -2 and
  // the third character lands in cell 0.
  for (int64_t i = first < 0 ? std::min(-first, length) : 0; i < length; ++i) {
    const int64_t cell = first + i;
    if (cell >= kCells)
      break;
    cells[cell * 2] = static_cast<uint8_t>(text[i]);
    cells[cell * 2 + 1] = attribute;
    screen.MarkRowDirty(static_cast<int>(cell / TextScreen::kColumns) + 1);
  }
}

}  // namespace scribble
