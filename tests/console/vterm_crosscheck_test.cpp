// The local screen emulator against an independent terminal emulator (libvterm), on random
// streams of what BBS terminals and VT terminals show alike: printable text, CR, LF with
// scrolling, cursor moves, erase to end of line and the colours 0 1 5 30-37 40-47. Text never
// reaches column 80, where VT terminals wrap one character later.
#include <vterm.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "console/screen_emulator.h"
#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

constexpr int kWindowRows = 23;

// PC colour <-> ANSI colour index (the same exchange both ways).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class VtermScreen {
 public:
  VtermScreen() : vt_(vterm_new(TextScreen::kRows, TextScreen::kColumns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    Write("\x1B[1;" + std::to_string(kWindowRows) + "r");
  }

  void Write(const std::string& utf8) { vterm_input_write(vt_.get(), utf8.data(), utf8.size()); }

  // 1-based, as the door counts.
  int CursorRow() const { return Cursor().row + 1; }
  int CursorColumn() const { return Cursor().col + 1; }

  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

 private:
  VTermPos Cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &position);
    return position;
  }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
};

int AnsiForeground(const VTermColor& colour) {
  return VTERM_COLOR_IS_DEFAULT_FG(&colour) ? 7 : colour.indexed.idx;
}

int AnsiBackground(const VTermColor& colour) {
  return VTERM_COLOR_IS_DEFAULT_BG(&colour) ? 0 : colour.indexed.idx;
}

// Builds one stream, sending each piece to libvterm at once (its cursor decides where text
// may go) and keeping the door's bytes for the emulator.
class StreamBuilder {
 public:
  StreamBuilder(uint32_t seed, VtermScreen& vterm) : random_(seed), vterm_(vterm) {}

  std::string Build(int pieces) {
    for (int i = 0; i < pieces; ++i)
      AddPiece();
    return door_bytes_;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Control bytes and sequences go to both as they are; text goes to libvterm as UTF-8.
  void Send(const std::string& bytes) {
    door_bytes_ += bytes;
    vterm_.Write(bytes);
  }
  void SendText(const std::string& cp437) {
    door_bytes_ += cp437;
    vterm_.Write(Cp437ToUtf8(cp437));
  }

  std::string Number(int low, int high) {
    const int choice = Pick(0, 4);
    return choice == 0 ? "" : std::to_string(Pick(low, high));
  }

  int Colour() {
    static constexpr int kColours[] = {0,  1,  5,  30, 31, 32, 33, 34, 35, 36,
                                       37, 40, 41, 42, 43, 44, 45, 46, 47};
    return kColours[Pick(0, std::size(kColours) - 1)];
  }

  void AddPiece() {
    switch (Pick(0, 12)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const int room = TextScreen::kColumns - vterm_.CursorColumn();
        if (room == 0) {
          Send("\r");
          break;
        }
        std::string text(Pick(1, std::min(room, 25)), ' ');
        for (char& c : text) {
          const int code = Pick(0, 1) == 0 ? Pick(0x20, 0x7E) : Pick(0x80, 0xFF);
          c = static_cast<char>(code);
        }
        SendText(text);
        break;
      }
      case 4:
        Send(Pick(0, 1) == 0 ? "\r\n" : "\n");
        break;
      case 5:
        Send("\r");
        break;
      case 6: {
        const int form = Pick(0, 2);
        const char final = Pick(0, 1) == 0 ? 'H' : 'f';
        if (form == 0) {
          Send(std::string("\x1B[") + final);
        } else if (form == 1) {
          Send("\x1B[" + std::to_string(Pick(1, kWindowRows)) + final);
        } else {
          Send("\x1B[" + std::to_string(Pick(0, kWindowRows)) + ";" +
               std::to_string(Pick(0, TextScreen::kColumns)) + final);
        }
        break;
      }
      case 7:
      case 8: {
        static constexpr char kMoves[] = {'A', 'B', 'C', 'D'};
        const char move = kMoves[Pick(0, 3)];
        // libvterm moves down past the bottom margin (to row 25), where BBS terminals and
        // xterm stop at it: downward moves stay inside the window.
        const int room = kWindowRows - vterm_.CursorRow();
        if (move == 'B') {
          if (room > 0)
            Send("\x1B[" + (Pick(0, 3) == 0 ? "" : std::to_string(Pick(1, room))) + "B");
          break;
        }
        Send("\x1B[" + Number(0, 30) + move);
        break;
      }
      case 9:
        Send(Pick(0, 1) == 0 ? "\x1B[K" : "\x1B[0K");
        break;
      default: {
        std::string sequence = "\x1B[";
        const int count = Pick(0, 3);
        for (int i = 0; i < count; ++i) {
          if (i > 0)
            sequence += ';';
          sequence += std::to_string(Colour());
        }
        Send(sequence + "m");
        break;
      }
    }
  }

  std::mt19937 random_;
  VtermScreen& vterm_;
  std::string door_bytes_;
};

// The first cell (or the cursor) where the two screens differ, or the empty text.
std::string FirstDifference(const TextScreen& ours, const ScreenEmulator& emulator,
                            const VtermScreen& vterm) {
  std::ostringstream out;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const VTermScreenCell cell = vterm.Cell(row, column);
      const char32_t theirs = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      const char32_t mine = kCp437ToUnicode[ours.CharAt(row, column)];
      const int attribute = ours.AttributeAt(row, column);
      const int foreground = kPcToAnsi[attribute & 7];
      const int background = kPcToAnsi[(attribute >> 4) & 7];
      const bool bright = (attribute & 0x08) != 0;
      const bool blink = (attribute & 0x80) != 0;
      if (theirs != mine || AnsiForeground(cell.fg) != foreground ||
          AnsiBackground(cell.bg) != background || (cell.attrs.bold != 0) != bright ||
          (cell.attrs.blink != 0) != blink) {
        out << "cell " << row << "," << column << ": ours U+" << std::hex
            << static_cast<uint32_t>(mine) << " attribute " << attribute << ", libvterm U+"
            << static_cast<uint32_t>(theirs) << std::dec << " fg " << AnsiForeground(cell.fg)
            << " bg " << AnsiBackground(cell.bg) << " bold " << cell.attrs.bold << " blink "
            << cell.attrs.blink;
        return out.str();
      }
    }
  }
  const ConsoleState& s = emulator.State();
  if (s.CursorRow != vterm.CursorRow() || s.CursorColumn != vterm.CursorColumn()) {
    out << "cursor: ours " << s.CursorRow << "," << s.CursorColumn << ", libvterm "
        << vterm.CursorRow() << "," << vterm.CursorColumn();
  }
  return out.str();
}

TEST(VtermCrossCheckTest, RandomStreamsLookTheSameOnBothTerminals) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    VtermScreen vterm;
    const std::string bytes = StreamBuilder(seed, vterm).Build(40 + seed % 160);
    TextScreen screen;
    ScreenEmulator emulator(screen);
    emulator.ResetEmulator(kWindowRows);
    emulator.Emulate(bytes);
    const std::string difference = FirstDifference(screen, emulator, vterm);
    ASSERT_EQ(difference, "") << "seed " << seed << ", " << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace scribble
