/*
 * Turns the parsed session and the sysop's options into the two tables the door opens with:
 * message texts and numeric settings. Option overrides and the proper-cased name are written into
 * the session first, because the messages take copies of its fields and later session changes do
 * not reach them. BuildDoorTables then picks colour codes from the emulation text, builds both
 * tables and stamps two tags over the status line. No state is kept here between calls; everything
 * passes through the arguments and return values.
 */
#include "door/door_config.h"

#include <algorithm>
#include <string>

#include "console/console_texts.h"
#include "door/drop_file.h"
#include "platform/cp437.h"

namespace scribble {
namespace {

constexpr size_t kStatusLineWidth = 80;
// The emulation tags are seven characters and fill columns 66 to 72; the multitasker tags are six
// and fill 74 to 79. A longer tag would close the gap at column 73 or run towards the end of the
// 80-column line.
constexpr size_t kEmulationTagColumn = 66;
constexpr size_t kMultitaskerTagColumn = 74;
constexpr std::string_view kAuthorCredit = " by the Scribbleboard developers";

// Only the ASCII letters change; accented characters and other high bytes pass through as they
// are.
char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Overwrites characters one for one from a 1-based column; never lengthens the line.
void WriteOver(std::string& line, size_t column, std::string_view tag) {
  // Column 66 is index 65. A tag reaching past the end of the line is cut off there.
  for (size_t i = 0; i < tag.size() && column - 1 + i < line.size(); ++i) {
    line[column - 1 + i] = tag[i];
  }
}

// The parts are only viewed, so temporaries may be passed: they last until the call has copied
// them into the result.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    text += part;
  }
  return text;
}

}  // namespace

std::string ProperCaseName(std::string_view name) {
  std::string text(name);
  if (text.empty()) {
    return text;
  }
  std::transform(text.begin(), text.end(), text.begin(), LowerCase);
  text[0] = UpperCase(text[0]);
  // Stopping one short of the end keeps text[i + 1] in range when the name ends in a separator.
  // "o'NEIL smith-jones" becomes "O'Neil Smith-Jones", but "McDONALD" becomes "Mcdonald".
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == ' ' || c == '-' || c == '.') {
      text[i + 1] = UpperCase(text[i + 1]);
    }
  }
  return text;
}

// Has to run before BuildDoorTables, which reads the emulation and copies the minutes out of the
// session.
void ApplyDoorOptions(const DoorOptions& options, Session& session) {
  if (session.DropFileKind == kLocalSessionKind)
    session.MinutesLeftText = std::to_string(options.local_minutes);
  if (!options.emulation_text.empty())
    session.EmulationText = options.emulation_text;
}

void ProperCaseUserName(Session& session) {
  session.UserName = ProperCaseName(session.UserName);
}

ColourCodes ChooseColourCodes(std::string_view emulation_text) {
  // This compares characters, not numbers: "" and "0" sort before "1" and get no colours, while
  // "10" gets them.
  if (emulation_text < "1") {
    return {};
  }
  return {"\x1B[0m", "\x1B[1m", "\x1B[31m", "\x1B[32m", "\x1B[33m", "\x1B[35m", "\x1B[36m"};
}

DoorMessages BuildDoorMessages(const Session& session, const ColourCodes& c) {
  using M = DoorMessage;
  DoorMessages m;
  m[M::ChatEnterBanner] =
      Join({c.reset, FormFeedText, CrLf, CrLf, c.bold, "Sysop Chat Mode Entered..."});
  m[M::ChatEscHint] = Join({"\xFE", " ESC to End Chat Mode", CrLf});
  m[M::ChatGreeting] =
      Join({CrLf, "Hello ", ShownText(session.UserName), ", this is the Sysop.", CrLf});
  // This message is a colour code alone, so it is empty for a caller without colours.
  m[M::SysopChatColour] = c.cyan;
  m[M::CallerChatColour] = c.magenta;
  m[M::ChatEndBanner] = Join({c.green, CrLf, CrLf, "Sysop Chat Mode Ended.", CrLf});
  // The 30 seconds are fixed wording and do not follow the timeout in the options.
  m[M::IdleWarningText] =
      Join({c.red, CrLf, CrLf, "**** Warning - User inactivity timeout in 30 seconds."});
  m[M::IdleHangupText] =
      Join({c.red, CrLf, "**** User inactivity timeout, Hanging Up...", c.reset});
  m[M::ErrorPrefixText] = "ERROR: ";
  m[M::ShowStopPauseText] = Join({c.reset, FormFeedText, "Press S to Stop or P to Pause", CrLf});
  m[M::ShowPauseText] = Join({c.reset, FormFeedText, "Press P to Pause", CrLf});
  m[M::PauseKeyText] = "P";
  m[M::StopKeyText] = "S";
  m[M::HangingUpText] = " Hanging Up...";
  m[M::NoCarrierText] = "No Carrier, Communication Lost.";
  m[M::DataFileMissingText] = Join({CrLf, CrLf, "Data file not found.", CrLf});
  m[M::ReturningText] = "  Returning to BBS...";
  m[M::ExceededText] = "Exceeded  ";
  m[M::TimeLimitText] =
      Join({c.red, CrLf, CrLf, "**** Time Limit Exceeded. Call Back Tomorrow ****", CrLf, CrLf});
  m[M::MorePromptText] =
      Join({c.bold, c.green, "More ", c.yellow, "Y", c.green, "/", c.yellow, "n", c.green, "? "});
  m[M::YesKeyText] = "Y";
  m[M::NoKeyText] = "N";
  m[M::MoreEraseText] = Join({c.reset, std::string(12, '\b')});
  // Starts at full width because the tags can only overwrite characters that are already there.
  m[M::StatusTopLine] = CreditLine();
  m[M::PausedText] = " Paused   ";
  m[M::ShellNoticeText] = Join({CrLf, c.red, "The Sysop has shelled to DOS..."});
  m[M::ShellBannerText] =
      Join({c.reset, "Sysop DOS Shell Function:", CrLf, CrLf, "Type EXIT to return to door"});
  m[M::ShellReturnText] =
      Join({c.bold, c.green, CrLf, "The Sysop has Returned from DOS, Thanks for Waiting!"});
  m[M::LowTimeText] =
      Join({c.red, CrLf, "**** Warning: Less than 2 minutes remaining this call.", CrLf});
  m[M::UserNameText] = session.UserName;
  m[M::UserLocationText] = session.UserLocation;
  m[M::BaudText] = session.BaudText;
  // OpenDoor works out the port and the emulation from these message copies, not from the session.
  m[M::PortText] = session.PortText;
  m[M::EmulationText] = session.EmulationText;
  m[M::MinutesLeftText] = session.MinutesLeftText;
  m[M::LocalModeText] = "Local Mode";
  m[M::MinutesSuffixText] = " min. ";
  return m;
}

DoorSettings BuildDoorSettings(const DoorOptions& options) {
  using S = DoorSetting;
  DoorSettings s;
  s[S::HangupDropTicks] = 55;
  s[S::SpareSetting2] = 15;
  s[S::IdleTimeoutSecs] = options.idle_timeout_secs;
  s[S::NoCarrierPauseTicks] = 18;
  s[S::SpareSetting5] = 72;
  // OpenDoor turns the status lines off for any value above 24, so 23 keeps them on.
  s[S::DoorWindowRows] = 23;
  s[S::WatchCarrier] = 1;
  s[S::StatusAttribute] = 1 * 16 + 11;
  s[S::ClockRunning] = 1;
  s[S::SpareSetting10] = 0;
  s[S::ShellStartRow] = 5;
  s[S::SysopExitKeys] = 1;
  // Matches the "Less than 2 minutes" wording of LowTimeText; change the two together.
  s[S::LowTimeWarnSecs] = 120;
  s[S::TimeAdjustKeys] = 1;
  s[S::SysopInterrupted] = 0;
  s[S::ChatActive] = 0;
  s[S::StatusLinesOn] = 1;
  s[S::StatusBaudColumn] = 42;
  s[S::LocalAvatar] = 1;
  s[S::MultitaskerIdle] = 1;
  return s;
}

void WriteEmulationTag(std::string& status_top_line, std::string_view emulation_text) {
  // Stays empty for a text that matches no case, and then nothing is written. "3" sorts after "2"
  // and gets the AVT tag, but "10" sorts between "1" and "2" and gets none.
  std::string_view tag;
  if (emulation_text == "0") {
    tag = "(ASCII)";
  } else if (emulation_text == "1") {
    tag = " (ANSI)";
  } else if (emulation_text >= "2") {
    tag = "  (AVT)";
  }
  WriteOver(status_top_line, kEmulationTagColumn, tag);
}

void WriteMultitaskerTag(std::string& status_top_line, int multitasker) {
  // Stands for every kind the switch does not list.
  std::string_view tag = " (DOS)";
  switch (multitasker) {
    case 1:
      tag = " (WIN)";
      break;
    case 2:
      tag = "  (DV)";
      break;
    case 5:
      tag = "(OS/2)";
      break;
  }
  WriteOver(status_top_line, kMultitaskerTagColumn, tag);
}

void BuildDoorTables(const Session& session, int multitasker, DoorSettings& settings,
                     DoorMessages& messages, const DoorOptions& options) {
  messages = BuildDoorMessages(session, ChooseColourCodes(session.EmulationText));
  settings = BuildDoorSettings(options);
  // The tags go on after the messages are built, since building them again would put back the
  // untagged credit line.
  WriteEmulationTag(messages[DoorMessage::StatusTopLine], session.EmulationText);
  WriteMultitaskerTag(messages[DoorMessage::StatusTopLine], multitasker);
}

std::string CreditLine() {
  std::string line = Join({" Scribbleboard   ", kDoorVersion, " graffiti wall door"});
  // Pads with blanks so that both tag columns exist.
  line.resize(kStatusLineWidth, ' ');
  return line;
}

std::string TitleLine() {
  return Join({" Scribbleboard   ", kDoorVersion, kAuthorCredit});
}

}  // namespace scribble
