/*
 * Turns screen operations into bytes for the caller's emulation and keeps the sysop's screen in
 * step. Colour, cursor and clear requests end in SendText, which feeds the kit, then the emulator,
 * then asks the session for a status refresh. Colour changes and plain-text cursor moves are
 * worked out from the emulator's state, so bytes sent to one side alone, by SendToCaller or
 * ShowLocal, must not leave the two screens apart. Setup comes before the first output, since the
 * emulation it stores picks the branches.
 */
#include "console/console_output.h"

#include <algorithm>

#include "console/console_texts.h"

namespace scribble {

Console::Console(SerialKit& kit, TextScreen& screen, LocalDisplay& display)
    : kit_(kit), screen_(screen), display_(display), emulator_(screen) {}

void Console::Setup(int emulation, int window_rows, int avatar_local) {
  ConsoleState& state = emulator_.State();
  state.Emulation = emulation;
  state.AvatarLocal = avatar_local != 0;
  emulator_.ResetEmulator(window_rows);
}

// Changes the record only: no bytes go out, and the next ColourCode compares against this value.
void Console::SetAttribute(int attribute) {
  emulator_.State().Attribute = attribute;
}

void Console::SendText(std::string_view text) {
  SendTextNoStatus(text);
  UpdateStatus(StatusRefresh::TimeField);
}

// The status code needs this form because SendText would enter UpdateStatus again. The emulator
// gets the translated bytes too: its own form feed sets Attribute 3, while ESC [ 2J keeps the
// colour.
void Console::SendTextNoStatus(std::string_view text) {
  const std::string_view bytes = CallerBytes(text);
  kit_.SendText(bytes);
  ShowLocal(bytes);
}

std::string_view Console::CallerBytes(std::string_view text) {
  if (Emulation() != 1 || text.find('\x0C') == std::string_view::npos)
    return text;
  translated_.clear();
  for (const char byte : text) {
    if (byte == '\x0C')
      translated_.append(AnsiFormFeed);
    else
      translated_.push_back(byte);
  }
  // This view points into translated_ and holds only until the next translation.
  return translated_;
}

void Console::SendLine(std::string_view text) {
  line_.assign(text);
  line_.append(CrLf);
  SendText(line_);
}

void Console::NewLines(int count) {
  for (int i = 0; i < count; ++i)
    SendText(CrLf);
}

void Console::SendToCaller(std::string_view text) {
  kit_.SendText(text);
}

void Console::BeepCaller() {
  SendToCaller(BellText);
}

void Console::ShowLocal(std::string_view text) {
  emulator_.Emulate(text);
  PlaceLocalCursor(CursorRow() - 1, CursorColumn() - 1);
}

void Console::PlaceLocalCursor(int row, int column) {
  screen_.SetCursor(row + 1, column + 1);
  display_.Refresh();
}

void Console::SetColour(int foreground, int background) {
  SendText(ColourCode(foreground, background));
}

std::string Console::ColourCode(int foreground, int background) const {
  std::string code;
  const int attribute = Attribute();
  if (Emulation() >= 2) {
    const int wanted = background * 16 + foreground;
    if (wanted != attribute) {
      code = {'\x16', '\x01', static_cast<char>(wanted & 0xFF)};
    }
  } else if (Emulation() == 1) {
    const int current_foreground = attribute % 16;
    int current_background = attribute / 16;
    if (foreground != current_foreground) {
      if (current_foreground <= 7 && foreground > 7) {
        code = AnsiBold;
      } else if (current_foreground > 7 && foreground <= 7) {
        // The reset also turns the caller's background black and blink off.
        code = AnsiReset;
        // Forgetting the background makes it go out again below: from 14 on 1 to 7 on 1 the code
        // is reset, ESC [37m, ESC [44m.
        current_background = 0;
      }
      code += AnsiForeground[foreground & 7];
    }
    if (background != current_background) {
      code += AnsiBackground[background & 7];
    }
  }
  return code;
}

std::string Console::CursorCode(int row, int column) const {
  if (Emulation() >= 2)
    return {'\x16', '\x08', static_cast<char>(row), static_cast<char>(column)};
  return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void Console::PositionCursor(int row, int column) {
  if (Emulation() >= 1) {
    SendText(CursorCode(row, column));
  } else {
    // A plain-text caller's cursor moves only down and right: line ends, then blanks.
    NewLines(row - CursorRow());
    // Counted after the line ends, whose CR has brought the cursor back to the left edge.
    const int blanks = column - CursorColumn() + 1;
    if (blanks > 0)
      SendText(std::string(blanks, ' '));
  }
}

void Console::ClearScreen() {
  // The ANSI clear leaves the emulator's Attribute at 7, the form feed at 3.
  SendText(Emulation() == 1 ? AnsiClearScreen : FormFeedText);
  UpdateStatus(StatusRefresh::TimeField);
  UpdateStatus(StatusRefresh::AllRows);
}

std::string Console::CentreText(std::string_view text) const {
  // A text of 20 characters gives column 30; the ANSI branch moves 29 forward, which lands there
  // only from column 1.
  const int column = (80 - static_cast<int>(text.size())) / 2;
  std::string centred;
  if (Emulation() >= 2) {
    // Texts of 79 characters and more start in column 1; a column of 0 or below is no
    // place on the caller's screen.
    centred = {'\x16', '\x08', static_cast<char>(CursorRow()),
               static_cast<char>(std::max(column, 1))};
  } else if (Emulation() == 1) {
    // Never a negative count: ESC [ -1 C would show as text.
    centred = "\x1B[" + std::to_string(std::max(column - 1, 0)) + "C";
  } else {
    centred = "\r" + std::string(std::max(column, 0), ' ');
  }
  centred += text;
  return centred;
}

int Console::CharCodeAt(std::string_view text, int position) {
  if (position < 1 || static_cast<size_t>(position) > text.size())
    return -1;
  // Unsigned, so that byte 0xFF gives 255 and cannot pass for the -1 above.
  return static_cast<uint8_t>(text[position - 1]);
}

void Console::SendBackspaces(int count) {
  for (int i = 0; i < count; ++i)
    SendText(RuboutText);
}

void Console::UpdateStatus(StatusRefresh refresh) {
  if (session_ != nullptr)
    session_->UpdateStatus(refresh);
}

}  // namespace scribble
