/*
 * Replays bytes on a screen and emulator of its own and turns the cells they leave into text, so
 * nothing carries over between calls.
 */
#include "console/render.h"

#include "console/screen_emulator.h"
#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace scribble {

std::string RenderScreen(std::string_view bytes) {
  TextScreen screen;
  ScreenEmulator emulator(screen);
  emulator.State().AvatarLocal = true;
  // Scrolling stays inside these 23 rows, so the rows below appear in the dump as blanks.
  emulator.ResetEmulator(23);
  emulator.Emulate(bytes);

  std::string out;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    out += Cp437ToUtf8(screen.RowText(row));
    out += '\n';
  }
  out += '\n';
  static constexpr char kHex[] = "0123456789abcdef";
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      // Unsigned, so both halves index kHex within 0..15: 0x1E prints as 1e.
      const uint8_t attribute = screen.AttributeAt(row, column);
      out += kHex[attribute >> 4];
      out += kHex[attribute & 0x0F];
    }
    out += '\n';
  }
  const ConsoleState& state = emulator.State();
  out +=
      "cursor " + std::to_string(state.CursorRow) + " " + std::to_string(state.CursorColumn) + "\n";
  return out;
}

}  // namespace scribble
