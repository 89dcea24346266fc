#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace scribble {

// The door's settings, by slot number. The values are decided by the door's configuration.
enum class DoorSetting : int {
  HangupDropTicks = 1,
  SpareSetting2,
  IdleTimeoutSecs,
  NoCarrierPauseTicks,
  SpareSetting5,
  DoorWindowRows,
  WatchCarrier,
  StatusAttribute,
  ClockRunning,
  SpareSetting10,
  ShellStartRow,
  SysopExitKeys,
  LowTimeWarnSecs,
  TimeAdjustKeys,
  SysopInterrupted,
  ChatActive,
  StatusLinesOn,
  StatusBaudColumn,
  LocalAvatar,
  MultitaskerIdle,
};
inline constexpr int kDoorSettingCount = 20;

// The door's messages, by slot number.
enum class DoorMessage : int {
  ChatEnterBanner = 1,
  ChatEscHint,
  ChatGreeting,
  SysopChatColour,
  CallerChatColour,
  ChatEndBanner,
  IdleWarningText,
  IdleHangupText,
  ErrorPrefixText,
  ShowStopPauseText,
  ShowPauseText,
  PauseKeyText,
  StopKeyText,
  HangingUpText,
  NoCarrierText,
  DataFileMissingText,
  ReturningText,
  ExceededText,
  TimeLimitText,
  MorePromptText,
  YesKeyText,
  NoKeyText,
  MoreEraseText,
  StatusTopLine,
  PausedText,
  ShellNoticeText,
  ShellBannerText,
  ShellReturnText,
  LowTimeText,
  UserNameText,
  UserLocationText,
  BaudText,
  PortText,
  EmulationText,
  MinutesLeftText,
  LocalModeText,
  MinutesSuffixText,
};
inline constexpr int kDoorMessageCount = 37;

// 20 numbered 16-bit settings, read and written by name.
class DoorSettings {
 public:
  int16_t& operator[](DoorSetting s) { return slots_[static_cast<int>(s) - 1]; }
  int16_t operator[](DoorSetting s) const { return slots_[static_cast<int>(s) - 1]; }

 private:
  std::array<int16_t, kDoorSettingCount> slots_{};
};

// 37 numbered texts (CP437 bytes), read and written by name.
class DoorMessages {
 public:
  std::string& operator[](DoorMessage m) { return slots_[static_cast<int>(m) - 1]; }
  const std::string& operator[](DoorMessage m) const { return slots_[static_cast<int>(m) - 1]; }

 private:
  std::array<std::string, kDoorMessageCount> slots_;
};

}  // namespace scribble
