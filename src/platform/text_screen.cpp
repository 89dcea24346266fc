/*
 * Keeps the text screen as an array of character and attribute pairs, with a cursor and a mask of
 * changed rows. Writes and scrolls go to the cells and mark their rows, which lets a display
 * redraw only those; moving the cursor marks nothing. The constructor marks every row, so a first
 * redraw covers the whole screen.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstring>

namespace scribble {

TextScreen::TextScreen() {
  for (size_t i = 0; i < cells_.size(); i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = kBlankAttribute;
  }
  MarkAllDirty();
}

void TextScreen::Put(int row, int column, uint8_t character, uint8_t attribute) {
  // Offset and MarkRowDirty do no checking, so a position off the screen must stop here.
  if (row < 1 || row > kRows || column < 1 || column > kColumns)
    return;
  const int offset = Offset(row, column);
  cells_[offset] = character;
  cells_[offset + 1] = attribute;
  MarkRowDirty(row);
}

void TextScreen::ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t fill) {
  Scroll(false, top, left, bottom, right, lines, fill);
}

void TextScreen::ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t fill) {
  Scroll(true, top, left, bottom, right, lines, fill);
}

void TextScreen::Scroll(bool down, int top, int left, int bottom, int right, int lines,
                        uint8_t fill) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, kRows);
  right = std::min(right, kColumns);
  if (top > bottom || left > right)
    return;
  const int height = bottom - top + 1;
  const int width_bytes = (right - left + 1) * 2;
  if (lines <= 0 || lines >= height)
    lines = height;
  const int kept = height - lines;
  // Copying starts at the edge the text moves towards, so each source row is read before it is
  // overwritten. Scrolling rows 5 to 10 up by 2 copies 7 to 5 first and 10 to 8 last, leaving 9
  // and 10 to blank; scrolling down copies 8 to 10 first and blanks 5 and 6.
  for (int i = 0; i < kept; ++i) {
    const int to = down ? bottom - i : top + i;
    const int from = down ? to - lines : to + lines;
    std::memmove(&cells_[Offset(to, left)], &cells_[Offset(from, left)], width_bytes);
  }
  const int first_blank = down ? top : bottom - lines + 1;
  for (int row = first_blank; row < first_blank + lines; ++row) {
    uint8_t* cell = &cells_[Offset(row, left)];
    for (int i = 0; i < width_bytes; i += 2) {
      cell[i] = ' ';
      cell[i + 1] = fill;
    }
  }
  MarkRowsDirty(top, bottom);
}

void TextScreen::SetCursor(int row, int column) {
  cursor_row_ = std::clamp(row, 1, kRows);
  cursor_column_ = std::clamp(column, 1, kColumns);
}

void TextScreen::MarkRowsDirty(int first_row, int last_row) {
  // Clipped because a row outside 1 to 25 has no bit in the mask.
  for (int row = std::max(first_row, 1); row <= std::min(last_row, kRows); ++row) {
    MarkRowDirty(row);
  }
}

// The row must be 1 to 25, as CharAt does not check it. The bytes stay in CP437.
std::string TextScreen::RowText(int row) const {
  std::string text(kColumns, ' ');
  for (int column = 1; column <= kColumns; ++column)
    text[column - 1] = CharAt(row, column);
  return text;
}

}  // namespace scribble
