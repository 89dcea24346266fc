// The AVATAR layer of the local screen emulator: the commands that follow the lead-in 0x16,
// the repeat character 0x19, and repeat patterns with their nested repeats.
#include <algorithm>
#include <cstring>

#include "console/screen_emulator.h"

namespace scribble {
namespace {

constexpr uint8_t kSetAttribute = 0x01;
constexpr uint8_t kBlinkOn = 0x02;
constexpr uint8_t kCursorUp = 0x03;
constexpr uint8_t kCursorDown = 0x04;
constexpr uint8_t kCursorLeft = 0x05;
constexpr uint8_t kCursorRight = 0x06;
constexpr uint8_t kClearToEndOfLine = 0x07;
constexpr uint8_t kGoTo = 0x08;
constexpr uint8_t kInsertModeOn = 0x09;
constexpr uint8_t kScrollAreaUp = 0x0A;
constexpr uint8_t kScrollAreaDown = 0x0B;
constexpr uint8_t kClearArea = 0x0C;
constexpr uint8_t kFillArea = 0x0D;
constexpr uint8_t kDeleteCharacter = 0x0E;
constexpr uint8_t kRepeatPattern = 0x19;

// The command table: argument bytes of each AVATAR command, -1 for a byte that is none.
constexpr std::array<int, 256> kAvatarArguments = [] {
  std::array<int, 256> arguments{};
  arguments.fill(-1);
  arguments[kSetAttribute] = 1;
  arguments[kBlinkOn] = 0;
  arguments[kCursorUp] = 0;
  arguments[kCursorDown] = 0;
  arguments[kCursorLeft] = 0;
  arguments[kCursorRight] = 0;
  arguments[kClearToEndOfLine] = 0;
  arguments[kGoTo] = 2;
  arguments[kInsertModeOn] = 0;
  arguments[kScrollAreaUp] = 5;
  arguments[kScrollAreaDown] = 5;
  arguments[kClearArea] = 3;
  arguments[kFillArea] = 4;
  arguments[kDeleteCharacter] = 0;
  arguments[kRepeatPattern] = 1;
  return arguments;
}();

}  // namespace

void ScreenEmulator::StartAvatar(uint8_t code) {
  if (state_.AvatarLocal == 0)
    return;
  state_.AvatarByteCount = 0;
  if (code == kAvatarLeadIn) {
    state_.AvatarNeed = -1;
    state_.State = EmulatorState::AvatarCode;
  } else {
    state_.AvatarNeed = 2;
    state_.AvatarCommand = kRepeatCharacter;
    state_.State = EmulatorState::AvatarArguments;
  }
}

void ScreenEmulator::OnAvatarCode(uint8_t code) {
  state_.AvatarNeed = 0;
  const int arguments = kAvatarArguments[code];
  if (arguments < 0) {
    state_.State = EmulatorState::Ground;
    OnGround(code);
    return;
  }
  if (code == kInsertModeOn) {
    state_.InsertMode = 1;
  } else if (code != kRepeatPattern) {
    state_.InsertMode = 0;
  }
  if (arguments == 0) {
    state_.State = EmulatorState::Ground;
    RunAvatarCommand(code);
    return;
  }
  state_.State = EmulatorState::AvatarArguments;
  state_.AvatarNeed = static_cast<int16_t>(arguments);
  state_.AvatarCommand = code;
  state_.AvatarByteCount = 0;
}

void ScreenEmulator::OnAvatarArgument(uint8_t code) {
  state_.AvatarBytes[state_.AvatarByteCount++] = code;
  if (state_.AvatarByteCount >= state_.AvatarNeed) {
    state_.AvatarNeed = 0;
    CompleteAvatarCommand();
  }
}

void ScreenEmulator::RunAvatarCommand(uint8_t code) {
  ConsoleState& s = state_;
  switch (code) {
    case kBlinkOn:
      s.Attribute |= 0x80;
      break;
    case kCursorUp:
      s.CursorRow = std::max<int>(s.CursorRow - 1, s.WindowTop);
      break;
    case kCursorDown:
      s.CursorRow = std::min<int>(s.CursorRow + 1, s.WindowBottom);
      break;
    case kCursorLeft:
      s.CursorColumn = std::max<int>(s.CursorColumn - 1, s.WindowLeft);
      break;
    case kCursorRight:
      s.CursorColumn = std::min<int>(s.CursorColumn + 1, s.WindowRight);
      break;
    case kClearToEndOfLine:
      BlankToEndOfLine();
      break;
    case kInsertModeOn:  // set on arrival of the code
      break;
    case kDeleteCharacter:
      DeleteCharacter();
      break;
    default:
      break;
  }
  UpdateCellOffset();
}

void ScreenEmulator::CompleteAvatarCommand() {
  ConsoleState& s = state_;
  const uint8_t* a = s.AvatarBytes.data();
  if (s.AvatarCommand == kRepeatPattern) {
    // The pattern's length. A length of 0 is a pattern of no bytes: its count byte follows
    // at once and ends the command.
    s.AvatarByteCount = 0;
    s.AvatarNeed = a[0];
    s.AvatarCommand = kPatternBytes;
    if (a[0] == 0) {
      s.AvatarPatternLength = 0;
      s.AvatarNeed = 1;
      s.AvatarCommand = kPatternCount;
    }
    return;
  }
  if (s.AvatarCommand == kPatternBytes) {
    std::memcpy(s.AvatarPattern.data(), a, s.AvatarByteCount);
    s.AvatarPatternLength = s.AvatarByteCount;
    s.AvatarByteCount = 0;
    s.AvatarNeed = 1;
    s.AvatarCommand = kPatternCount;
    return;
  }
  s.State = EmulatorState::Ground;
  switch (s.AvatarCommand) {
    case kRepeatCharacter:
      RepeatCharacter(a[0], a[1]);
      break;
    case kPatternCount: {
      const size_t length = s.AvatarPatternLength;
      s.AvatarPatternLength = 0;
      RepeatPattern(s.AvatarPattern.data(), length, a[0]);
      break;
    }
    case kSetAttribute:
      s.Attribute = a[0];
      break;
    case kGoTo: {
      int row = a[0];
      int column = a[1];
      ClampToWindow(column, row);
      s.CursorRow = row;
      s.CursorColumn = column;
      break;
    }
    case kScrollAreaUp:
    case kScrollAreaDown: {
      int top = a[1];
      int left = a[2];
      int bottom = a[3];
      int right = a[4];
      ClampToWindow(left, top);
      ClampToWindow(right, bottom);
      ScrollArea(s.AvatarCommand == kScrollAreaDown ? 1 : 0, top, left, bottom, right, a[0],
                 s.Attribute);
      break;
    }
    case kClearArea: {
      int far_row = s.CursorRow + a[1];
      int far_column = s.CursorColumn + a[2];
      ClampToWindow(far_column, far_row);
      ScrollArea(0, s.CursorRow, s.CursorColumn, far_row, far_column, 0, s.Attribute);
      break;
    }
    case kFillArea:
      FillArea(a[0], a[1], a[2], a[3]);
      break;
    default:
      break;
  }
  UpdateCellOffset();
}

void ScreenEmulator::RepeatCharacter(uint8_t character, int count) {
  ConsoleState& s = state_;
  const auto attribute = static_cast<uint8_t>(s.Attribute);
  work_ += count;
  for (int i = 0; i < count; ++i) {
    uint8_t* cell = screen_.Cells() + s.CellOffset;
    cell[0] = character;
    cell[1] = attribute;
    screen_.MarkRowDirty(s.CursorRow);
    s.CellOffset += 2;
    if (++s.CursorColumn > s.WindowRight) {
      s.CursorColumn = s.WindowLeft;
      LineFeed();
    }
  }
}

void ScreenEmulator::FillArea(int attribute, uint8_t character, int rows, int columns) {
  ConsoleState& s = state_;
  int far_row = s.CursorRow + rows;
  int far_column = s.CursorColumn + columns;
  ClampToWindow(far_column, far_row);
  for (int row = s.CursorRow; row < far_row; ++row) {
    uint8_t* cell = screen_.Cells() + TextScreen::Offset(row, s.CursorColumn);
    for (int column = s.CursorColumn; column < far_column; ++column) {
      cell[0] = character;
      cell[1] = static_cast<uint8_t>(attribute);
      cell += 2;
    }
    screen_.MarkRowDirty(row);
    work_ += far_column - s.CursorColumn;
  }
}

void ScreenEmulator::DeleteCharacter() {
  uint8_t* cell = screen_.Cells() + state_.CellOffset;
  const int moved = state_.WindowRight - state_.CursorColumn;
  std::memmove(cell, cell + 2, moved * 2);
  cell[moved * 2] = ' ';
  cell[moved * 2 + 1] = static_cast<uint8_t>(state_.Attribute);
  screen_.MarkRowDirty(state_.CursorRow);
}

// Feeds the pattern `count` times through EmulateByte. Each pattern is walked in a copy of its
// own, so a repeat command completed during the walk cannot change what is being walked. Such
// a command is stacked as a frame and walked before the rest of the outer pattern, as a call
// would, but without growing the call stack.
void ScreenEmulator::RepeatPattern(const uint8_t* pattern, size_t length, int count) {
  if (length == 0 || count == 0)
    return;
  if (frame_count_ == kMaxRepeatDepth)
    return;  // stacked too deep: the command is dropped
  RepeatFrame& frame = frames_[frame_count_++];
  if (frame.pattern.size() < kMaxPatternBytes)
    frame.pattern.resize(kMaxPatternBytes);
  std::memcpy(frame.pattern.data(), pattern, length);
  work_ += length;
  frame.length = length;
  frame.position = 0;
  frame.repetitions_left = count;
  if (walking_)
    return;  // the walk under way takes it up next
  walking_ = true;
  work_ = 0;
  WalkPatterns();
  walking_ = false;
}

void ScreenEmulator::WalkPatterns() {
  while (frame_count_ > 0) {
    if (work_ > kRepeatWorkLimit) {
      // The rest of the repeat command is dropped, and with it any sequence it left open.
      frame_count_ = 0;
      state_.State = EmulatorState::Ground;
      state_.AvatarNeed = 0;
      break;
    }
    RepeatFrame& frame = frames_[frame_count_ - 1];
    if (frame.position >= frame.length) {
      if (--frame.repetitions_left <= 0 || frame.length == 0) {
        --frame_count_;
      } else {
        frame.position = 0;
      }
      continue;
    }
    const uint8_t code = frame.pattern[frame.position];
    if (code == kAvatarLeadIn && ExpandNestedRepeat(frame))
      continue;
    ++frame.position;
    ++work_;
    EmulateByte(code);
  }
}

// At the frame's position: 0x16 0x19, a length m, m bytes and a count j are replaced in the
// pattern by the m bytes j times over, as many whole times as keep it within kMaxPatternBytes. A
// nested command that runs past the pattern's end is not expanded: its bytes are fed as they
// are, and the command continues with whatever follows.
bool ScreenEmulator::ExpandNestedRepeat(RepeatFrame& frame) {
  uint8_t* pattern = frame.pattern.data();
  const size_t at = frame.position;
  if (at + 2 >= frame.length || pattern[at + 1] != kAvatarRepeat)
    return false;
  const size_t unit_length = pattern[at + 2];
  const size_t count_at = at + 3 + unit_length;
  if (count_at >= frame.length)
    return false;
  const size_t count = pattern[count_at];
  const size_t tail_at = count_at + 1;
  const size_t tail_length = frame.length - tail_at;

  uint8_t unit[255];
  std::memcpy(unit, pattern + at + 3, unit_length);
  // Whole copies only, so that a cut never leaves part of a command to run into the tail.
  const size_t room = kMaxPatternBytes - (frame.length - (tail_at - at));
  const size_t expansion = unit_length == 0 ? 0 : std::min(count, room / unit_length) * unit_length;
  std::memmove(pattern + at + expansion, pattern + tail_at, tail_length);
  for (size_t done = 0; done < expansion; done += unit_length) {
    std::memcpy(pattern + at + done, unit, std::min(unit_length, expansion - done));
  }
  frame.length = at + expansion + tail_length;
  work_ += (tail_at - at) + expansion + tail_length;
  return true;
}

}  // namespace scribble
