#include <algorithm>
#include <string>
#include <vector>

#include "console/console_texts.h"
#include "platform/split_text.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

constexpr int kMaxChoices = 10;

// Column of the highlight's "[" for choice k: the bar's first drawing puts choice k at
// c0 + sum of (len + 5) before it, the highlight sits 4 - len_1 columns further right. Never
// left of column 1.
int HighlightColumn(int start_column, const std::vector<std::string>& choices, int k) {
  int column = start_column + 5 - static_cast<int>(choices.empty() ? 0 : choices[0].size());
  for (int i = 1; i < k && i <= static_cast<int>(choices.size()); ++i)
    column += static_cast<int>(choices[i - 1].size()) + 5;
  return std::max(column, 1);
}

}  // namespace

void Widgets::MoveAlongRow(int column) {
  if (console_.Emulation() == 0) {
    console_.PositionCursor(console_.CursorRow(), column);
    return;
  }
  // The caller's row is not always the local one (the caller's screen has more rows than the
  // door's window, so they part once a listing has scrolled): stay on whatever row the
  // caller's cursor is on, and go to the column from its start.
  std::string move = "\r";
  if (column > 1)
    move += "\x1B[" + std::to_string(column - 1) + "C";
  console_.SendText(move);
}

int Widgets::ChoiceBar(std::string_view choices, int default_choice) {
  std::string unused;
  return ChoiceBar(choices, default_choice, ChoiceBarExtras{}, unused);
}

int Widgets::ChoiceBar(std::string_view choices, int default_choice, const ChoiceBarExtras& extras,
                       std::string& left_by) {
  const std::string_view leave_keys = extras.leave_keys;
  const bool escape_leaves = leave_keys.find(KeyEscape) != std::string_view::npos;
  const int entry_attribute = console_.Attribute();
  std::vector<std::string> table;
  int count = kMaxChoices;
  SplitText(choices, table, count, ';');
  // An empty choices text still has its one (empty) choice to confirm.
  const int last = std::max(count, 1);
  auto choice = [&](int k) -> std::string_view {
    return k <= count ? std::string_view(table[k - 1]) : std::string_view();
  };

  int selected = default_choice >= 1 && default_choice <= last ? default_choice : 1;
  int previous = 0;
  const int start_column = console_.CursorColumn();
  int column = start_column;

  for (int i = 1; i <= count; ++i) {
    console_.SetColour(7, 1);
    console_.SendText("  " + table[i - 1] + "  ");
    console_.SetColour(7, 0);
    console_.SendText(" ");
  }
  if (!extras.after.empty()) {
    console_.SetColour(entry_attribute % 16, (entry_attribute / 16) % 8);
    console_.SendText(extras.after);
  }
  console_.SetColour(15, 1);

  for (;;) {
    if (previous != selected) {
      if (previous != 0) {
        MoveAlongRow(column);
        // The grey is sent in full. An ANSI caller's bold is still on from the highlight and
        // only a reset turns it off, so a bright attribute is taken as current; a plain-text
        // caller gets no colour codes, and the local screen keeps its colour.
        if (console_.Emulation() == 1)
          console_.SetAttribute(0x0F);
        else if (console_.Emulation() >= 2)
          console_.SetAttribute(0);
        console_.SetColour(7, 1);
        console_.SendText(" " + std::string(choice(previous)) + " ");
      }
      column = HighlightColumn(start_column, table, selected);
      MoveAlongRow(column);
      console_.SetColour(14, 1);
      console_.SendText("[");
      console_.SetColour(15, 1);
      console_.SendText(choice(selected));
      console_.SetColour(14, 1);
      console_.SendText("]");
      previous = selected;
    }

    std::string key;
    do {
      input_.WaitForKey();
      key = ReadKeyText(escape_leaves);
    } while (key.empty());

    if (key.size() == 1 && leave_keys.find(key.front()) != std::string_view::npos) {
      left_by = key;
      return 0;
    }
    if (key == KeyRight || key == "6" || key == " " || key == KeyDown) {
      selected = selected + 1 > last ? 1 : selected + 1;
    } else if (key == KeyLeft || key == "4" || key == KeyUp) {
      selected = selected - 1 < 1 ? last : selected - 1;
    } else if (key == KeyHome || key == "7") {
      selected = 1;
    } else if (key == KeyEnd || key == "1") {
      selected = last;
    } else if (key == "\r") {
      return selected;
    }
  }
}

}  // namespace scribble
