#pragma once

#include <cstdint>
#include <string_view>

namespace scribble {

// Thrown by the exits once they have done their steps; it unwinds the whole door to main,
// which ends the program with this exit code. No error handler catches it.
struct DoorExit {
  int exit_code = 0;
};

// What a status refresh redraws: the time field (and the time checks run with it), or every
// status row first.
enum class StatusRefresh : uint8_t {
  TimeField = 0,
  AllRows = 1,
};

// What the console needs from the session above it: the status rows, the session clock and
// the ways out of the door. The exits never return.
class DoorSession {
 public:
  virtual ~DoorSession() = default;

  // Refreshes the time field and runs the time checks, after redrawing every status row for
  // AllRows.
  virtual void UpdateStatus(StatusRefresh refresh) = 0;
  virtual void ShowStatusNotice(std::string_view text) = 0;

  // Moves the clock's start by `ticks`: the sysop's time-adjust keys.
  virtual void MoveStartTicks(int32_t ticks) = 0;
  virtual void PauseSessionClock() = 0;
  virtual void ResumeSessionClock() = 0;

  virtual void HangUp() = 0;
  [[noreturn]] virtual void CarrierLost() = 0;
  [[noreturn]] virtual void LeaveDoor() = 0;
};

}  // namespace scribble
