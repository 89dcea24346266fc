#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace scribble {

// Which multitasker the door runs under. Linux needs no time-slice call of its own (the tick
// clock's ReleaseTimeSlice blocks in poll()), so the answer is always 0, plain DOS.
inline constexpr int DetectMultitasker() {
  return 0;
}

// Reads a number from a text: leading blanks skipped, then either "&" and a prefix letter
// followed by hexadecimal digits, or an optional "-" and the decimal digits up to the first
// other character. Malformed text gives the digits before it, or 0. Decimal values beyond the
// 32-bit range stay at INT32_MIN or INT32_MAX; hexadecimal ones keep their low 32 bits, as in
// 32-bit arithmetic, so &HFFFFFFFF is -1.
int32_t TextToLong(std::string_view text);

// Whether `name` is an existing regular file (hidden ones too; never a directory). The name
// is a DOS name: it matches a file that differs only in case. Nothing is opened, so a FIFO or
// device never blocks; an empty name, one holding NUL or one of PATH_MAX characters or more
// gives false.
bool FileExists(std::string_view name);

// Stores each character of `text` with `attribute` into the screen from (row, column) on,
// running past column 80 onto the next row; cells before row 1, column 1 and after row 25,
// column 80 are skipped. Marks the rows it writes dirty; the cursor is not moved.
void DirectWrite(TextScreen& screen, std::string_view text, int row, int column, uint8_t attribute);

}  // namespace scribble
