#include <algorithm>
#include <string>

#include "console/console_texts.h"
#include "platform/text.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// Caller terminals have 24 or 25 rows; the door's window may have 25 when the status rows are
// off. The menu keeps above the 24th.
constexpr int kCallerRows = 24;

// Every column the box sends stays within the screen.
static_assert((80 - kMaxMenuItemWidth) / 2 - 3 >= 1);
static_assert((80 - kMaxMenuItemWidth) / 2 + kMaxMenuItemWidth + 4 + 2 <= 79);

// Item i (1-based) as the menu shows it.
std::string_view MenuItemText(std::span<const std::string> items, int i) {
  return std::string_view(items[i - 1]).substr(0, kMaxMenuItemWidth);
}

// The box (count + 4 rows) and its shadow row lie on or above the last row that may end in a
// line end without scrolling the window or the caller's screen: a box that would reach below
// it starts higher up, and items that fit nowhere are left out.
MenuLayout LayOutMenu(const Console& console, std::span<const std::string> items, int count,
                      int top_row, int shadow) {
  const int last_row = std::min<int>(console.State().WindowBottom, kCallerRows) - 1;
  const int frame_rows = 3 + (shadow != 0 ? 1 : 0);
  MenuLayout layout;
  layout.top = std::max(1, std::min(top_row, last_row - frame_rows - count));
  layout.shown = std::clamp(last_row - frame_rows - layout.top, 0, count);
  for (int i = 1; i <= layout.shown; ++i)
    layout.width = std::max(layout.width, static_cast<int>(MenuItemText(items, i).size()));
  layout.centre = (80 - layout.width) / 2;
  return layout;
}

// Moves the "> <" markers from one item to another (0: from none).
void MoveMarkers(Console& console, const MenuLayout& layout, int from, int to) {
  if (from == to)
    return;
  console.PositionCursor(layout.top + from + 1, layout.centre - 1);
  console.SendText(" ");
  console.PositionCursor(layout.top + from + 1, layout.centre + layout.width + 2);
  console.SendText(" ");
  console.PositionCursor(layout.top + to + 1, layout.centre - 1);
  console.SendText(">");
  console.PositionCursor(layout.top + to + 1, layout.centre + layout.width + 2);
  // The cursor rests on the "<".
  console.SendText("<\x1B[D");
}

// The item a key moves the markers to, from `marked`, among `shown`.
int MarkedAfterKey(const std::string& key, int marked, int shown) {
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
  return marked;
}

// The item a typed character takes, when one starts with it. The first character is compared
// as stored: digits pick the wall list's items, and an item that starts with a lower-case
// letter is taken only with Enter.
int ItemStartingWith(const std::string& key, std::span<const std::string> items, int shown) {
  if (key.size() != 1)
    return 0;
  for (int i = 1; i <= shown; ++i) {
    if (!items[i - 1].empty() && items[i - 1].front() == key.front())
      return i;
  }
  return 0;
}

}  // namespace

int Widgets::LightbarMenu(std::string_view title, std::span<const std::string> items, int count,
                          int normal_colour, int letter_colour, int back_colour, int top_row,
                          int box_style, int shadow) {
  const int attribute = console_.Attribute();
  count = std::clamp(count, 0, static_cast<int>(items.size()));
  const MenuLayout layout = LayOutMenu(console_, items, count, top_row, shadow);
  DrawMenu(title, items, layout, MenuColours{normal_colour, letter_colour, back_colour}, box_style,
           shadow);

  int marked = 1;
  MoveMarkers(console_, layout, 0, marked);
  for (;;) {
    input_.WaitForKey();
    const std::string key = UpperAscii(ReadTranslatedKey());
    const int previous = marked;
    marked = MarkedAfterKey(key, marked, layout.shown);
    MoveMarkers(console_, layout, previous, marked);
    // An item taken by its first character is taken at once, the markers left where they are.
    if (const int typed = ItemStartingWith(key, items, layout.shown); typed != 0) {
      marked = typed;
      break;
    }
    if (key == "\r")
      break;
  }
  console_.SetColour(attribute % 16, attribute / 16);
  return marked;
}

void Widgets::DrawMenu(std::string_view title, std::span<const std::string> items,
                       const MenuLayout& layout, const MenuColours& colours, int box_style,
                       int shadow) {
  const int top = layout.top;
  const int centre = layout.centre;
  const std::string blank_row(static_cast<size_t>(layout.width + 6), ' ');
  console_.SetColour(colours.normal, colours.back);
  DrawFramedBox(centre - 3, top, centre + layout.width + 4, top + layout.shown + 3, box_style,
                shadow);
  // The title overwrites the top border from the frame's third column; it never reaches the
  // last column, where the local screen would wrap.
  console_.PositionCursor(top, centre - 1);
  console_.SendText(title.substr(0, static_cast<size_t>(80 - (centre - 1))));
  console_.PositionCursor(top + 1, centre - 2);
  console_.SendText(blank_row);
  for (int i = 1; i <= layout.shown; ++i) {
    const std::string_view text = MenuItemText(items, i);
    console_.PositionCursor(top + i + 1, centre - 2);
    console_.SendText("   ");
    console_.SetColour(colours.letter, colours.back);
    console_.SendText(text.substr(0, 1));
    console_.SetColour(colours.normal, colours.back);
    std::string rest(text.substr(std::min<size_t>(1, text.size())));
    rest.append(static_cast<size_t>(layout.width) + 3 - text.size(), ' ');
    console_.SendText(rest);
  }
  console_.PositionCursor(top + layout.shown + 2, centre - 2);
  console_.SendText(blank_row);
}

}  // namespace scribble
