#include "console/chat_and_shell.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "console/caller_keys.h"
#include "console/console_texts.h"
#include "platform/text.h"
#include "platform/text_screen.h"

namespace scribble {
namespace {

// The chat's line is one screen line: the 80th character wraps it.
constexpr size_t kChatLineWidth = 80;

}  // namespace

ChatAndShell::ChatAndShell(Console& console, ConsoleInput& input, SerialKit& kit,
                           LocalKeyboard& keyboard, TickClock& clock, DoorSettings& settings,
                           const DoorMessages& messages, DoorSession& session, ShellRunner& shell)
    : console_(console),
      input_(input),
      kit_(kit),
      keyboard_(keyboard),
      clock_(clock),
      settings_(settings),
      messages_(messages),
      session_(session),
      shell_(shell) {}

void ChatAndShell::SysopChat() {
  // The chat takes the whole screen; the caller gets back what it had.
  const CallerScreen before = console_.SaveCallerScreen();
  session_.PauseSessionClock();
  settings_[DoorSetting::ChatActive] = 1;
  typist_ = Typist::Nobody;
  line_.clear();
  caller_escape_ = CallerEscape::None;
  console_.SendLine(messages_[DoorMessage::ChatEnterBanner]);
  ShowEscHint();
  console_.SendLine(messages_[DoorMessage::ChatGreeting]);
  input_.FlushInput();

  for (;;) {
    input_.PollSysopKeys();
    std::string key;
    // While Alt is held the key at the head is the next poll's sysop key, not chat text.
    if (keyboard_.AltKeyUp())
      key = input_.ReadLocalKeyText();
    Typist who = Typist::Sysop;
    ChatKey kind;
    if (!key.empty()) {
      kind = ClassifySysopKey(key);
    } else if (kit_.ByteWaiting()) {
      // Read only when the sysop typed nothing in this pass: a byte that comes with a sysop's
      // key waits in the kit for the next pass.
      key.assign(1, static_cast<char>(kit_.ReadByte() & 0xFF));
      who = Typist::Caller;
      kind = ClassifyCallerByte(static_cast<uint8_t>(key[0]));
    } else {
      // Nobody typed: sleep until either side does, or a tick has passed for the status row.
      input_.KeyArrivesWithin(1);
      continue;
    }
    if (kind == ChatKey::Ignored) {
      // A flood of ignored bytes must not keep the time checks from running.
      session_.UpdateStatus(StatusRefresh::TimeField);
      continue;
    }

    if (typist_ != who) {
      console_.SendText(messages_[who == Typist::Sysop ? DoorMessage::SysopChatColour
                                                       : DoorMessage::CallerChatColour]);
      typist_ = who;
    }
    switch (kind) {
      case ChatKey::LineEnd:
        line_.clear();
        console_.NewLines(1);
        break;
      case ChatKey::Erase:
        // Never into the line above: the line holds only what this screen line shows.
        if (!line_.empty()) {
          line_.pop_back();
          console_.SendBackspaces(1);
        }
        break;
      case ChatKey::Text:
        AddToLine(key[0]);
        break;
      case ChatKey::EndChat: {
        std::string banner(messages_[DoorMessage::ChatEndBanner]);
        banner.append(CrLf);
        console_.PutBackCallerScreen(before, true, banner);
        settings_[DoorSetting::ChatActive] = 0;
        settings_[DoorSetting::SysopInterrupted] = 1;
        session_.ResumeSessionClock();
        input_.RestartIdleTimer();
        return;
      }
      case ChatKey::Ignored:
        break;
    }
  }
}

ChatAndShell::ChatKey ChatAndShell::ClassifySysopKey(const std::string& key) const {
  // NUL and a scan code: cursor and function keys mean nothing in the chat.
  if (key.size() != 1)
    return ChatKey::Ignored;
  switch (key[0]) {
    case key::Enter:
      return ChatKey::LineEnd;
    case key::Backspace:
    case key::Delete:
      return ChatKey::Erase;
    case key::Escape:
      return ChatKey::EndChat;
    default:
      return IsTextByte(static_cast<uint8_t>(key[0])) ? ChatKey::Text : ChatKey::Ignored;
  }
}

ChatAndShell::ChatKey ChatAndShell::ClassifyCallerByte(uint8_t byte) {
  // The caller's ESC, alone or leading a key's sequence, never ends the chat.
  if (InCallerSequence(byte))
    return ChatKey::Ignored;
  switch (static_cast<char>(byte)) {
    case key::Enter:
      return ChatKey::LineEnd;
    case key::Backspace:
    case key::Delete:
      return ChatKey::Erase;
    default:
      return IsTextByte(byte) ? ChatKey::Text : ChatKey::Ignored;
  }
}

bool ChatAndShell::InCallerSequence(uint8_t byte) {
  const int32_t now = clock_.ReadTickCount();
  if (caller_escape_ != CallerEscape::None) {
    int32_t passed = now - caller_escape_tick_;
    if (passed < 0)
      passed += kBiosTicksPerDay;
    // Too late to be part of a key: typed on its own.
    if (passed > kEscapeFollowTicks)
      caller_escape_ = CallerEscape::None;
  }
  caller_escape_tick_ = now;
  switch (caller_escape_) {
    case CallerEscape::None:
      break;
    case CallerEscape::Lead:
      caller_escape_ = CallerEscape::None;
      if (byte == '[' || byte == 'O') {
        caller_escape_ = byte == '[' ? CallerEscape::Bracket : CallerEscape::Single;
        caller_escape_bytes_ = 0;
        return true;
      }
      break;
    case CallerEscape::Bracket:
      // Parameter and intermediate bytes, then one final byte.
      if (IsSequenceParameterByte(byte) && ++caller_escape_bytes_ < kMaxSequenceBytes)
        return true;
      caller_escape_ = CallerEscape::None;
      if (IsSequenceFinalByte(byte))
        return true;
      break;
    case CallerEscape::Single:
      caller_escape_ = CallerEscape::None;
      if (IsSequenceFinalByte(byte))
        return true;
      break;
  }
  if (byte == static_cast<uint8_t>(key::Escape)) {
    caller_escape_ = CallerEscape::Lead;
    return true;
  }
  return false;
}

void ChatAndShell::AddToLine(char key) {
  line_.push_back(key);
  if (line_.size() < kChatLineWidth) {
    console_.SendText(std::string_view(&key, 1));
    return;
  }
  // The 80th character, not yet shown, wraps the line at its last blank.
  const size_t blank = line_.rfind(' ');
  if (blank == std::string::npos) {
    // No blank to wrap at: the character is shown and the count starts again.
    line_.clear();
    console_.SendText(std::string_view(&key, 1));
    return;
  }
  const int p = static_cast<int>(blank) + 1;
  // Erase the part of the last word already shown and carry the word over; a blank typed as
  // the 80th leaves nothing to erase or carry.
  console_.SendBackspaces(static_cast<int>(kChatLineWidth) - 1 - p);
  console_.NewLines(1);
  line_.erase(0, blank + 1);
  if (!line_.empty())
    console_.SendText(line_);
}

void ChatAndShell::ShowEscHint() {
  // The hint is the sysop's alone; the caller's screen gets its line ends, so that the rows
  // after it stand on both screens alike.
  const std::string& hint = messages_[DoorMessage::ChatEscHint];
  std::string line_ends;
  for (const char byte : hint) {
    if (byte == '\r' || byte == '\n')
      line_ends.push_back(byte);
  }
  console_.SendToCaller(line_ends);
  console_.ShowLocal(hint);
}

std::vector<std::string> ChatAndShell::ShellBanner(int start_row) const {
  // Drawn apart from the door's model of the caller's screen, which the watchers go on
  // seeing while the shell runs: on a screen cleared as the sysop's is for the shell.
  TextScreen banner_screen;
  ScreenEmulator emulator(banner_screen);
  emulator.State().AvatarLocal = console_.State().AvatarLocal;
  emulator.ResetEmulator(console_.State().WindowBottom);
  std::string banner_text(CrLf);
  banner_text.append(messages_[DoorMessage::ShellBannerText]);
  emulator.Emulate(banner_text);
  std::vector<std::string> banner;
  for (int row = 1; row < start_row; ++row)
    banner.emplace_back(TrimTrailingBlanks(banner_screen.RowText(row)));
  return banner;
}

void ChatAndShell::SysopShell(KeySource asked_at) {
  input_.SetShellActive(true);
  const CallerScreen before = console_.SaveCallerScreen();
  std::string notice(CrLf);
  notice.append(messages_[DoorMessage::ShellNoticeText]);
  notice.append(CrLf);
  console_.SendNotice(notice, true);

  // The sysop's terminal shows the banner above the shell's first row.
  const int start_row =
      std::clamp<int>(settings_[DoorSetting::ShellStartRow], 1, TextScreen::kRows);
  const std::optional<std::string> failure = shell_.RunShell(ShellBanner(start_row), asked_at);

  session_.UpdateStatus(StatusRefresh::AllRows);
  std::string back(CrLf);
  back.append(messages_[DoorMessage::ShellReturnText]);
  back.append(CrLf);
  back.append(CrLf);
  console_.PutBackCallerScreen(before, false, back);
  // After the return text, whose refresh would write the time field over it first.
  if (failure)
    session_.ShowStatusNotice(*failure);
  settings_[DoorSetting::SysopInterrupted] = 1;
  input_.SetShellActive(false);
  // The sysop's time in the shell is not the caller's inactivity.
  input_.RestartIdleTimer();
}

}  // namespace scribble
