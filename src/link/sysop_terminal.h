#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "platform/local_display.h"
#include "platform/local_keyboard.h"
#include "platform/text_screen.h"

struct screen;

namespace scribble {

// The sysop's terminal: the door's text screen drawn with ncursesw, and the sysop's keys read
// the way the PC's BIOS gave them.
//
// Drawing: each CP437 cell as its Unicode glyph (bytes 0-31 and 127 too), in its PC colours
// (16 foreground, 8 background, blink), with the terminal's cursor where the screen's is. Only
// the rows the screen marked dirty are rebuilt, and ncurses sends only what changed. A terminal
// smaller than 80 x 25 shows the top left part that fits; a change of size redraws.
//
// Keys: ASCII as its code (Enter 13, Backspace 8); keys without one as minus the PC scan code;
// a key that follows ESC within the Alt delay counts as typed with Alt held and carries the
// scan code of that key (Alt-X -0x2D); typed UTF-8 is taken as CP437, and a character CP437
// lacks is dropped.
class SysopTerminal final : public LocalDisplay, public LocalKeyboard {
 public:
  struct Options {
    int input_fd = 0;
    int output_fd = 1;
    // The terminal type; empty means $TERM.
    std::string term;
    // Refresh draws at once unless it drew less than this long ago; Flush draws the rest.
    std::chrono::milliseconds refresh_interval{10};
    // How soon after ESC a key must come to count as typed with Alt.
    std::chrono::milliseconds alt_delay{25};
  };

  // Takes the terminal over. Null, with the reason in `reason`, when it cannot be used (an
  // unknown terminal type); the door then runs headless. Sets the program's LC_CTYPE to the
  // environment's, or to C.UTF-8 when that is not UTF-8, since the glyphs go out as UTF-8, and
  // installs the carrier signals (carrier_signals.h) before ncurses can take them.
  static std::unique_ptr<SysopTerminal> Open(TextScreen& screen, const Options& options,
                                             std::string* reason = nullptr);
  ~SysopTerminal() override;
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  void Refresh() override;
  // Draws what Refresh put off. The door calls it before it sleeps
  // (SystemTickClock::SetBeforeSleepHook).
  void Flush();

  int ReadLocalKey() override;
  bool LocalKeyWaiting() override;
  bool AltKeyUp() override;
  int PollDescriptor() const override { return suspended_ ? -1 : input_fd_; }

  // Gives the terminal back in its own modes and screen, for the sysop's shell; Resume takes
  // it again and redraws everything.
  void Suspend();
  void Resume();
  bool Suspended() const { return suspended_; }

 private:
  struct Key {
    int code;
    bool alt;
  };

  SysopTerminal(TextScreen& screen, const Options& options);
  bool Start(std::string* reason);
  void Draw();
  // Takes a new size of the terminal into ncurses; true when it changed.
  bool CheckSize();
  void Redraw();
  void Pump();
  void TakeKey(int result, unsigned int key);
  void Push(int code, bool alt);

  TextScreen& screen_;
  const int input_fd_;
  const int output_fd_;
  const std::string term_;
  const std::chrono::milliseconds refresh_interval_;
  const std::chrono::milliseconds alt_delay_;

  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  ::screen* curses_ = nullptr;
  int crash_ticket_ = -1;
  bool colours_ = false;
  bool bright_colours_ = false;
  bool suspended_ = false;
  bool pending_ = false;
  bool resized_ = false;
  bool cursor_shown_ = true;
  int drawn_cursor_row_ = 0;
  int drawn_cursor_column_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  std::deque<Key> keys_;
  // ncurses codes of the modified cursor keys (Alt-Up as ESC [ 1 ; 3 A), found at start.
  int alt_key_codes_[10] = {};
};

}  // namespace scribble
