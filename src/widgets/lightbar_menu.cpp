#include <algorithm>
#include <string>

#include "console/console_texts.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// Caller terminals have 24 or 25 rows; the door's window may have 25 when the status rows are
// off. The menu keeps above the 24th.
constexpr int kCallerRows = 24;

// Every column the box sends stays within the screen.
static_assert((80 - kMaxMenuItemWidth) / 2 - 3 >= 1);
static_assert((80 - kMaxMenuItemWidth) / 2 + kMaxMenuItemWidth + 4 + 2 <= 79);

void UpperCase(std::string& key) {
  for (char& byte : key) {
    if (byte >= 'a' && byte <= 'z')
      byte = static_cast<char>(byte - 'a' + 'A');
  }
}

}  // namespace

int Widgets::LightbarMenu(std::string_view title, std::span<const std::string> items, int count,
                          int normal_colour, int letter_colour, int back_colour, int top_row,
                          int box_style, int shadow) {
  const int attribute = console_.Attribute();
  count = std::clamp(count, 0, static_cast<int>(items.size()));

  // The last row that may end in a line end without scrolling the window or the caller's
  // screen. The box (count + 4 rows) and its shadow row must lie on or above it: a box that
  // would reach below it starts higher up, and items that fit nowhere are left out.
  const int last_row = std::min<int>(console_.State().WindowBottom, kCallerRows) - 1;
  const int frame_rows = 3 + (shadow != 0 ? 1 : 0);
  const int top = std::max(1, std::min(top_row, last_row - frame_rows - count));
  const int shown = std::clamp(last_row - frame_rows - top, 0, count);

  auto item_text = [&](int i) {
    return std::string_view(items[i - 1]).substr(0, kMaxMenuItemWidth);
  };
  int width = 0;
  for (int i = 1; i <= shown; ++i)
    width = std::max(width, static_cast<int>(item_text(i).size()));
  const int centre = (80 - width) / 2;
  const int bottom = top + shown + 3;
  const std::string blank_row(static_cast<size_t>(width + 6), ' ');

  console_.SetColour(normal_colour, back_colour);
  DrawFramedBox(centre - 3, top, centre + width + 4, bottom, box_style, shadow);
  // The title overwrites the top border from the frame's third column; it never reaches the
  // last column, where the local screen would wrap.
  console_.PositionCursor(top, centre - 1);
  console_.SendText(title.substr(0, static_cast<size_t>(80 - (centre - 1))));
  console_.PositionCursor(top + 1, centre - 2);
  console_.SendText(blank_row);
  for (int i = 1; i <= shown; ++i) {
    const std::string_view text = item_text(i);
    console_.PositionCursor(top + i + 1, centre - 2);
    console_.SendText("   ");
    console_.SetColour(letter_colour, back_colour);
    console_.SendText(text.substr(0, 1));
    console_.SetColour(normal_colour, back_colour);
    std::string rest(text.substr(std::min<size_t>(1, text.size())));
    rest.append(static_cast<size_t>(width) + 3 - text.size(), ' ');
    console_.SendText(rest);
  }
  console_.PositionCursor(top + shown + 2, centre - 2);
  console_.SendText(blank_row);

  int marked = 1;
  int previous = 0;
  auto draw_markers = [&] {
    if (previous == marked)
      return;
    console_.PositionCursor(top + previous + 1, centre - 1);
    console_.SendText(" ");
    console_.PositionCursor(top + previous + 1, centre + width + 2);
    console_.SendText(" ");
    console_.PositionCursor(top + marked + 1, centre - 1);
    console_.SendText(">");
    console_.PositionCursor(top + marked + 1, centre + width + 2);
    // The cursor rests on the "<".
    console_.SendText("<\x1B[D");
    previous = marked;
  };
  draw_markers();

  for (;;) {
    input_.WaitForKey();
    std::string key = ReadTranslatedKey();
    UpperCase(key);
    if (key == KeyUp || key == "8") {
      --marked;
    } else if (key == KeyDown || key == "2") {
      ++marked;
    } else if (key == KeyHome || key == "7") {
      marked = 1;
    } else if (key == KeyEnd || key == "1") {
      marked = shown;
    }
    if (marked < 1)
      marked = shown;
    if (marked > shown)
      marked = 1;
    draw_markers();
    // The first character is compared as stored: digits pick the wall list's items, and an
    // item that starts with a lower-case letter is taken only with Enter.
    if (key.size() == 1) {
      for (int i = 1; i <= shown; ++i) {
        if (!items[i - 1].empty() && items[i - 1].front() == key.front()) {
          marked = i;
          key = "\r";
          break;
        }
      }
    }
    if (key == "\r")
      break;
  }
  console_.SetColour(attribute % 16, attribute / 16);
  return marked;
}

}  // namespace scribble
