#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/door_session.h"
#include "console/screen_emulator.h"
#include "link/serial_kit.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"

namespace scribble {

// The caller's screen as the door's model holds it (the cells, the cursor and the colour),
// kept across a sysop's act so that the caller can be given it back afterwards.
struct CallerScreen {
  std::array<uint8_t, TextScreen::kRows * TextScreen::kRowBytes> cells{};
  int cursor_row = 1;
  int cursor_column = 1;
  int attribute = 7;
};

// The single road for everything the door shows: each text goes to the caller through the
// serial kit and the same bytes through the local screen emulator onto the sysop's screen.
// The emulator's cursor and attribute are the door's record of the caller's screen.
class Console {
 public:
  Console(SerialKit& kit, TextScreen& screen, LocalDisplay& display);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The session above the console, for UpdateStatus; until it is wired nothing is refreshed.
  void SetSession(DoorSession* session) { session_ = session; }

  // Door open: the caller's emulation (0 plain, 1 ANSI, 2 or more AVATAR), the rows of the
  // door's window (DoorWindowRows, or 25 without status rows) and LocalAvatar. Resets the
  // emulator: Attribute 7, window columns 1..80 and rows 1..window_rows, cursor at (1, 1).
  void Setup(int emulation, int window_rows, int avatar_local);

  const ConsoleState& State() const { return emulator_.State(); }
  int Emulation() const { return emulator_.State().Emulation; }
  int Attribute() const { return emulator_.State().Attribute; }
  int CursorRow() const { return emulator_.State().CursorRow; }
  int CursorColumn() const { return emulator_.State().CursorColumn; }
  // Setting 0 makes the next SetColour send its codes in full.
  void SetAttribute(int attribute);

  // Kit, then the local screen, then UpdateStatus(StatusRefresh::TimeField).
  void SendText(std::string_view text);
  // Kit, then the local screen; for the status code itself.
  void SendTextNoStatus(std::string_view text);
  // The text and CR LF in one SendText.
  void SendLine(std::string_view text);
  // SendText(CR LF) count times; nothing for 0 or less.
  void NewLines(int count);
  // Kit only.
  void SendToCaller(std::string_view text);
  void BeepCaller();
  // Local screen only, then the hardware cursor.
  void ShowLocal(std::string_view text);
  // The hardware cursor, 0-based row and column; the sysop's display is refreshed.
  void PlaceLocalCursor(int row, int column);
  void SetColour(int foreground, int background);
  // The bytes that switch the caller to this colour pair; empty when nothing changes.
  std::string ColourCode(int foreground, int background) const;
  // 1-based screen coordinates.
  void PositionCursor(int row, int column);
  void ClearScreen();
  // The text with what centres it on an 80-column line in front.
  std::string CentreText(std::string_view text) const;
  // The code 0..255 at a 1-based position, -1 outside the text.
  static int CharCodeAt(std::string_view text, int position);
  // SendText(RuboutText) count times.
  void SendBackspaces(int count);

  // The door's model of the caller's screen now.
  CallerScreen SaveCallerScreen() const;
  // Draws on the caller's screen (and so in the model) what `saved` holds, and puts the
  // cursor and the colour back: after a chat, a shell or a notice has written over it. Rows
  // the model holds as saved are left alone, unless `clear_first` clears the caller's screen
  // before, for an act that may have left the caller's screen unlike the model. A plain-text
  // caller's cursor cannot go up: its screen is cleared and drawn again down to the cursor.
  void PutBackCallerScreen(const CallerScreen& saved, bool clear_first);
  // Sends a notice that is to stay on the caller's screen (a warning, a banner of the
  // sysop's) on rows that hold nothing, so that it breaks no box or field, and then puts the
  // cursor and the colour back where the door was drawing. Where no such rows are, it goes on
  // the window's last rows, which it never scrolls. A plain-text caller gets it where the
  // cursor is. `refresh_status` false: the non-refreshing send, for the status code itself.
  void SendNotice(std::string_view text, bool refresh_status);
  // PutBackCallerScreen, and then SendNotice of `notice`: the banner that ends a sysop's act.
  // A plain-text caller gets the notice first, where its cursor is, and then its screen: a
  // cursor that cannot go up would otherwise leave the caller's field behind.
  void PutBackCallerScreen(const CallerScreen& saved, bool clear_first, std::string_view notice);

  // Holds an ANSI (or AVATAR) caller's scrolling to the door's window, whose rows the model
  // has, however many rows the caller's terminal has below it; FreeCallerRows gives the
  // caller's terminal all its rows back as the door ends.
  void HoldCallerToWindow();
  void FreeCallerRows();

  ScreenEmulator& Emulator() { return emulator_; }
  TextScreen& Screen() { return screen_; }
  LocalDisplay& Display() { return display_; }

 private:
  void UpdateStatus(StatusRefresh refresh);
  // The text, with each form feed as the clear an ANSI caller's terminal obeys.
  std::string_view CallerBytes(std::string_view text);
  // The bytes that move the cursor to a 1-based cell, ANSI or AVATAR.
  std::string CursorCode(int row, int column) const;
  // The bytes that change the attribute `from` to exactly `to`, blink included.
  std::string AttributeCode(int from, int to) const;
  void RepaintRow(const CallerScreen& saved, int row);
  void PutBackPlain(const CallerScreen& saved);
  int FindNoticeRow(std::string_view text) const;

  SerialKit& kit_;
  TextScreen& screen_;
  LocalDisplay& display_;
  DoorSession* session_ = nullptr;
  ScreenEmulator emulator_;
  std::string line_;        // SendLine's text and line end, kept to spare an allocation per line
  std::string translated_;  // a text whose form feeds became ANSI clears
  bool caller_held_to_window_ = false;
};

}  // namespace scribble
