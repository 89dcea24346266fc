#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace scribble {

// The PC's 80 x 25 text screen: a CP437 character byte and a PC attribute byte per cell,
// 160 bytes a row, character first. Rows and columns count from 1.
class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kRowBytes = kColumns * 2;
  static constexpr uint8_t kBlankAttribute = 0x07;

  TextScreen();

  // The raw cells, for writers that keep their own cell offset. A writer marks the rows it
  // changed dirty so that the sysop's display redraws them.
  uint8_t* Cells() { return cells_.data(); }
  const uint8_t* Cells() const { return cells_.data(); }

  uint8_t CharAt(int row, int column) const { return cells_[Offset(row, column)]; }
  uint8_t AttributeAt(int row, int column) const { return cells_[Offset(row, column) + 1]; }
  void Put(int row, int column, uint8_t character, uint8_t attribute);

  // Scrolls the rectangle (inclusive, clipped to the screen) by `lines`, filling the lines
  // opened with blanks in `fill`. A count of 0 or at least the height blanks the rectangle;
  // a rectangle that is upside down or empty changes nothing.
  void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t fill);
  void ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t fill);

  // The hardware cursor.
  void SetCursor(int row, int column);
  int CursorRow() const { return cursor_row_; }
  int CursorColumn() const { return cursor_column_; }

  // One bit a row (bit 0 = row 1) for rows written since ClearDirty.
  uint32_t DirtyRows() const { return dirty_; }
  void MarkRowDirty(int row) { dirty_ |= 1u << (row - 1); }
  void MarkRowsDirty(int first_row, int last_row);
  void MarkAllDirty() { dirty_ = (1u << kRows) - 1; }
  void ClearDirty() { dirty_ = 0; }

  // The characters of one row as stored, for tests and diagnostics.
  std::string RowText(int row) const;

  static constexpr int Offset(int row, int column) {
    return (row - 1) * kRowBytes + (column - 1) * 2;
  }

 private:
  void Scroll(bool down, int top, int left, int bottom, int right, int lines, uint8_t fill);

  std::array<uint8_t, kRows * kRowBytes> cells_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  uint32_t dirty_;
};

}  // namespace scribble
