#include "console/console_input.h"

#include "console/console_texts.h"

#include "link/carrier_signals.h"

#include <array>
#include <span>
#include <string_view>

namespace scribble {
namespace {

// Ticks one press of a time-adjust key moves the clock's start: 60 x 18, a little short of
// the 1092-tick minute the allowance is counted in.
constexpr int32_t kTimeAdjustTicks = 1080;
constexpr int32_t kTicksPerIdleSecond = 18;
// The inactivity warning comes this many seconds before the hang-up.
constexpr int kIdleWarningLeadSecs = 30;
// Pause after the inactivity notice before the line is dropped (about 3 s).
constexpr int kIdleHangupPauseTicks = 54;
// The longest a wait for a key sleeps between passes, about a second: keys, a hang-up and
// signals wake it at once, and what the passes check in between (the idle timeout, the time
// left, the status row's minutes, carrier on a modem line) needs no finer step.
constexpr int kWaitSliceTicks = 18;
// Passes of a wait are at most about a second apart. Readings further apart than this mean
// the door was held up between them (its own terminal stopped taking output, the machine did
// not run it), and that time is not the caller's: the caller may well have typed in it.
constexpr int32_t kHeldUpSecs = 3;

enum class ServedWhen {
  Always,
  SysopExitKeysOn,  // SysopExitKeys is 1
  ClockAdjustable,  // TimeAdjustKeys is 1 and ClockRunning is not 0
};

enum class SysopAction {
  ReturnToBbs,  // the caller goes back to the BBS; the line is not dropped
  HangUpAndLeave,
  Shell,
  TakeMinute,
  GiveMinute,
  Chat,
};

struct SysopKey {
  std::string_view name;
  int scan_code;
  ServedWhen served_when;
  SysopAction action;
};

// The sysop keys: Alt combinations typed at the sysop's own keyboard. Nothing from the
// caller's line ever reaches this table.
constexpr std::array<SysopKey, 7> kSysopKeys = {{
    {"Alt-R", scan::AltR, ServedWhen::SysopExitKeysOn, SysopAction::ReturnToBbs},
    {"Alt-X", scan::AltX, ServedWhen::SysopExitKeysOn, SysopAction::ReturnToBbs},
    {"Alt-H", scan::AltH, ServedWhen::Always, SysopAction::HangUpAndLeave},
    {"Alt-J", scan::AltJ, ServedWhen::Always, SysopAction::Shell},
    {"Alt-minus", scan::AltMinus, ServedWhen::ClockAdjustable, SysopAction::TakeMinute},
    {"Alt-equals", scan::AltEquals, ServedWhen::ClockAdjustable, SysopAction::GiveMinute},
    {"Alt-C", scan::AltC, ServedWhen::Always, SysopAction::Chat},
}};

const SysopKey* FindSysopKey(int code) {
  for (const SysopKey& key : kSysopKeys) {
    if (code == -key.scan_code)
      return &key;
  }
  return nullptr;
}

// A local key code as a key text: one character, or NUL and the scan code.
std::string LocalKeyText(int code) {
  if (code > 0)
    return std::string(1, static_cast<char>(code & 0xFF));
  if (code < 0)
    return std::string{'\0', static_cast<char>(-code & 0xFF)};
  return {};
}

}  // namespace

ConsoleInput::ConsoleInput(Console& console, SerialKit& kit, LocalKeyboard& keyboard,
                           TickClock& clock, DoorSettings& settings, const DoorMessages& messages)
    : console_(console),
      kit_(kit),
      keyboard_(keyboard),
      clock_(clock),
      settings_(settings),
      messages_(messages) {}

void ConsoleInput::PollSysopKeys() {
  // SIGHUP and SIGTERM end the call through the carrier-loss path in every mode, a local
  // session included, whatever the carrier setting says.
  const bool carrier_lost =
      CarrierSignalled() || (settings_[DoorSetting::WatchCarrier] == 1 && kit_.CarrierLost());
  if (!keyboard_.AltKeyUp() && !shell_active_) {
    // Taken whether or not it is a sysop key: a key typed with Alt never reaches the door.
    ServeSysopKey(keyboard_.ReadSourcedKey());
  }
  if (carrier_lost)
    CarrierLostExit();
}

void ConsoleInput::ServeSysopKey(const LocalKey& typed) {
  const SysopKey* key = FindSysopKey(typed.code);
  if (key == nullptr)
    return;
  switch (key->served_when) {
    case ServedWhen::Always:
      break;
    case ServedWhen::SysopExitKeysOn:
      if (settings_[DoorSetting::SysopExitKeys] != 1)
        return;
      break;
    case ServedWhen::ClockAdjustable:
      if (settings_[DoorSetting::TimeAdjustKeys] != 1 || settings_[DoorSetting::ClockRunning] == 0)
        return;
      break;
  }
  switch (key->action) {
    case SysopAction::ReturnToBbs:
      Log("sent back by the sysop");
      LeaveDoorExit();
    case SysopAction::HangUpAndLeave:
      if (session_ != nullptr)
        session_->HangUp();
      LeaveDoorExit();
    case SysopAction::Shell:
      if (sysop_functions_ != nullptr) {
        Log("shell");
        sysop_functions_->SysopShell(typed.source);
      }
      break;
    case SysopAction::TakeMinute:
    case SysopAction::GiveMinute:
      RestartIdleTimer();
      // The clock's start moves back for a minute less, forward for a minute more.
      Log(key->action == SysopAction::TakeMinute ? "minute taken" : "minute given");
      if (session_ != nullptr)
        session_->MoveStartTicks(key->action == SysopAction::TakeMinute ? -kTimeAdjustTicks
                                                                        : kTimeAdjustTicks);
      break;
    case SysopAction::Chat:
      RestartIdleTimer();
      if (settings_[DoorSetting::ChatActive] == 0 && sysop_functions_ != nullptr) {
        Log("chat");
        sysop_functions_->SysopChat();
      }
      break;
  }
}

int ConsoleInput::KeyWaiting() {
  PollSysopKeys();
  const int caller_byte = kit_.ByteWaiting() ? 1 : 0;
  return LocalKeyReady() ? 1 : caller_byte;
}

bool ConsoleInput::LocalKeyReady() {
  // A key typed with Alt at the head of the buffer is the next poll's sysop key, not a key for
  // the door; once the shell sequence has stopped the polls from reading them they flow on.
  return keyboard_.LocalKeyWaiting() && (keyboard_.AltKeyUp() || shell_active_);
}

void ConsoleInput::WaitForKey() {
  idle_start_ = IdleSeconds();
  idle_warned_ = false;
  last_idle_reading_ = idle_start_;
  held_up_secs_ = 0;
  // An idle reading that passed midnight gets the door's day back, in idle seconds, the
  // remainder dropped as with every reading.
  const int32_t idle_day = kDoorTicksPerDay / kTicksPerIdleSecond;
  struct Waiting {
    bool& flag;
    explicit Waiting(bool& f) : flag(f) { flag = true; }
    ~Waiting() { flag = false; }
  } waiting(waiting_);
  for (;;) {
    if (KeyWaiting() != 0)
      return;
    if (settings_[DoorSetting::MultitaskerIdle] == 1)
      ReleaseTimeSlice(kWaitSliceTicks);
    PollSysopKeys();
    idle_now_ = IdleSeconds();
    int32_t step = idle_now_ - last_idle_reading_;
    if (step < 0)
      step += idle_day;
    if (step > kHeldUpSecs)
      held_up_secs_ += step;
    last_idle_reading_ = idle_now_;
    UpdateStatus(StatusRefresh::TimeField);
    if (idle_now_ - idle_start_ < 0)
      idle_now_ += idle_day;
    const int32_t idle = idle_now_ - idle_start_ - held_up_secs_;
    const int timeout = settings_[DoorSetting::IdleTimeoutSecs];
    if (idle > timeout - kIdleWarningLeadSecs && !idle_warned_) {
      console_.BeepCaller();
      // It stays on the caller's screen until the caller acts, so it goes where it breaks
      // nothing the caller is in.
      std::string warning(messages_[DoorMessage::IdleWarningText]);
      warning.append(CrLf);
      console_.SendNotice(warning, true);
      idle_warned_ = true;
    }
    if (idle > timeout) {
      Log("idle timeout");
      console_.SendLine(messages_[DoorMessage::IdleHangupText]);
      clock_.WaitTicks(kIdleHangupPauseTicks);
      if (session_ != nullptr)
        session_->HangUp();
      LeaveDoorExit();
    }
  }
}

std::string ConsoleInput::ReadKey() {
  UpdateStatus(StatusRefresh::TimeField);
  std::string key = ReadLocalKeyText();
  if (key.empty() && kit_.ByteWaiting())
    key.assign(1, static_cast<char>(kit_.ReadByte() & 0xFF));
  return key;
}

std::string ConsoleInput::GetKey() {
  UpdateStatus(StatusRefresh::TimeField);
  for (;;) {
    WaitForKey();
    std::string key = ReadKey();
    if (!key.empty())
      return key;
  }
}

void ConsoleInput::FlushInput() {
  kit_.PurgeReceiveBuffer();
  while (keyboard_.LocalKeyWaiting()) {
    if (keyboard_.ReadLocalKey() == 0)
      break;
  }
}

void ConsoleInput::RestartIdleTimer() {
  idle_now_ = IdleSeconds();
  idle_start_ = idle_now_;
  last_idle_reading_ = idle_now_;
  held_up_secs_ = 0;
  // A fresh idle period warns again before it ends.
  idle_warned_ = false;
}

std::string ConsoleInput::ReadLocalKeyText() {
  return LocalKeyText(keyboard_.ReadLocalKey());
}

bool ConsoleInput::KeyArrivesWithin(int ticks) {
  const int32_t start = clock_.ReadTickCount();
  for (;;) {
    if (KeyWaiting() != 0)
      return true;
    int32_t passed = clock_.ReadTickCount() - start;
    if (passed < 0)
      passed += kBiosTicksPerDay;
    if (passed >= ticks)
      return false;
    // The rest of a key sequence comes within ticks: a short wait.
    if (settings_[DoorSetting::MultitaskerIdle] == 1)
      ReleaseTimeSlice(1);
    UpdateStatus(StatusRefresh::TimeField);
  }
}

int32_t ConsoleInput::CallerIdleSeconds() {
  if (!waiting_)
    return 0;
  int32_t idle = IdleSeconds() - idle_start_;
  if (idle < 0)
    idle += kDoorTicksPerDay / kTicksPerIdleSecond;
  return idle;
}

int32_t ConsoleInput::IdleSeconds() {
  return clock_.ReadTickCount() / kTicksPerIdleSecond;
}

void ConsoleInput::ReleaseTimeSlice(int ticks) {
  std::array<int, 3> fds{};
  size_t count = 0;
  for (int fd : {kit_.PollDescriptor(), keyboard_.PollDescriptor(), CarrierSignalDescriptor()}) {
    if (fd >= 0)
      fds[count++] = fd;
  }
  clock_.ReleaseTimeSlice(std::span<const int>(fds.data(), count), ticks);
}

void ConsoleInput::UpdateStatus(StatusRefresh refresh) {
  if (session_ != nullptr)
    session_->UpdateStatus(refresh);
}

void ConsoleInput::CarrierLostExit() {
  if (session_ != nullptr)
    session_->CarrierLost();
  throw DoorExit{0};
}

void ConsoleInput::LeaveDoorExit() {
  if (session_ != nullptr)
    session_->LeaveDoor();
  throw DoorExit{0};
}

}  // namespace scribble
