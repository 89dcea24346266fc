#include "console/screen_emulator.h"

#include <algorithm>
#include <cstring>

namespace scribble {
namespace {

using Action = EmulatorAction;
using State = EmulatorState;

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kMusicEnd = 0x0E;
constexpr uint8_t kEscape = 0x1B;

// One row of a state's table: the bytes first..last take `action`, and the emulator goes on in
// `next` (the AVATAR layer and an abandoned sequence may move it on from there). A state's
// rows are read in order and the first that holds a byte is its row, so each table ends with
// the row for any other byte.
struct Transition {
  uint8_t first;
  uint8_t last;
  Action action;
  State next;
};

constexpr Transition kGroundTransitions[] = {
    {kAvatarLeadIn, kAvatarLeadIn, Action::Avatar, State::Ground},
    {kAvatarRepeat, kAvatarRepeat, Action::Avatar, State::Ground},
    {kFormFeed, kFormFeed, Action::FormFeed, State::Ground},
    {kEscape, kEscape, Action::Escape, State::Escape},
    {kCarriageReturn, kCarriageReturn, Action::CarriageReturn, State::Ground},
    {kLineFeed, kLineFeed, Action::LineFeed, State::Ground},
    {kBackspace, kBackspace, Action::Backspace, State::Ground},
    {kTab, kTab, Action::Tab, State::Ground},
    {0x00, 0xFF, Action::Print, State::Ground},
};

constexpr Transition kEscapeTransitions[] = {
    {'[', '[', Action::StartParameters, State::Parameters},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

// The final bytes of ESC [ sequences, each with its command.
constexpr Transition kParametersTransitions[] = {
    {'0', '9', Action::Digit, State::Parameters},
    {';', ';', Action::StoreParameter, State::Parameters},
    {'M', 'M', Action::Swallow, State::MusicStart},
    {'H', 'H', Action::CursorPosition, State::Ground},
    {'f', 'f', Action::CursorPosition, State::Ground},
    {'A', 'A', Action::CursorUp, State::Ground},
    {'B', 'B', Action::CursorDown, State::Ground},
    {'C', 'C', Action::CursorForward, State::Ground},
    {'D', 'D', Action::CursorBack, State::Ground},
    {'s', 's', Action::SavePosition, State::Ground},
    {'u', 'u', Action::RestorePosition, State::Ground},
    {'J', 'J', Action::ClearWindow, State::Ground},
    {'K', 'K', Action::BlankToEndOfLine, State::Ground},
    {'m', 'm', Action::SelectGraphicRendition, State::Ground},
    {'n', 'n', Action::PositionReport, State::Ground},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

constexpr Transition kMusicStartTransitions[] = {
    {'F', 'F', Action::Swallow, State::Music},
    {0x00, 0xFF, Action::AsGround, State::Ground},
};

// A music string is dropped whole: nothing is played or shown.
constexpr Transition kMusicTransitions[] = {
    {kMusicEnd, kMusicEnd, Action::Swallow, State::Ground},
    {kEscape, kEscape, Action::AsGround, State::Ground},
    {0x00, 0xFF, Action::Swallow, State::Music},
};

constexpr Transition kAvatarCodeTransitions[] = {
    {0x00, 0xFF, Action::AvatarCode, State::AvatarCode},
};

constexpr Transition kAvatarArgumentsTransitions[] = {
    {0x00, 0xFF, Action::AvatarArgument, State::AvatarArguments},
};

// A state's table spread out to one step for each byte, so that a byte costs one look-up.
struct Step {
  Action action = Action::Print;
  State next = State::Ground;
};
using StateSteps = std::array<Step, 256>;

template <size_t N>
constexpr StateSteps Spread(const Transition (&rows)[N]) {
  StateSteps steps{};
  std::array<bool, 256> taken{};
  for (const Transition& row : rows) {
    for (int code = row.first; code <= row.last; ++code) {
      if (!taken[code]) {
        steps[code] = {row.action, row.next};
        taken[code] = true;
      }
    }
  }
  return steps;
}

// Indexed by EmulatorState.
constexpr std::array<StateSteps, 7> kStateSteps = {
    Spread(kGroundTransitions),          Spread(kEscapeTransitions), Spread(kParametersTransitions),
    Spread(kMusicStartTransitions),      Spread(kMusicTransitions),  Spread(kAvatarCodeTransitions),
    Spread(kAvatarArgumentsTransitions),
};
static_assert(static_cast<size_t>(State::AvatarArguments) + 1 == kStateSteps.size());

constexpr const StateSteps& StepsOf(State state) {
  return kStateSteps[static_cast<size_t>(state)];
}
constexpr const StateSteps& kGround = StepsOf(State::Ground);
constexpr const StateSteps& kParameters = StepsOf(State::Parameters);

// For the runs the fast path takes in one go: the bytes whose step in `steps` is `action`,
// one byte to a flag.
constexpr std::array<bool, 256> BytesThat(const StateSteps& steps, Action action) {
  std::array<bool, 256> flags{};
  for (size_t code = 0; code < flags.size(); ++code)
    flags[code] = steps[code].action == action;
  return flags;
}
constexpr std::array<bool, 256> kPrinted = BytesThat(kGround, Action::Print);
constexpr std::array<bool, 256> kDigits = BytesThat(kParameters, Action::Digit);
constexpr std::array<bool, 256> kSeparators = BytesThat(kParameters, Action::StoreParameter);
constexpr std::array<bool, 256> kColourFinals =
    BytesThat(kParameters, Action::SelectGraphicRendition);
constexpr std::array<bool, 256> kStartsSequence = BytesThat(kGround, Action::Escape);
constexpr std::array<bool, 256> kOpensParameters =
    BytesThat(StepsOf(State::Escape), Action::StartParameters);

// The final commands that store the parameter being read before they act.
constexpr bool StoresParameterFirst(Action action) {
  return action == Action::CursorPosition || action == Action::CursorUp ||
         action == Action::CursorDown || action == Action::CursorForward ||
         action == Action::CursorBack;
}

// What each colour parameter does to the attribute, 7 apart: the attribute becomes
// (attribute AND keep) OR set OR (ColourMap[colour] * multiplier). 0 resets to grey on black,
// 1 brightens, 5 blinks, 30-37 set the foreground and 40-47 the background; the rest change
// nothing.
struct SgrEffect {
  uint8_t keep = 0xFF;
  uint8_t set = 0;
  uint8_t colour = 0;
  uint8_t multiplier = 0;
};

constexpr std::array<SgrEffect, 48> kSgrEffects = [] {
  std::array<SgrEffect, 48> effects{};
  effects[0] = {0x00, 0x07, 0, 0};
  effects[1] = {0xFF, 0x08, 0, 0};
  effects[5] = {0xFF, 0x80, 0, 0};
  for (uint8_t i = 0; i < 8; ++i) {
    effects[30 + i] = {0xF8, 0, i, 1};
    effects[40 + i] = {0x8F, 0, i, 16};
  }
  return effects;
}();

// One parameter of the "m" command applied to an attribute.
inline int ApplyColour(int attribute, int parameter, const std::array<int16_t, 8>& colour_map) {
  if (parameter == 7)  // foreground and background exchanged, bright and blink kept
    return (attribute & 0x88) | ((attribute & 0x07) * 16) | ((attribute & 0x70) / 16);
  if (parameter >= static_cast<int>(kSgrEffects.size()))
    return attribute;
  const SgrEffect& e = kSgrEffects[parameter];
  return (attribute & e.keep) | e.set | (colour_map[e.colour] * e.multiplier);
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
  const ConsoleState& s = state_;
  if (s.WindowLeft != 1 || s.WindowRight != TextScreen::kColumns) {
    ScrollArea(0, s.WindowTop, s.WindowLeft, s.WindowBottom, s.WindowRight, 1, s.Attribute);
    return;
  }
  // Rows of the full width lie end to end: one move for the whole window.
  uint8_t* top = screen_.Cells() + TextScreen::Offset(s.WindowTop, 1);
  const int moved_rows = s.WindowBottom - s.WindowTop;
  std::memmove(top, top + TextScreen::kRowBytes, moved_rows * TextScreen::kRowBytes);
  // The new bottom row: four blank cells to a word.
  const uint64_t blanks = 0x0001000100010001ull * (' ' | (static_cast<uint8_t>(s.Attribute) << 8));
  uint8_t* row = top + moved_rows * TextScreen::kRowBytes;
  for (int at = 0; at < TextScreen::kRowBytes; at += sizeof blanks)
    std::memcpy(row + at, &blanks, sizeof blanks);
  screen_.MarkRowsDirty(s.WindowTop, s.WindowBottom);
  work_ += static_cast<uint64_t>(moved_rows + 1) * TextScreen::kColumns;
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
  const Step& step = StepsOf(state_.State)[code];
  state_.State = step.next;
  Act(step.action, code);
}

void ScreenEmulator::Act(EmulatorAction action, uint8_t code) {
  switch (action) {
    case Action::Print:
      PutCharacter(code);
      break;
    case Action::Avatar:
      StartAvatar(code);
      break;
    case Action::FormFeed:
      state_.Attribute = 3;
      ClearWindow();
      break;
    case Action::Escape:
      state_.AvatarNeed = 0;
      break;
    case Action::CarriageReturn:
      state_.CursorColumn = state_.WindowLeft;
      UpdateCellOffset();
      break;
    case Action::LineFeed:
      LineFeed();
      break;
    case Action::Backspace:
      Backspace();
      break;
    case Action::Tab:
      state_.CursorColumn = std::min<int>((state_.CursorColumn / 8) * 8 + 8, state_.WindowRight);
      UpdateCellOffset();
      break;
    case Action::StartParameters:
      StartParameters();
      break;
    case Action::AsGround:
      OnGround(code);
      break;
    case Action::Digit:
      // A parameter already at 199 abandons the sequence, and the digit is shown.
      if (state_.NumberSoFar < 199) {
        state_.NumberSoFar = state_.NumberSoFar * 10 + (code - '0');
        state_.DigitSeen = 1;
      } else {
        OnGround(code);
      }
      break;
    case Action::StoreParameter:
      StoreParameter();
      break;
    case Action::CursorPosition:
    case Action::CursorUp:
    case Action::CursorDown:
    case Action::CursorForward:
    case Action::CursorBack:
    case Action::SavePosition:
    case Action::RestorePosition:
    case Action::ClearWindow:
    case Action::BlankToEndOfLine:
    case Action::SelectGraphicRendition:
    case Action::PositionReport:
      FinalCommand(action);
      break;
    case Action::Swallow:
      break;
    case Action::AvatarCode:
      OnAvatarCode(code);
      break;
    case Action::AvatarArgument:
      OnAvatarArgument(code);
      break;
  }
}

void ScreenEmulator::OnGround(uint8_t code) {
  state_.State = EmulatorState::Ground;
  EmulateByte(code);
}

// Runs of plain text, the parameters of ESC [ sequences and the colour changes of ANSI art
// taken several bytes at a step, each as the state tables take it byte by byte.
void ScreenEmulator::Emulate(std::string_view bytes) {
  const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_.State == EmulatorState::Ground) {
      if (kPrinted[*next] && state_.InsertMode != 1) {
        next = PutText(next, end);
        continue;
      }
      if (kStartsSequence[*next] && end - next >= 2 && kOpensParameters[next[1]]) {
        state_.AvatarNeed = 0;
        const uint8_t* const after = ColourChange(next + 2, end);
        if (after != nullptr) {
          next = after;
        } else {
          StartParameters();
          next += 2;
        }
        continue;
      }
    } else if (state_.State == EmulatorState::Parameters) {
      next = ReadParameters(next, end);
      if (next == end)
        break;
    }
    EmulateByte(*next++);
  }
}

// The colour changes that fill ANSI art, read in one pass: after ESC [, parameters of one or
// two digits (which the parameter rows store as they are) and "m", all in this text. The
// attribute changes as the "m" command would change it; anything else returns nullptr and is
// read by the parameter rows from the "[" on.
inline const uint8_t* ScreenEmulator::ColourChange(const uint8_t* next, const uint8_t* end) {
  int attribute = state_.Attribute;
  if (next != end && kColourFinals[*next]) {
    state_.Attribute = 7;
    state_.State = EmulatorState::Ground;
    return next + 1;
  }
  for (int count = 1; count <= 10; ++count) {
    // A parameter and the byte after it; one or two digits, chosen without a branch.
    if (end - next < 2 || !kDigits[next[0]])
      return nullptr;
    const unsigned first = next[0] - static_cast<unsigned>('0');
    const unsigned second = next[1] - static_cast<unsigned>('0');
    const unsigned two_digits = kDigits[next[1]] ? 1 : 0;
    const unsigned value = first + two_digits * (first * 9 + second);
    next += 1 + two_digits;
    attribute = ApplyColour(attribute, static_cast<int>(value), state_.ColourMap);
    if (next == end)
      return nullptr;
    if (kColourFinals[*next]) {
      state_.Attribute = static_cast<int16_t>(attribute);
      state_.State = EmulatorState::Ground;
      return next + 1;
    }
    if (!kSeparators[*next++])
      return nullptr;
  }
  return nullptr;
}

// The Parameters rows for digits and ";" over a run of bytes, up to the first byte that is
// neither (or a digit that would abandon the sequence), which is left for EmulateByte.
const uint8_t* ScreenEmulator::ReadParameters(const uint8_t* next, const uint8_t* end) {
  ConsoleState& s = state_;
  int number = s.NumberSoFar;
  int digit_seen = s.DigitSeen;
  int count = s.ParamCount;
  for (; next != end; ++next) {
    const Action action = kParameters[*next].action;
    if (action == Action::Digit) {
      if (number >= 199)
        break;
      number = number * 10 + (*next - '0');
      digit_seen = 1;
    } else if (action == Action::StoreParameter) {
      if (count < 10 && digit_seen == 1) {  // as StoreParameter
        s.Params[count++] = static_cast<int16_t>(number);
        number = 0;
        digit_seen = 0;
      }
    } else {
      break;
    }
  }
  s.NumberSoFar = static_cast<int16_t>(number);
  s.DigitSeen = static_cast<int16_t>(digit_seen);
  s.ParamCount = static_cast<int16_t>(count);
  return next;
}

// Plain text in the ground state, straight into the cells up to the window's right edge.
inline const uint8_t* ScreenEmulator::PutText(const uint8_t* next, const uint8_t* end) {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  const auto attribute = static_cast<uint8_t>(state_.Attribute);
  const uint8_t* const row_end =
      next + std::min<ptrdiff_t>(state_.WindowRight - state_.CursorColumn + 1, end - next);
  const uint8_t* const first = next;
  while (next != row_end && kPrinted[*next]) {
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
  return next;
}

void ScreenEmulator::Backspace() {
  if (state_.CursorColumn > state_.WindowLeft) {
    --state_.CursorColumn;
    UpdateCellOffset();
    uint8_t* cell = screen_.Cells() + state_.CellOffset;
    cell[0] = ' ';
    cell[1] = static_cast<uint8_t>(state_.Attribute);
    screen_.MarkRowDirty(state_.CursorRow);
  }
}

void ScreenEmulator::StartParameters() {
  static constexpr std::array<int16_t, 11> kOnes = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  state_.Params = kOnes;
  state_.ParamCount = 0;
  state_.NumberSoFar = 0;
  state_.DigitSeen = 0;
  state_.State = EmulatorState::Parameters;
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

void ScreenEmulator::FinalCommand(EmulatorAction command) {
  ConsoleState& s = state_;
  if (StoresParameterFirst(command))
    StoreParameter();
  const int n = s.Params[0] == 0 ? 1 : s.Params[0];
  switch (command) {
    case Action::CursorPosition: {
      const int m = s.Params[1] == 0 ? 1 : s.Params[1];
      s.CursorRow = std::min<int>(n + s.WindowTop - 1, s.WindowBottom);
      s.CursorColumn = std::min<int>(m + s.WindowLeft - 1, s.WindowRight);
      break;
    }
    case Action::CursorUp:
      s.CursorRow = std::max<int>(s.CursorRow - n, s.WindowTop);
      break;
    case Action::CursorDown:
      s.CursorRow = std::min<int>(s.CursorRow + n, s.WindowBottom);
      break;
    case Action::CursorForward:
      s.CursorColumn = std::min<int>(s.CursorColumn + n, s.WindowRight);
      break;
    case Action::CursorBack:
      s.CursorColumn = std::max<int>(s.CursorColumn - n, s.WindowLeft);
      break;
    case Action::SavePosition:
      s.SavedColumn = s.CursorColumn;
      s.SavedRow = s.CursorRow;
      break;
    case Action::RestorePosition:
      s.CursorColumn = s.SavedColumn;
      s.CursorRow = s.SavedRow;
      break;
    case Action::ClearWindow:
      ClearWindow();
      break;
    case Action::BlankToEndOfLine:
      BlankToEndOfLine();
      break;
    case Action::SelectGraphicRendition:
      SelectGraphicRendition();
      return;
    default:  // the position report is never answered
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
  int attribute = s.Attribute;
  for (int i = 0; i < s.ParamCount; ++i)
    attribute = ApplyColour(attribute, s.Params[i], s.ColourMap);
  s.Attribute = static_cast<int16_t>(attribute);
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
