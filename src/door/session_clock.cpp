#include "door/session_clock.h"

#include <algorithm>
#include <limits>

#include "console/console_texts.h"
#include "platform/machine_services.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

constexpr int64_t kTicksPerMinute = 1092;
// Taken off the allowance at the start, about a second.
constexpr int64_t kStartTicksOff = 18;
// Time left in seconds is ticks x 10 / 182.
constexpr int64_t kTenthTicksPerSecond = 182;
constexpr int kTimeFieldColumn = 72;
constexpr int kExceededColumn = 70;
constexpr int kStatusRow = TextScreen::kRows;
constexpr std::string_view kBlankRow =
    "                                                                                ";
static_assert(kBlankRow.size() == TextScreen::kColumns);

// The quotient rounded to the nearest whole number, a half to the even one; `divisor` > 0.
int64_t RoundHalfEven(int64_t dividend, int64_t divisor) {
  int64_t quotient = dividend / divisor;
  int64_t remainder = dividend % divisor;
  if (remainder < 0) {
    --quotient;
    remainder += divisor;
  }
  if (2 * remainder > divisor || (2 * remainder == divisor && quotient % 2 != 0))
    ++quotient;
  return quotient;
}

int64_t FloorDivide(int64_t dividend, int64_t divisor) {
  int64_t quotient = dividend / divisor;
  if (dividend % divisor != 0 && dividend < 0)
    --quotient;
  return quotient;
}

template <typename T>
T Clamped(int64_t value) {
  return static_cast<T>(
      std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The drop file's minutes, held to 16 bits so that no product of the clock's arithmetic
// leaves 32 bits (99999 minutes would otherwise wrap to a negative allowance).
int64_t AllowedMinutes(const DoorMessages& messages) {
  return Clamped<int16_t>(TextToLong(messages[DoorMessage::MinutesLeftText]));
}

}  // namespace

SessionClock::SessionClock(Console& console, SerialKit& kit, TickClock& clock,
                           DoorSettings& settings, const DoorMessages& messages)
    : console_(console), kit_(kit), clock_(clock), settings_(settings), messages_(messages) {}

void SessionClock::SetLink(bool local_mode, int link_type) {
  local_mode_ = local_mode;
  link_type_ = link_type;
}

void SessionClock::StartSessionClock() {
  last_ticks_ = clock_.ReadTickCount();
  state_.StartTicks = last_ticks_;
  state_.DayOffsetTicks = 0;
  state_.AllowanceTicks =
      static_cast<int32_t>(AllowedMinutes(messages_) * kTicksPerMinute - kStartTicksOff);
}

int64_t SessionClock::Elapsed() {
  // Only a tick count that falls back is a midnight: a start moved past the count by the
  // sysop's Alt-equals is more time for the caller, never a day gone.
  const int32_t ticks = clock_.ReadTickCount();
  if (ticks < last_ticks_)
    state_.DayOffsetTicks = Clamped<int32_t>(int64_t{state_.DayOffsetTicks} + kDoorTicksPerDay);
  last_ticks_ = ticks;
  return int64_t{state_.DayOffsetTicks} + ticks - state_.StartTicks;
}

int64_t SessionClock::TimeLeftSeconds(int64_t elapsed) const {
  return RoundHalfEven((state_.AllowanceTicks - elapsed) * 10, kTenthTicksPerSecond);
}

void SessionClock::UpdateStatus(StatusRefresh refresh) {
  if (refresh == StatusRefresh::AllRows) {
    if (Setting(DoorSetting::StatusLinesOn) == 0) {
      Elapsed();
      return;
    }
    DrawStatusRows();
  }
  RefreshTimeField(Elapsed());
}

void SessionClock::RefreshTimeField(int64_t elapsed) {
  const int64_t time_left = TimeLeftSeconds(elapsed);
  if (Setting(DoorSetting::StatusLinesOn) != 0) {
    if (Setting(DoorSetting::ClockRunning) == 1) {
      const int64_t shown_minutes = time_left / 60 + 1;
      // The sign takes the place of the leading blank.
      field_.clear();
      if (shown_minutes >= 0)
        field_.push_back(' ');
      field_.append(std::to_string(shown_minutes));
      field_.append(messages_[DoorMessage::MinutesSuffixText]);
    } else {
      field_.assign(messages_[DoorMessage::PausedText]);
    }
    if (WriteStatus(kStatusRow, kTimeFieldColumn, field_))
      console_.Display().Refresh();
  }
  if (time_left < -1)
    TimeLimitExceeded();
  const int16_t warn_secs = Setting(DoorSetting::LowTimeWarnSecs);
  if (warn_secs > time_left && warn_secs > 0 && state_.LowTimeWarned == 0) {
    console_.BeepCaller();
    std::string warning(CrLf);
    warning.append(messages_[DoorMessage::LowTimeText]);
    warning.append(CrLf);
    console_.SendNotice(warning, false);
    state_.LowTimeWarned = 1;
  }
}

void SessionClock::DrawStatusRows() {
  ClearStatusRows();
  WriteStatus(kStatusRow, 2, messages_[DoorMessage::UserNameText]);
  WriteStatus(kStatusRow, Setting(DoorSetting::StatusBaudColumn),
              messages_[local_mode_ ? DoorMessage::LocalModeText : DoorMessage::BaudText]);
  if (Setting(DoorSetting::DoorWindowRows) < 24)
    WriteStatus(kStatusRow - 1, 1, messages_[DoorMessage::StatusTopLine]);
  if (!held_notice_.empty())
    ShowStatusNotice(held_notice_);
  console_.Display().Refresh();
}

void SessionClock::ClearStatusRows() {
  if (Setting(DoorSetting::StatusLinesOn) == 0)
    return;
  for (int row = std::max(Setting(DoorSetting::DoorWindowRows) + 1, 1); row <= kStatusRow; ++row)
    WriteStatus(row, 1, kBlankRow);
}

void SessionClock::ShowStatusNotice(std::string_view text) {
  WriteStatus(kStatusRow, 1, kBlankRow);
  // A notice of 79 characters or more starts in column 1 rather than before it.
  const int column = std::max((TextScreen::kColumns - static_cast<int>(text.size())) / 2, 1);
  WriteStatus(kStatusRow, column, text);
  console_.Display().Refresh();
}

void SessionClock::HoldStatusNotice(std::string text) {
  held_notice_ = std::move(text);
  if (!held_notice_.empty())
    ShowStatusNotice(held_notice_);
}

bool SessionClock::WriteStatus(int row, int column, std::string_view text) {
  if (row < 1 || row > TextScreen::kRows || column > TextScreen::kColumns)
    return false;
  if (column < 1) {
    text.remove_prefix(std::min<size_t>(text.size(), 1 - column));
    column = 1;
  }
  text = text.substr(0, TextScreen::kColumns - column + 1);
  TextScreen& screen = console_.Screen();
  const auto attribute = static_cast<uint8_t>(Setting(DoorSetting::StatusAttribute) & 0xFF);
  bool changed = false;
  for (size_t i = 0; i < text.size() && !changed; ++i) {
    const int at = column + static_cast<int>(i);
    changed = screen.CharAt(row, at) != static_cast<uint8_t>(text[i]) ||
              screen.AttributeAt(row, at) != attribute;
  }
  if (changed)
    DirectWrite(screen, text, row, column, attribute);
  return changed;
}

int16_t SessionClock::MinutesLeft() {
  UpdateStatus(StatusRefresh::TimeField);
  // The minutes of the allowance begun and not yet used up. With the allowance as it started
  // this is the drop file's minutes less the whole minutes elapsed; it follows every change
  // a chat or the sysop's keys made since.
  const int64_t ticks_left = state_.AllowanceTicks + kStartTicksOff - Elapsed();
  return Clamped<int16_t>(FloorDivide(ticks_left + kTicksPerMinute - 1, kTicksPerMinute));
}

int16_t SessionClock::PeekMinutesLeft() {
  if (paused_)
    return state_.SavedMinutes;
  const int64_t ticks_left = state_.AllowanceTicks + kStartTicksOff - Elapsed();
  return Clamped<int16_t>(FloorDivide(ticks_left + kTicksPerMinute - 1, kTicksPerMinute));
}

void SessionClock::PauseSessionClock() {
  if (!paused_) {
    state_.SavedMinutes = MinutesLeft();
    paused_ticks_left_ = state_.AllowanceTicks - Elapsed();
    paused_ = true;
  }
  settings_[DoorSetting::ClockRunning] = 0;
}

void SessionClock::ResumeSessionClock() {
  if (paused_) {
    // The time left goes on exactly from where the pause found it.
    state_.AllowanceTicks = Clamped<int32_t>(Elapsed() + paused_ticks_left_);
    paused_ = false;
  }
  UpdateStatus(StatusRefresh::TimeField);
  settings_[DoorSetting::ClockRunning] = 1;
}

void SessionClock::MoveStartTicks(int32_t ticks) {
  state_.StartTicks = Clamped<int32_t>(int64_t{state_.StartTicks} + ticks);
}

void SessionClock::HangUp() {
  // A local session has no line to drop, and a BBS that runs the door on a pty of its own
  // keeps the caller when the door's end closes: the caller only goes back to the BBS.
  Log(!local_mode_ && kit_.HangUpDropsCaller() ? "hang-up" : "sent back");
  ShowStatusNotice(messages_[DoorMessage::HangingUpText]);
  if (!local_mode_) {
    kit_.SetDtr(false);
    clock_.WaitTicks(Setting(DoorSetting::HangupDropTicks));
    kit_.SetDtr(true);
  }
}

void SessionClock::CarrierLost() {
  Log("carrier lost");
  ShowStatusNotice(messages_[DoorMessage::NoCarrierText]);
  clock_.WaitTicks(Setting(DoorSetting::NoCarrierPauseTicks));
  LeaveDoor();
}

void SessionClock::TimeLimitExceeded() {
  Log("time up");
  // One row below the door window; a window of all 25 rows leaves no row for it.
  WriteStatus(Setting(DoorSetting::DoorWindowRows) + 1, kExceededColumn,
              messages_[DoorMessage::ExceededText]);
  console_.BeepCaller();
  console_.SendTextNoStatus(messages_[DoorMessage::TimeLimitText]);
  HangUp();
  LeaveDoor();
}

void SessionClock::LeaveDoor() {
  Log("exit");
  if (console_.Emulation() != 0) {
    console_.FreeCallerRows();
    console_.SendToCaller(AnsiReset);
    console_.ShowLocal(AnsiReset);
  }
  if (local_mode_) {
    console_.Screen().ScrollUp(1, 1, TextScreen::kRows, TextScreen::kColumns, 0,
                               TextScreen::kBlankAttribute);
    console_.PlaceLocalCursor(0, 0);
  } else {
    ShowStatusNotice(messages_[DoorMessage::ReturningText]);
  }
  if (link_type_ >= 0)
    kit_.Close();
  throw DoorExit{0};
}

}  // namespace scribble
