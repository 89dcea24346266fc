/*
 * Draws a box from the top row down, then its optional shadow, and ends by setting the entry
 * colours again.
 */
#include <algorithm>
#include <string>

#include "console/console_texts.h"
#include "widgets/box_styles.h"
#include "widgets/widgets.h"

namespace scribble {

void Widgets::DrawFramedBox(int left, int top, int right, int bottom, int box_style, int shadow) {
  // A plain-text caller has no line characters worth sending and no way to place them.
  if (console_.Emulation() == 0)
    return;
  console_.PositionCursor(top, left);
  // Read before the shadow changes the colour, as the last line restores from it.
  const int attribute = console_.Attribute();
  const BoxCharacters& box = BoxStyleCharacters(box_style);
  // The columns between the corners: left 10 and right 20 give 9, so a row is 11 wide. A right
  // edge at or before the left gives 0, and both corners are still drawn.
  const auto inner = static_cast<size_t>(std::max(right - left - 1, 0));

  std::string line;
  line.push_back(static_cast<char>(box.top_left));
  line.append(inner, static_cast<char>(box.horizontal));
  line.push_back(static_cast<char>(box.top_right));
  console_.SendLine(line);

  // Each interior row is reached by the line end before it; a cursor-forward brings it to
  // the left edge.
  const std::string indent = left > 1 ? "\x1B[" + std::to_string(left - 1) + "C" : std::string();
  for (int row = top + 1; row < bottom; ++row) {
    line = indent;
    line.push_back(static_cast<char>(box.vertical));
    line.append(inner, ' ');
    line.push_back(static_cast<char>(box.vertical));
    console_.SendLine(line);
  }

  console_.PositionCursor(bottom, left);
  line.assign(1, static_cast<char>(box.bottom_left));
  line.append(inner, static_cast<char>(box.horizontal));
  line.push_back(static_cast<char>(box.bottom_right));
  console_.SendLine(line);

  if (shadow != 0) {
    const std::string block(2, static_cast<char>(kShadowCharacter));
    console_.SetColour(kShadowForeground, kShadowBackground);
    for (int row = top + 1; row <= bottom; ++row) {
      console_.PositionCursor(row, right + 1);
      console_.SendText(block);
    }
    // The strip starts two columns in and ends level with the side shadow: for left 10 and right
    // 20, 11 blocks fill columns 12 to 22, below side blocks in 21 and 22.
    console_.PositionCursor(bottom + 1, left + 2);
    console_.SendLine(
        std::string(static_cast<size_t>(std::max(right - left + 1, 0)), block.front()));
    console_.SendText(AnsiReset);
  }
  // The low four bits are the foreground and the rest the background: 0x1E gives 14 on 1.
  console_.SetColour(attribute % 16, attribute / 16);
}

}  // namespace scribble
