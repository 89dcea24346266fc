#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/door_session.h"
#include "console/door_tables.h"
#include "link/serial_kit.h"
#include "platform/activity_log.h"
#include "platform/tick_clock.h"

namespace scribble {

// The clock's record, in PC timer ticks; all 0 until the clock starts.
struct SessionClockState {
  // Tick count when the clock started; the sysop's time-adjust keys move it.
  int32_t StartTicks = 0;
  // One door day for each midnight the call has passed.
  int32_t DayOffsetTicks = 0;
  // Ticks the caller may spend, counted from StartTicks.
  int32_t AllowanceTicks = 0;
  int16_t LowTimeWarned = 0;
  // Whole minutes left when the clock was paused for a chat.
  int16_t SavedMinutes = 0;
};

// The caller's allowance kept as a clock on the timer ticks, the sysop's status rows below the
// door window, and the door's ways out: hang-up, carrier loss, time limit and LeaveDoor.
// Every exit ends by throwing DoorExit{0}.
class SessionClock final : public DoorSession {
 public:
  // `settings` and `messages` are the console's copies; the settings are read at every use.
  SessionClock(Console& console, SerialKit& kit, TickClock& clock, DoorSettings& settings,
               const DoorMessages& messages);
  SessionClock(const SessionClock&) = delete;
  SessionClock& operator=(const SessionClock&) = delete;

  // How the door opened the line: LocalMode (no line at all) and LinkType (-1 local, 0 or
  // more a line that LeaveDoor closes).
  void SetLink(bool local_mode, int link_type);
  // Where the ways out of the door are noted; none when null.
  void SetActivityLog(ActivityLog* log) { log_ = log; }
  bool LocalMode() const { return local_mode_; }
  int LinkType() const { return link_type_; }

  // StartTicks now; the allowance is MinutesLeftText's minutes, 18 ticks short.
  void StartSessionClock();
  void UpdateStatus(StatusRefresh refresh) override;
  void ClearStatusRows();
  void ShowStatusNotice(std::string_view text) override;
  // A notice that every full redraw of the status rows writes again over row 25, for a line
  // the sysop should know is not working.
  void HoldStatusNotice(std::string text);
  // Whole minutes the allowance has left, including the sysop's changes and chats.
  int16_t MinutesLeft();
  // The same figure read without the time checks (and so without any of their exits), for a
  // look from outside the door's loop: the minutes saved by a pause while the clock is paused.
  int16_t PeekMinutesLeft();
  void PauseSessionClock() override;
  void ResumeSessionClock() override;
  void MoveStartTicks(int32_t ticks) override;

  void HangUp() override;
  [[noreturn]] void CarrierLost() override;
  [[noreturn]] void TimeLimitExceeded();
  [[noreturn]] void LeaveDoor() override;

  const SessionClockState& State() const { return state_; }

 private:
  // Elapsed ticks for a new tick reading, counting a day for each midnight passed.
  int64_t Elapsed();
  int64_t TimeLeftSeconds(int64_t elapsed) const;
  void RefreshTimeField(int64_t elapsed);
  void DrawStatusRows();
  // A DirectWrite cut at column 80; true when a cell changed.
  bool WriteStatus(int row, int column, std::string_view text);
  void Log(std::string_view event) {
    if (log_ != nullptr)
      log_->Note(event);
  }
  int16_t Setting(DoorSetting setting) const { return settings_[setting]; }

  Console& console_;
  SerialKit& kit_;
  TickClock& clock_;
  DoorSettings& settings_;
  const DoorMessages& messages_;
  SessionClockState state_;
  bool local_mode_ = true;
  int link_type_ = -1;
  // The tick count last read, to see the count fall back at midnight.
  int32_t last_ticks_ = 0;
  // The exact ticks left when the clock was paused.
  int64_t paused_ticks_left_ = 0;
  bool paused_ = false;
  std::string held_notice_;
  std::string field_;
  ActivityLog* log_ = nullptr;
};

}  // namespace scribble
