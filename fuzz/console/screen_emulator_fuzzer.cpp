// Arbitrary bytes through the local screen emulator, in the door's window or another one:
// the cursor stays in the window, no cell outside it changes, and the screen is the same
// whether the bytes arrive whole or split in two.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/screen_emulator.h"
#include "platform/text_screen.h"

namespace {

// The entry point picks an entry with a two-bit index, so this table must keep at least four
// entries.
constexpr int kWindowRows[] = {23, 25, 1, 12};

// Fills the whole screen with one known character and attribute before any input, so that a later
// write outside the window shows up as a changed cell.
void Mark(scribble::TextScreen& screen) {
  for (int row = 1; row <= scribble::TextScreen::kRows; ++row) {
    for (int column = 1; column <= scribble::TextScreen::kColumns; ++column)
      screen.Put(row, column, '#', 0x70);
  }
}

void CheckInvariants(const scribble::ScreenEmulator& emulator, int window_rows) {
  const scribble::ConsoleState& s = emulator.State();
  // Rows and columns count from 1. The cell offset is held beside them, so it must agree with the
  // position they give.
  if (s.CursorRow < 1 || s.CursorRow > window_rows || s.CursorColumn < 1 || s.CursorColumn > 80 ||
      s.CellOffset != scribble::TextScreen::Offset(s.CursorRow, s.CursorColumn))
    __builtin_trap();
  const scribble::TextScreen& screen = emulator.Screen();
  for (int row = window_rows + 1; row <= scribble::TextScreen::kRows; ++row) {
    for (int column = 1; column <= scribble::TextScreen::kColumns; ++column) {
      if (screen.CharAt(row, column) != '#' || screen.AttributeAt(row, column) != 0x70)
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const int avatar_local = data[0] & 1;
  // Bit 0 is already taken by the AVATAR switch, so bits 1 and 2 choose the window: a first byte
  // of 5 turns the switch on and gives index 2, a window of one row.
  const int window_rows = kWindowRows[(data[0] >> 1) & 3];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The extra one lets the split fall after the last byte too: with 10 bytes, a second byte of 25
  // gives 25 % 11 = 3.
  const size_t split = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);

  scribble::TextScreen whole_screen, split_screen;
  Mark(whole_screen);
  Mark(split_screen);
  scribble::ScreenEmulator whole(whole_screen), pieces(split_screen);
  for (scribble::ScreenEmulator* emulator : {&whole, &pieces}) {
    emulator->State().AvatarLocal = avatar_local != 0;
    emulator->ResetEmulator(window_rows);
  }
  whole.Emulate(bytes);
  pieces.Emulate(bytes.substr(0, split));
  // The rest goes in byte by byte, so a sequence cut at the split must resume from kept state, and
  // both entry points must agree.
  for (char byte : bytes.substr(split))
    pieces.EmulateByte(static_cast<uint8_t>(byte));

  CheckInvariants(whole, window_rows);
  if (std::memcmp(whole_screen.Cells(), split_screen.Cells(),
                  scribble::TextScreen::kRows * scribble::TextScreen::kRowBytes) != 0 ||
      whole.State().CursorRow != pieces.State().CursorRow ||
      whole.State().CursorColumn != pieces.State().CursorColumn ||
      whole.State().Attribute != pieces.State().Attribute ||
      whole.State().State != pieces.State().State)
    __builtin_trap();
  return 0;
}
