#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_emulator.h"
#include "platform/text_screen.h"

namespace scribble::testing {

// Bytes given by number, for streams full of control and AVATAR codes.
inline std::string Bytes(std::initializer_list<int> codes) {
  std::string bytes;
  for (int code : codes)
    bytes.push_back(static_cast<char>(code));
  return bytes;
}

// The status rows below the door's window, filled with a mark the emulator must never touch.
inline void MarkStatusRows(TextScreen& screen) {
  for (int row = 24; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column)
      screen.Put(row, column, '#', 0x70);
  }
}

inline bool StatusRowsUntouched(const TextScreen& screen) {
  for (int row = 24; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      if (screen.CharAt(row, column) != '#' || screen.AttributeAt(row, column) != 0x70)
        return false;
    }
  }
  return true;
}

// How a stream is handed to the emulator: all at once, one byte at a time, or in two texts
// split at an offset.
struct Delivery {
  enum Kind { kWhole, kByteByByte, kSplit } kind = kWhole;
  size_t split = 0;
};

// A screen after a stream: cells, cursor and the parser's state, comparable as a whole.
struct ScreenResult {
  std::vector<uint8_t> cells;
  int cursor_row = 0;
  int cursor_column = 0;
  int attribute = 0;
  EmulatorState state = EmulatorState::Ground;
  int insert_mode = 0;
  int cell_offset = 0;
  bool operator==(const ScreenResult&) const = default;
};

// The door's window: rows 1..23, Attribute 7, cursor at (1, 1), status rows marked.
class EmulatorHarness {
 public:
  explicit EmulatorHarness(int avatar_local = 1) : emulator_(screen_) {
    MarkStatusRows(screen_);
    emulator_.State().AvatarLocal = static_cast<int16_t>(avatar_local);
    emulator_.ResetEmulator(23);
  }

  void Feed(std::string_view bytes, Delivery delivery = {}) {
    switch (delivery.kind) {
      case Delivery::kWhole:
        emulator_.Emulate(bytes);
        break;
      case Delivery::kByteByByte:
        for (char byte : bytes)
          emulator_.EmulateByte(static_cast<uint8_t>(byte));
        break;
      case Delivery::kSplit:
        emulator_.Emulate(bytes.substr(0, delivery.split));
        emulator_.Emulate(bytes.substr(delivery.split));
        break;
    }
  }

  ScreenResult Result() const {
    const ConsoleState& s = emulator_.State();
    return {std::vector<uint8_t>(screen_.Cells(),
                                 screen_.Cells() + TextScreen::kRows * TextScreen::kRowBytes),
            s.CursorRow,
            s.CursorColumn,
            s.Attribute,
            s.State,
            s.InsertMode,
            s.CellOffset};
  }

  ScreenEmulator& Emulator() { return emulator_; }
  TextScreen& Screen() { return screen_; }

 private:
  TextScreen screen_;
  ScreenEmulator emulator_;
};

}  // namespace scribble::testing
