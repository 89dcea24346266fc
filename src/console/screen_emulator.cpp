#include "console/screen_emulator.h"

#include <algorithm>
#include <cstring>

namespace scribble {
namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kMusicEnd = 0x0E;
constexpr uint8_t kAvatarLeadIn = 0x16;
constexpr uint8_t kAvatarRepeat = 0x19;
constexpr uint8_t kEscape = 0x1B;

// The bytes the ground state acts on; every other byte is put on the screen as its glyph.
constexpr std::array<bool, 256> kGroundActs = [] {
  std::array<bool, 256> acts{};
  for (uint8_t code : {kAvatarLeadIn, kAvatarRepeat, kFormFeed, kEscape, kCarriageReturn, kLineFeed,
                       kBackspace, kTab}) {
    acts[code] = true;
  }
  return acts;
}();

bool IsFinal(uint8_t code) {
  switch (code) {
    case 'H':
    case 'f':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 's':
    case 'u':
    case 'J':
    case 'K':
    case 'm':
    case 'n':
      return true;
    default:
      return false;
  }
}

}  // namespace

ScreenEmulator::ScreenEmulator(TextScreen& screen) : screen_(screen) {
  UpdateCellOffset();
}

void ScreenEmulator::ResetEmulator(int window_rows) {
  state_.Attribute = 7;
  state_.State = EmulatorState::Ground;
  state_.ColourMap = {0, 4, 2, 6, 1, 5, 3, 7};
  SetWindow(1, 1, TextScreen::kColumns, window_rows);
}

void ScreenEmulator::SetWindow(int left, int top, int right, int bottom) {
  state_.PageOffset = 0;
  state_.RowBytes = TextScreen::kRowBytes;
  state_.WindowLeft = 1;
  state_.WindowTop = 1;
  state_.WindowRight = TextScreen::kColumns;
  state_.WindowBottom = TextScreen::kRows;
  // The lower bounds are checked too: a window that starts at row or column 0 would write
  // before the first cell.
  if (left >= 1 && top >= 1 && left <= right && top <= bottom && right <= TextScreen::kColumns &&
      bottom <= TextScreen::kRows) {
    state_.WindowLeft = left;
    state_.WindowTop = top;
    state_.WindowRight = right;
    state_.WindowBottom = bottom;
  }
  state_.CursorRow = state_.SavedRow = state_.WindowTop;
  state_.CursorColumn = state_.SavedColumn = state_.WindowLeft;
  UpdateCellOffset();
}

void ScreenEmulator::UpdateCellOffset() {
  state_.CellOffset =
      (state_.CursorRow - 1) * state_.RowBytes + (state_.CursorColumn - 1) * 2 + state_.PageOffset;
}

void ScreenEmulator::ClampToWindow(int& column, int& row) const {
  column = std::max<int>(std::min<int>(column, state_.WindowRight), state_.WindowLeft);
  row = std::max<int>(std::min<int>(row, state_.WindowBottom), state_.WindowTop);
}

void ScreenEmulator::ClearWindow() {
  ScrollArea(0, state_.WindowTop, state_.WindowLeft, state_.WindowBottom, state_.WindowRight, 0,
             state_.Attribute);
  state_.CursorRow = state_.WindowTop;
  state_.CursorColumn = state_.WindowLeft;
  UpdateCellOffset();
}

void ScreenEmulator::ScrollWindowUp() {
  ScrollArea(0, state_.WindowTop, state_.WindowLeft, state_.WindowBottom, state_.WindowRight, 1,
             state_.Attribute);
}

void ScreenEmulator::ScrollArea(int direction, int top, int left, int bottom, int right, int lines,
                                int attribute) {
  // Clipped to the window, so that no caller can reach the status rows; a rectangle upside
  // down after clipping changes nothing (TextScreen's rule).
  top = std::max<int>(top, state_.WindowTop);
  left = std::max<int>(left, state_.WindowLeft);
  bottom = std::min<int>(bottom, state_.WindowBottom);
  right = std::min<int>(right, state_.WindowRight);
  if (top > bottom || left > right)
    return;
  // A count of 0 blanks; so does one of at least the height.
  if (lines == 0)
    lines = state_.WindowBottom;
  work_ += static_cast<uint64_t>(bottom - top + 1) * (right - left + 1);
  const auto fill = static_cast<uint8_t>(attribute);
  if (direction == 1) {
    screen_.ScrollDown(top, left, bottom, right, lines, fill);
  } else {
    screen_.ScrollUp(top, left, bottom, right, lines, fill);
  }
}

void ScreenEmulator::EmulateByte(uint8_t code) {
  switch (state_.State) {
    case EmulatorState::Ground:
      OnGround(code);
      break;
    case EmulatorState::Escape:
      OnEscape(code);
      break;
    case EmulatorState::Parameters:
      OnParameters(code);
      break;
    case EmulatorState::MusicStart:
      OnMusicStart(code);
      break;
    case EmulatorState::Music:
      OnMusic(code);
      break;
    case EmulatorState::AvatarCode:
      OnAvatarCode(code);
      break;
    case EmulatorState::AvatarArguments:
      OnAvatarArgument(code);
      break;
  }
}

void ScreenEmulator::Emulate(std::string_view bytes) {
  const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_.State != EmulatorState::Ground || state_.InsertMode == 1 || kGroundActs[*next]) {
      EmulateByte(*next++);
      continue;
    }
    // A run of plain text: straight into the cells up to the window's right edge.
    uint8_t* cell = screen_.Cells() + state_.CellOffset;
    const auto attribute = static_cast<uint8_t>(state_.Attribute);
    const uint8_t* const row_end =
        next + std::min<ptrdiff_t>(state_.WindowRight - state_.CursorColumn + 1, end - next);
    const uint8_t* const first = next;
    while (next != row_end && !kGroundActs[*next]) {
      cell[0] = *next++;
      cell[1] = attribute;
      cell += 2;
    }
    const auto written = static_cast<int>(next - first);
    screen_.MarkRowDirty(state_.CursorRow);
    state_.CellOffset += written * 2;
    state_.CursorColumn += written;
    if (state_.CursorColumn > state_.WindowRight) {
      state_.CursorColumn = state_.WindowLeft;
      LineFeed();
    }
  }
}

void ScreenEmulator::OnGround(uint8_t code) {
  switch (code) {
    case kAvatarLeadIn:
    case kAvatarRepeat:
      StartAvatar(code);
      break;
    case kFormFeed:
      state_.Attribute = 3;
      ClearWindow();
      break;
    case kEscape:
      state_.AvatarNeed = 0;
      state_.State = EmulatorState::Escape;
      break;
    case kCarriageReturn:
      state_.CursorColumn = state_.WindowLeft;
      UpdateCellOffset();
      break;
    case kLineFeed:
      LineFeed();
      break;
    case kBackspace:
      if (state_.CursorColumn > state_.WindowLeft) {
        --state_.CursorColumn;
        UpdateCellOffset();
        uint8_t* cell = screen_.Cells() + state_.CellOffset;
        cell[0] = ' ';
        cell[1] = static_cast<uint8_t>(state_.Attribute);
        screen_.MarkRowDirty(state_.CursorRow);
      }
      break;
    case kTab:
      state_.CursorColumn = std::min<int>((state_.CursorColumn / 8) * 8 + 8, state_.WindowRight);
      UpdateCellOffset();
      break;
    default:
      PutCharacter(code);
      break;
  }
}

void ScreenEmulator::OnEscape(uint8_t code) {
  if (code == '[') {
    state_.Params.fill(1);
    state_.ParamCount = 0;
    state_.NumberSoFar = 0;
    state_.DigitSeen = 0;
    state_.State = EmulatorState::Parameters;
    return;
  }
  state_.State = EmulatorState::Ground;
  OnGround(code);
}

void ScreenEmulator::OnParameters(uint8_t code) {
  if (code >= '0' && code <= '9') {
    if (state_.NumberSoFar < 199) {
      state_.NumberSoFar = state_.NumberSoFar * 10 + (code - '0');
      state_.DigitSeen = 1;
      return;
    }
    state_.State = EmulatorState::Ground;
    OnGround(code);
  } else if (code == ';') {
    StoreParameter();
  } else if (code == 'M') {
    state_.State = EmulatorState::MusicStart;
  } else if (IsFinal(code)) {
    state_.State = EmulatorState::Ground;
    FinalCommand(code);
  } else {
    state_.State = EmulatorState::Ground;
    OnGround(code);
  }
}

void ScreenEmulator::OnMusicStart(uint8_t code) {
  if (code == 'F') {
    state_.State = EmulatorState::Music;
    return;
  }
  state_.State = EmulatorState::Ground;
  OnGround(code);
}

void ScreenEmulator::OnMusic(uint8_t code) {
  if (code == kMusicEnd) {
    state_.State = EmulatorState::Ground;
  } else if (code == kEscape) {
    state_.State = EmulatorState::Ground;
    OnGround(code);
  }
}

void ScreenEmulator::PutCharacter(uint8_t code) {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  if (state_.InsertMode == 1) {
    std::memmove(cell + 2, cell, (state_.WindowRight - state_.CursorColumn) * 2);
  }
  cell[0] = code;
  cell[1] = static_cast<uint8_t>(state_.Attribute);
  screen_.MarkRowDirty(state_.CursorRow);
  state_.CellOffset += 2;
  if (++state_.CursorColumn > state_.WindowRight) {
    state_.CursorColumn = state_.WindowLeft;
    LineFeed();
  }
}

void ScreenEmulator::LineFeed() {
  if (++state_.CursorRow > state_.WindowBottom) {
    state_.CursorRow = state_.WindowBottom;
    ScrollWindowUp();
  }
  UpdateCellOffset();
}

void ScreenEmulator::StoreParameter() {
  if (state_.ParamCount < 10 && state_.DigitSeen == 1) {
    state_.Params[state_.ParamCount++] = state_.NumberSoFar;
    state_.NumberSoFar = 0;
    state_.DigitSeen = 0;
  }
}

void ScreenEmulator::FinalCommand(uint8_t final) {
  ConsoleState& s = state_;
  if (final == 'H' || final == 'f' || final == 'A' || final == 'B' || final == 'C' ||
      final == 'D') {
    StoreParameter();
  }
  const int n = s.Params[0] == 0 ? 1 : s.Params[0];
  switch (final) {
    case 'H':
    case 'f': {
      const int m = s.Params[1] == 0 ? 1 : s.Params[1];
      s.CursorRow = std::min<int>(n + s.WindowTop - 1, s.WindowBottom);
      s.CursorColumn = std::min<int>(m + s.WindowLeft - 1, s.WindowRight);
      break;
    }
    case 'A':
      s.CursorRow = std::max<int>(s.CursorRow - n, s.WindowTop);
      break;
    case 'B':
      s.CursorRow = std::min<int>(s.CursorRow + n, s.WindowBottom);
      break;
    case 'C':
      s.CursorColumn = std::min<int>(s.CursorColumn + n, s.WindowRight);
      break;
    case 'D':
      s.CursorColumn = std::max<int>(s.CursorColumn - n, s.WindowLeft);
      break;
    case 's':
      s.SavedColumn = s.CursorColumn;
      s.SavedRow = s.CursorRow;
      break;
    case 'u':
      s.CursorColumn = s.SavedColumn;
      s.CursorRow = s.SavedRow;
      break;
    case 'J':
      ClearWindow();
      break;
    case 'K':
      BlankToEndOfLine();
      break;
    case 'm':
      SelectGraphicRendition();
      break;
    default:  // 'n': the position report is never answered
      break;
  }
  UpdateCellOffset();
}

void ScreenEmulator::SelectGraphicRendition() {
  ConsoleState& s = state_;
  StoreParameter();
  if (s.ParamCount == 0) {
    s.Params[0] = 0;
    s.ParamCount = 1;
  }
  for (int i = 0; i < s.ParamCount; ++i) {
    const int p = s.Params[i];
    if (p == 0) {
      s.Attribute = 7;
    } else if (p == 1) {
      s.Attribute |= 0x08;
    } else if (p == 5) {
      s.Attribute |= 0x80;
    } else if (p == 7) {
      s.Attribute =
          (s.Attribute & 0x88) | ((s.Attribute & 0x07) * 16) | ((s.Attribute & 0x70) / 16);
    } else if (p >= 30 && p <= 37) {
      s.Attribute = (s.Attribute & 0xF8) | s.ColourMap[p - 30];
    } else if (p >= 40 && p <= 47) {
      s.Attribute = (s.Attribute & 0x8F) | (s.ColourMap[p - 40] * 16);
    }
  }
}

void ScreenEmulator::BlankToEndOfLine() {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  const auto attribute = static_cast<uint8_t>(state_.Attribute);
  for (int column = state_.CursorColumn; column <= state_.WindowRight; ++column) {
    cell[0] = ' ';
    cell[1] = attribute;
    cell += 2;
  }
  screen_.MarkRowDirty(state_.CursorRow);
}

}  // namespace scribble
