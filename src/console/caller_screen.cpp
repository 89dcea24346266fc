#include <algorithm>
#include <cstring>
#include <vector>

#include "console/console_output.h"
#include "console/console_texts.h"

namespace scribble {
namespace {

constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kEscape = 0x1B;

// A cell byte as it may be sent again: a control byte the model shows as a glyph would act
// as a command on the caller's terminal, so a blank takes its place.
char Glyph(uint8_t character) {
  return character < 0x20 ? ' ' : static_cast<char>(character);
}

const uint8_t* RowCells(const CallerScreen& saved, int row) {
  return saved.cells.data() + TextScreen::Offset(row, 1);
}

// The rows of a text, counted from its first, that it writes characters on.
std::vector<int> PrintingRows(std::string_view text) {
  std::vector<int> rows;
  int row = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == kEscape) {
      // A colour change or another ESC [ sequence writes nothing.
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() &&
               (static_cast<uint8_t>(text[i]) < 0x40 || static_cast<uint8_t>(text[i]) > 0x7E))
          ++i;
      }
      continue;
    }
    if (byte == '\n') {
      ++row;
    } else if (byte != '\r' && byte != kFormFeed && (rows.empty() || rows.back() != row)) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

CallerScreen Console::SaveCallerScreen() const {
  CallerScreen saved;
  std::memcpy(saved.cells.data(), screen_.Cells(), saved.cells.size());
  saved.cursor_row = CursorRow();
  saved.cursor_column = CursorColumn();
  saved.attribute = Attribute();
  return saved;
}

std::string Console::AttributeCode(int from, int to) const {
  if (from == to || Emulation() == 0)
    return {};
  if (Emulation() >= 2)
    return {'\x16', '\x01', static_cast<char>(to & 0xFF)};
  // ANSI numbers red and blue the other way round.
  static constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  // From a reset, so that bright and blink go off as well as on.
  std::string code = "\x1B[0";
  if ((to & 0x08) != 0)
    code += ";1";
  if ((to & 0x80) != 0)
    code += ";5";
  code += {';', '3', kAnsiDigit[to & 7], ';', '4', kAnsiDigit[(to >> 4) & 7], 'm'};
  return code;
}

void Console::RepaintRow(const CallerScreen& saved, int row) {
  const uint8_t* cells = RowCells(saved, row);
  const int last = State().WindowRight;
  // The blanks that end the row, in one colour, are cleared rather than written.
  const uint8_t trailing_attribute = cells[(last - 1) * 2 + 1];
  int end = last;
  while (end >= 1 && cells[(end - 1) * 2] == ' ' && cells[(end - 1) * 2 + 1] == trailing_attribute)
    --end;
  std::string bytes = CursorCode(row, 1);
  int attribute = Attribute();
  for (int column = 1; column <= end; ++column) {
    // The window's last cell cannot be written without scrolling the model, which wraps
    // at once where the caller's terminal waits for the next character.
    if (row == State().WindowBottom && column == last)
      break;
    const uint8_t cell_attribute = cells[(column - 1) * 2 + 1];
    bytes += AttributeCode(attribute, cell_attribute);
    attribute = cell_attribute;
    bytes.push_back(Glyph(cells[(column - 1) * 2]));
  }
  if (end < last) {
    bytes += AttributeCode(attribute, trailing_attribute);
    bytes += Emulation() >= 2 ? AvatarClearToEndOfLine : AnsiClearToEndOfLine;
  }
  SendText(bytes);
}

void Console::PutBackCallerScreen(const CallerScreen& saved, bool clear_first) {
  if (Emulation() == 0) {
    PutBackPlain(saved);
    return;
  }
  if (clear_first)
    SendText(Emulation() == 1 ? AnsiClearScreen : FormFeedText);
  for (int row = State().WindowTop; row <= State().WindowBottom; ++row) {
    if (std::memcmp(RowCells(saved, row), screen_.Cells() + TextScreen::Offset(row, 1),
                    TextScreen::kRowBytes) != 0)
      RepaintRow(saved, row);
  }
  SendText(AttributeCode(Attribute(), saved.attribute) +
           CursorCode(saved.cursor_row, saved.cursor_column));
}

void Console::PutBackCallerScreen(const CallerScreen& saved, bool clear_first,
                                  std::string_view notice) {
  if (Emulation() == 0) {
    SendText(notice);
    PutBackPlain(saved);
    return;
  }
  PutBackCallerScreen(saved, clear_first);
  SendNotice(notice, true);
}

void Console::PutBackPlain(const CallerScreen& saved) {
  const int top = State().WindowTop;
  int last = saved.cursor_row;
  for (int row = State().WindowBottom; row > last; --row) {
    const uint8_t* cells = RowCells(saved, row);
    bool blank = true;
    for (int column = 1; column <= TextScreen::kColumns && blank; ++column)
      blank = Glyph(cells[(column - 1) * 2]) == ' ';
    if (!blank) {
      last = row;
      break;
    }
  }
  std::string bytes(FormFeedText);
  for (int row = top; row <= last; ++row) {
    const uint8_t* cells = RowCells(saved, row);
    std::string text;
    for (int column = 1; column <= TextScreen::kColumns; ++column)
      text.push_back(Glyph(cells[(column - 1) * 2]));
    if (row == last && row == saved.cursor_row) {
      // The cursor's row, the last that shows anything: up to the cursor, which then stands
      // where it stood.
      text.resize(static_cast<size_t>(std::max(saved.cursor_column - 1, 0)));
      bytes += text;
      break;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    bytes += text;
    // A full row has moved the cursor to the next already.
    if (row < last && text.size() < TextScreen::kColumns)
      bytes += CrLf;
  }
  SendText(bytes);
}

int Console::FindNoticeRow(std::string_view text) const {
  const std::vector<int> printing = PrintingRows(text);
  const int line_ends = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const int top = State().WindowTop;
  const int lowest = std::max(State().WindowBottom - line_ends, top);
  auto blank = [this](int row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const uint8_t character = screen_.CharAt(row, column);
      if ((character != ' ' && character != 0) || (screen_.AttributeAt(row, column) & 0x70) != 0)
        return false;
    }
    return true;
  };
  for (int start = lowest; start >= top; --start) {
    if (std::all_of(printing.begin(), printing.end(), [&](int offset) {
          return start + offset <= State().WindowBottom && blank(start + offset);
        }))
      return start;
  }
  return lowest;
}

void Console::SendNotice(std::string_view text, bool refresh_status) {
  if (Emulation() == 0) {
    if (refresh_status)
      SendText(text);
    else
      SendTextNoStatus(text);
    return;
  }
  const int row = CursorRow();
  const int column = CursorColumn();
  const int attribute = Attribute();
  SendTextNoStatus(CursorCode(FindNoticeRow(text), 1));
  SendTextNoStatus(text);
  const std::string back = AttributeCode(Attribute(), attribute) + CursorCode(row, column);
  if (refresh_status)
    SendText(back);
  else
    SendTextNoStatus(back);
}

void Console::HoldCallerToWindow() {
  const ConsoleState& state = State();
  if (Emulation() == 0 || state.WindowBottom >= TextScreen::kRows)
    return;
  SendToCaller("\x1B[" + std::to_string(state.WindowTop) + ";" +
               std::to_string(state.WindowBottom) + "r");
  caller_held_to_window_ = true;
}

void Console::FreeCallerRows() {
  if (!caller_held_to_window_)
    return;
  SendToCaller(AnsiWholeScreenScrolls);
  caller_held_to_window_ = false;
}

}  // namespace scribble
