/*
 * Checks how a session and the sysop's options turn into the door's settings and message tables,
 * using plain values with no line, console or clock. Options are applied to the session first,
 * since they rewrite its emulation and minutes texts, and the tables are then built from that
 * session. The two whole-table tests spell out their expected values, so a change to a setting or
 * text must be made here too. Tests that need a full caller take one from a shared helper, and no
 * state passes from one test to the next.
 */
#include "door/door_config.h"

#include <gtest/gtest.h>

#include <string>

namespace scribble {
namespace {

// A letter is raised at the start of the name and after a blank, hyphen, apostrophe or dot; other
// letters are lowered. A digit or a high byte takes up the start position without opening a new
// word, so "1ST." gives "1st." and the L after \x8E goes down. Blanks are neither trimmed nor
// merged.
TEST(ProperCaseNameTest, Cases) {
  const struct {
    std::string_view name, proper;
  } cases[] = {
      {"SEAN O'BRIEN-SMITH JR.", "Sean O'Brien-Smith Jr."},
      {"mary ann", "Mary Ann"},
      {"", ""},
      {"JOHN ", "John "},
      {"JOHN-", "John-"},
      {"a.b.c", "A.B.C"},
      {"mcdonald  x", "Mcdonald  X"},
      {"1ST. CHOICE", "1st. Choice"},
      {"\x8E"
       "LISE",
       "\x8E"
       "lise"},  // only A to Z change case
      {"'", "'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProperCaseName(c.name), c.proper) << c.name;
  }
  Session session;
  // The session form edits UserName in place, so whatever is built from the session afterwards
  // sees the new casing.
  session.UserName = "JOHN Q. PUBLIC";
  ProperCaseUserName(session);
  EXPECT_EQ(session.UserName, "John Q. Public");
}

// Table order doesn't matter, since each row is looked up by its slot.
TEST(DoorSettingsTest, EverySlotAsTabled) {
  using S = DoorSetting;
  const struct {
    S setting;
    int16_t value;
  } table[] = {
      {S::HangupDropTicks, 55},     {S::SpareSetting2, 15},   {S::IdleTimeoutSecs, 120},
      {S::NoCarrierPauseTicks, 18}, {S::SpareSetting5, 72},   {S::DoorWindowRows, 23},
      {S::WatchCarrier, 1},         {S::StatusAttribute, 27}, {S::ClockRunning, 1},
      {S::SpareSetting10, 0},       {S::ShellStartRow, 5},    {S::SysopExitKeys, 1},
      {S::LowTimeWarnSecs, 120},    {S::TimeAdjustKeys, 1},   {S::SysopInterrupted, 0},
      {S::ChatActive, 0},           {S::StatusLinesOn, 1},    {S::StatusBaudColumn, 42},
      {S::LocalAvatar, 1},          {S::MultitaskerIdle, 1},
  };
  // A new setting stops the build until it has a row here. Only the number of rows is compared, so
  // each row must name a different slot.
  static_assert(std::size(table) == kDoorSettingCount);
  const DoorSettings settings = BuildDoorSettings();
  for (const auto& row : table) {
    EXPECT_EQ(settings[row.setting], row.value) << static_cast<int>(row.setting);
  }
}

// The sysop's options change the inactivity timeout, and the minutes of a local session
// without a drop file only: a drop file's minutes, a local one's included, stay its own.
TEST(DoorOptionsTest, IdleTimeoutAndLocalMinutes) {
  DoorOptions options;
  options.idle_timeout_secs = 300;
  options.local_minutes = 45;
  // The timeout reaches the settings through BuildDoorSettings, while the minutes reach the
  // session through ApplyDoorOptions; each half is checked where it lands.
  EXPECT_EQ(BuildDoorSettings(options)[DoorSetting::IdleTimeoutSecs], 300);
  EXPECT_EQ(BuildDoorSettings()[DoorSetting::IdleTimeoutSecs], 120);

  Session local = LocalSession();
  ApplyDoorOptions(DoorOptions{}, local);
  EXPECT_EQ(local.MinutesLeftText, "20");
  // The same session is used again on purpose: the 20 minutes already in it must give way to the
  // 45 now asked for.
  ApplyDoorOptions(options, local);
  EXPECT_EQ(local.MinutesLeftText, "45");

  Session from_file = LocalSession();
  // A non-zero DropFileKind is what sets this session apart from the one above, and it is enough
  // to keep the 60 against the option's 45.
  from_file.DropFileKind = 1;
  from_file.MinutesLeftText = "60";
  ApplyDoorOptions(options, from_file);
  EXPECT_EQ(from_file.MinutesLeftText, "60");
}

// --emulation stands in for the drop file's emulation text, from which the colour codes, the
// status tag and the console's emulation all follow.
TEST(DoorOptionsTest, EmulationOverTheDropFile) {
  // An empty option means none was given and leaves the file's text alone. "0" is a real choice
  // and replaces "2", so the test for a missing option has to be on emptiness, not on the number.
  const struct {
    std::string_view from_file, option, result;
  } cases[] = {
      {"2", "1", "1"}, {"2", "0", "0"}, {"", "2", "2"}, {"1", "", "1"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    Session session = LocalSession();
    session.DropFileKind = 1;
    session.EmulationText = std::string(c.from_file);
    DoorOptions options;
    options.emulation_text = std::string(c.option);
    ApplyDoorOptions(options, session);
    EXPECT_EQ(session.EmulationText, c.result) << c.from_file << " " << c.option;
  }
}

// The chat greeting goes to the caller: a name with control bytes is shown with blanks; the
// sysop's status row shows the name as it is, glyphs and all.
TEST(DoorMessagesTest, TheGreetingShowsControlBytesInTheNameAsBlanks) {
  Session session = LocalSession();
  // The zero byte is added as a single char because a literal holding it would end there when
  // appended, losing the Y.
  session.UserName = std::string("Eve\x1B[2J\x07") + "X\x7F" + '\0' + "Y";
  const DoorMessages m = BuildDoorMessages(session, ChooseColourCodes("1"));
  // Each control byte becomes one blank, so DEL and the zero byte leave two between X and Y. Only
  // the ESC of the clear-screen sequence is replaced; its "[2J" stays as harmless visible text.
  EXPECT_EQ(m[DoorMessage::ChatGreeting], "\r\nHello Eve [2J X  Y, this is the Sysop.\r\n");
  EXPECT_EQ(m[DoorMessage::UserNameText], session.UserName);
}

// Everything but the emulation text is fixed, so differences between the tables built from two
// such sessions come from the emulation alone.
Session SessionWithEmulation(std::string_view emulation) {
  Session session;
  session.UserName = "Sean O'Brien";
  session.UserLocation = "Nowhere";
  session.BaudText = "38400 Baud";
  session.PortText = "1";
  session.EmulationText = std::string(emulation);
  session.MinutesLeftText = "45";
  return session;
}

TEST(DoorMessagesTest, EverySlotWithAnsiCodes) {
  using M = DoorMessage;
  const std::string esc = "\x1B";
  // The status line adds up to 80 columns: 42 of text, 23 blanks, the seven-column emulation tag
  // from column 66, a blank, the six-column multitasker tag from column 74, and a last blank.
  const struct {
    M message;
    std::string text;
  } table[] = {
      {M::ChatEnterBanner, esc + "[0m\f\r\n\r\n" + esc + "[1mSysop Chat Mode Entered..."},
      {M::ChatEscHint, "\xFE ESC to End Chat Mode\r\n"},
      {M::ChatGreeting, "\r\nHello Sean O'Brien, this is the Sysop.\r\n"},
      {M::SysopChatColour, esc + "[36m"},
      {M::CallerChatColour, esc + "[35m"},
      {M::ChatEndBanner, esc + "[32m\r\n\r\nSysop Chat Mode Ended.\r\n"},
      {M::IdleWarningText,
       esc + "[31m\r\n\r\n**** Warning - User inactivity timeout in 30 seconds."},
      {M::IdleHangupText,
       esc + "[31m\r\n**** User inactivity timeout, Hanging Up..." + esc + "[0m"},
      {M::ErrorPrefixText, "ERROR: "},
      {M::ShowStopPauseText, esc + "[0m\fPress S to Stop or P to Pause\r\n"},
      {M::ShowPauseText, esc + "[0m\fPress P to Pause\r\n"},
      {M::PauseKeyText, "P"},
      {M::StopKeyText, "S"},
      {M::HangingUpText, " Hanging Up..."},
      {M::NoCarrierText, "No Carrier, Communication Lost."},
      {M::DataFileMissingText, "\r\n\r\nData file not found.\r\n"},
      {M::ReturningText, "  Returning to BBS..."},
      {M::ExceededText, "Exceeded  "},
      {M::TimeLimitText,
       esc + "[31m\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n"},
      {M::MorePromptText, esc + "[1m" + esc + "[32mMore " + esc + "[33mY" + esc + "[32m/" + esc +
                              "[33mn" + esc + "[32m? "},
      {M::YesKeyText, "Y"},
      {M::NoKeyText, "N"},
      {M::MoreEraseText, esc + "[0m\b\b\b\b\b\b\b\b\b\b\b\b"},
      {M::StatusTopLine, std::string(" Scribbleboard   v 1.00 graffiti wall door") +
                             std::string(23, ' ') + " (ANSI)  (DOS) "},
      {M::PausedText, " Paused   "},
      {M::ShellNoticeText, "\r\n" + esc + "[31mThe Sysop has shelled to DOS..."},
      {M::ShellBannerText, esc + "[0mSysop DOS Shell Function:\r\n\r\nType EXIT to return to door"},
      {M::ShellReturnText,
       esc + "[1m" + esc + "[32m\r\nThe Sysop has Returned from DOS, Thanks for Waiting!"},
      {M::LowTimeText, esc + "[31m\r\n**** Warning: Less than 2 minutes remaining this call.\r\n"},
      {M::UserNameText, "Sean O'Brien"},
      {M::UserLocationText, "Nowhere"},
      {M::BaudText, "38400 Baud"},
      {M::PortText, "1"},
      {M::EmulationText, "1"},
      {M::MinutesLeftText, "45"},
      {M::LocalModeText, "Local Mode"},
      {M::MinutesSuffixText, " min. "},
  };
  static_assert(std::size(table) == kDoorMessageCount);
  DoorSettings settings;
  DoorMessages messages;
  // One call fills both tables. The 0 is the multitasker number, which gives the (DOS) tag
  // expected in the status line.
  BuildDoorTables(SessionWithEmulation("1"), 0, settings, messages);
  for (const auto& row : table) {
    EXPECT_EQ(messages[row.message], row.text) << static_cast<int>(row.message);
  }
  EXPECT_EQ(settings[DoorSetting::StatusAttribute], 27);
}

TEST(DoorMessagesTest, ColourCodesAndEmulationTagByTextComparison) {
  // The texts are compared byte by byte, not as numbers. "00" and " 1" sort below "1" and get no
  // colour codes. "10" sorts between "1" and "2", so it gets codes but no tag. "\xB0" sorts above
  // the digits because std::string compares bytes as unsigned, and lands with the AVT texts.
  const struct {
    std::string_view emulation;
    bool codes;
    std::string_view tag;  // columns 66 to 72
  } cases[] = {
      {"0", false, "(ASCII)"},  {"", false, "       "}, {"1", true, " (ANSI)"},
      {"2", true, "  (AVT)"},   {"3", true, "  (AVT)"}, {"10", true, "       "},
      {"00", false, "       "}, {"9", true, "  (AVT)"}, {"\xB0", true, "  (AVT)"},
      {" 1", false, "       "},
  };
  for (const auto& c : cases) {
    // Names the row in each failure below, which matters because several checks share one loop.
    SCOPED_TRACE(std::string(c.emulation));
    DoorSettings settings;
    DoorMessages messages;
    BuildDoorTables(SessionWithEmulation(c.emulation), 0, settings, messages);
    EXPECT_EQ(messages[DoorMessage::SysopChatColour], c.codes ? "\x1B[36m" : "");
    EXPECT_EQ(messages[DoorMessage::IdleWarningText].find('\x1B') != std::string::npos, c.codes);
    // Without codes the prompt is exactly its ten visible characters; with them the same text is
    // broken up by colour changes.
    EXPECT_EQ(messages[DoorMessage::MorePromptText] == "More Y/n? ", !c.codes);
    const std::string& line = messages[DoorMessage::StatusTopLine];
    // Must be fatal: the substr calls below throw if the line is shorter than their start.
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(65, 7), c.tag);
    // Positions count from 0, so this is columns 47 to 65, the gap between the credit text and the
    // emulation tag.
    EXPECT_EQ(line.substr(46, 19), std::string(19, ' '));
    EXPECT_EQ(line.substr(72, 1), " ");
    EXPECT_EQ(messages[DoorMessage::EmulationText], c.emulation);
  }
}

TEST(DoorMessagesTest, MultitaskerTagFromColumn74) {
  // Tags are set to the right in six columns, so "(DV)" has two leading blanks and "(OS/2)" none.
  // Numbers without a tag of their own, 3 and -1 here, fall back to (DOS).
  const struct {
    int multitasker;
    std::string_view tag;
  } cases[] = {{0, " (DOS)"}, {1, " (WIN)"}, {2, "  (DV)"},
               {5, "(OS/2)"}, {3, " (DOS)"}, {-1, " (DOS)"}};
  for (const auto& c : cases) {
    // The tag is written into the line itself, so each row starts from a fresh one.
    std::string line = CreditLine();
    WriteMultitaskerTag(line, c.multitasker);
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(73, 6), c.tag) << c.multitasker;
    EXPECT_EQ(line.substr(72, 1), " ");
    EXPECT_EQ(line.substr(79), " ");
  }
  // A tag never lengthens a line, even one shorter than the tag's columns.
  std::string short_line(70, '-');
  // Only five of the tag's seven characters fit between position 65 and the end at 70, giving "
  // (ANS". The multitasker tag would start at position 73, past the end, so the second call
  // changes nothing.
  WriteEmulationTag(short_line, "1");
  WriteMultitaskerTag(short_line, 1);
  EXPECT_EQ(short_line, std::string(65, '-') + " (ANS");
}

TEST(DoorMessagesTest, CreditAndTitleLines) {
  const std::string credit = CreditLine();
  ASSERT_EQ(credit.size(), 80u);
  EXPECT_TRUE(credit.starts_with(" Scribbleboard   v 1.00"));
  // The last non-blank position plus one is the text's length, which must stay within 46 columns
  // to leave room for the tags.
  EXPECT_EQ(credit.find_last_not_of(' ') + 1 <= 46, true) << credit;
  // Unlike the credit line, the title is not padded to 80 columns.
  EXPECT_EQ(TitleLine(), " Scribbleboard   v 1.00 by the Scribbleboard developers");
}

}  // namespace
}  // namespace scribble
