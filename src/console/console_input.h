#pragma once

#include <cstdint>
#include <string>

#include "console/console_output.h"
#include "console/door_session.h"
#include "console/door_tables.h"
#include "link/serial_kit.h"
#include "platform/activity_log.h"
#include "platform/local_keyboard.h"
#include "platform/tick_clock.h"

namespace scribble {

// The sysop's chat and shell, started by Alt-C and Alt-J from inside a key poll.
class SysopFunctions {
 public:
  virtual ~SysopFunctions() = default;
  virtual void SysopChat() = 0;
  // `asked_at`: the keyboard whose Alt-J it was, where the shell is to run.
  virtual void SysopShell(KeySource asked_at) = 0;
};

// The door's two keyboards merged into one stream of key texts: the sysop's local keys first,
// then the caller's bytes. Every wait serves the sysop keys, the carrier check, the session
// clock and the caller's inactivity timeout.
//
// A key text is empty (no key), one character (a local key's code or a byte from the
// caller, as it came), or NUL and a scan code (a local key without a character code).
class ConsoleInput {
 public:
  // `settings` and `messages` are the console's copies made at door open; the settings are
  // read afresh at every use, since the chat and the clock change some of them.
  ConsoleInput(Console& console, SerialKit& kit, LocalKeyboard& keyboard, TickClock& clock,
               DoorSettings& settings, const DoorMessages& messages);
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  void SetSession(DoorSession* session) { session_ = session; }
  void SetSysopFunctions(SysopFunctions* functions) { sysop_functions_ = functions; }
  // Where the sysop's keys and the idle timeout are noted; none when null.
  void SetActivityLog(ActivityLog* log) { log_ = log; }

  // Serves at most one sysop key and checks the carrier; does not return when either ends
  // the session.
  void PollSysopKeys();
  // 1 when a local key or a byte from the caller is waiting; nothing is taken. A key typed
  // with Alt is not one: the next poll serves it as a sysop key.
  int KeyWaiting();
  // Returns as soon as a key is waiting; ends the session at the inactivity limit.
  void WaitForKey();
  // At most one key, without waiting; the local keyboard first.
  std::string ReadKey();
  // Waits for and takes one key; never the empty text.
  std::string GetKey();
  // Drops everything the caller sent that was not read yet, and every local key waiting.
  void FlushInput();
  void RestartIdleTimer();

  // One local key as ReadKey takes it, or the empty text; the caller's line is not looked at.
  std::string ReadLocalKeyText();
  // Waits up to `ticks` timer ticks for a key to arrive, serving the sysop keys meanwhile;
  // true as soon as one is waiting. For the bytes that follow an ESC from a network caller.
  bool KeyArrivesWithin(int ticks);

  // Seconds the door has waited for the caller's key so far (0 while it is not waiting).
  int32_t CallerIdleSeconds();

  bool ShellActive() const { return shell_active_; }
  void SetShellActive(bool active) { shell_active_ = active; }

 private:
  int32_t IdleSeconds();
  void ServeSysopKey(const LocalKey& typed);
  bool LocalKeyReady();
  void ReleaseTimeSlice(int ticks);
  void UpdateStatus(StatusRefresh refresh);
  // The session's exits; without a session wired the door simply unwinds.
  [[noreturn]] void CarrierLostExit();
  [[noreturn]] void LeaveDoorExit();
  void Log(std::string_view event) {
    if (log_ != nullptr)
      log_->Note(event);
  }

  Console& console_;
  SerialKit& kit_;
  LocalKeyboard& keyboard_;
  TickClock& clock_;
  DoorSettings& settings_;
  const DoorMessages& messages_;
  DoorSession* session_ = nullptr;
  SysopFunctions* sysop_functions_ = nullptr;
  int32_t idle_start_ = 0;
  int32_t idle_now_ = 0;
  // The idle reading of the wait's last pass, and the seconds of the wait in which the door
  // was held up rather than waiting, which are not idle time.
  int32_t last_idle_reading_ = 0;
  int32_t held_up_secs_ = 0;
  bool idle_warned_ = false;
  bool waiting_ = false;
  bool shell_active_ = false;
  ActivityLog* log_ = nullptr;
};

}  // namespace scribble
