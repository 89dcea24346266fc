#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/door_session.h"
#include "console/door_tables.h"
#include "link/serial_kit.h"
#include "platform/local_keyboard.h"
#include "platform/shell_runner.h"
#include "platform/tick_clock.h"

namespace scribble {

// The sysop's two functions at the local keyboard: a split-keyboard chat with the caller
// (Alt-C) and the sysop's own shell (Alt-J). Both run inside a key poll, that is inside
// whatever wait the door was in, and that wait goes on when they end.
class ChatAndShell final : public SysopFunctions {
 public:
  // `kit`, `keyboard` and `clock` are the ones `input` reads; `settings` and `messages` the
  // console's copies.
  ChatAndShell(Console& console, ConsoleInput& input, SerialKit& kit, LocalKeyboard& keyboard,
               TickClock& clock, DoorSettings& settings, const DoorMessages& messages,
               DoorSession& session, ShellRunner& shell);
  ChatAndShell(const ChatAndShell&) = delete;
  ChatAndShell& operator=(const ChatAndShell&) = delete;

  // Until the sysop presses ESC. The session clock is paused meanwhile; the other sysop keys,
  // the carrier check and the time limit still work, and there is no inactivity timeout.
  // The caller then gets back the screen it had, with the end banner where it breaks nothing.
  void SysopChat() override;
  // Tells the caller, runs the shell where the sysop asked for it and waits for it; then the
  // status rows are drawn again, the caller gets back the screen it had and is told that the
  // sysop is back. A shell that cannot start leaves its reason on status row 25 and the door
  // goes on.
  void SysopShell(KeySource asked_at) override;

 private:
  enum class Typist { Nobody, Sysop, Caller };
  enum class ChatKey { Ignored, Text, LineEnd, Erase, EndChat };
  // Where a caller's ESC sequence (a cursor or function key) has got to.
  enum class CallerEscape { None, Lead, Bracket, Single };

  ChatKey ClassifySysopKey(const std::string& key) const;
  ChatKey ClassifyCallerByte(uint8_t byte);
  // True when the byte is part of an ESC sequence from the caller's terminal.
  bool InCallerSequence(uint8_t byte);
  void AddToLine(char key);
  void ShowEscHint();
  // The rows of the shell's banner above `start_row`, as the sysop's screen shows them.
  std::vector<std::string> ShellBanner(int start_row) const;

  Console& console_;
  ConsoleInput& input_;
  SerialKit& kit_;
  LocalKeyboard& keyboard_;
  TickClock& clock_;
  DoorSettings& settings_;
  const DoorMessages& messages_;
  DoorSession& session_;
  ShellRunner& shell_;

  // The chat's state; a shell started from the chat gives the chat its screen back as it was.
  Typist typist_ = Typist::Nobody;
  std::string line_;
  CallerEscape caller_escape_ = CallerEscape::None;
  int caller_escape_bytes_ = 0;
  int32_t caller_escape_tick_ = 0;
};

}  // namespace scribble
