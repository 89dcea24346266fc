#include "wall/wall_session.h"

#include <utility>

#include "door/door_config.h"
#include "platform/cp437.h"
#include "platform/impossible.h"
#include "platform/text.h"

namespace scribble {
namespace {

// Colours of the wall's screens: PC foreground numbers, all on black.
constexpr int kBlack = 0;
constexpr int kBlue = 9;
constexpr int kGreen = 10;
constexpr int kCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// Both menus: white items with yellow first letters on blue, the box's top border on row 5,
// double horizontal lines, with a shadow.
constexpr int kMenuNormalColour = 15;
constexpr int kMenuLetterColour = 14;
constexpr int kMenuBackColour = 1;
constexpr int kMenuTopRow = 5;
constexpr int kMenuBoxStyle = 2;
constexpr int kMenuShadow = 1;

// The caller's line of graffiti: typed in yellow on blue.
constexpr int kEditorForeground = 14;
constexpr int kEditorBackground = 1;

// About a second, after "Done" and before going back to the BBS.
constexpr int kShortPauseTicks = 18;
// A wall listing stops for the caller after this many entries.
constexpr int kEntriesPerPage = 6;

constexpr std::string_view kYesAbort = "Yes;Abort";
constexpr int kAbort = 2;

// The current wall's file for the log, also when its name cannot be opened.
std::string LoggedWallFile(const WallDirectoryRecord& wall) {
  try {
    return WallFileNameToOpen(wall);
  } catch (const DoorError&) {
    return std::string(TrimTrailingBlanks(wall.WallFileName()));
  }
}

}  // namespace

std::string NoticeText(const DoorError& error, size_t width) {
  std::string notice = ShownText(Utf8ToCp437(error.what()));
  if (notice.size() > width)
    notice.resize(width);
  return notice;
}

WallSession::WallSession(Console& console, Widgets& widgets, DoorSession& session, TickClock& clock,
                         std::string_view user_name, const WallGuard& guard, ActivityLog& log,
                         AppendJournal* journal, WallChanges* changes)
    : console_(console),
      widgets_(widgets),
      session_(session),
      clock_(clock),
      user_name_(user_name),
      guard_(guard),
      log_(log),
      journal_(journal),
      changes_(changes),
      current_wall_(kMainWallTitle, kMainWallFile),
      main_menu_items_{"Read Wall", "Write Wall", "Go to different Wall", "Quit to BBS"} {
  writer_record_.SetWriterName(user_name_);
}

void WallSession::RunWallSession() {
  for (;;)
    RunOnce();
}

void WallSession::RunOnce() {
  try {
    RunFlow(ShowTitleScreen());
  } catch (const DoorError& error) {
    ErrorReturn(error);
  }
}

void WallSession::RunFlow(int choice) {
  switch (static_cast<MenuChoice>(choice)) {
    case MenuChoice::ReadWall:
      ReadWall();
      break;
    case MenuChoice::WriteWall:
      WriteWall();
      break;
    case MenuChoice::ChooseWall:
      ChooseWall();
      break;
    case MenuChoice::QuitToBbs:
      QuitToBbs();
  }
}

// The line is lost and the caller goes back to the title screen; the sysop learns why on the
// status row, and a caller whose line was not written is told so rather than left to think
// it was.
void WallSession::ErrorReturn(const DoorError& error) {
  held_notice_ = NoticeText(error, kMaxNoticeLength);
  session_.ShowStatusNotice(held_notice_);
  std::string_view told;
  switch (std::exchange(file_work_, FileWork::None)) {
    case FileWork::None:
      return;
    case FileWork::ReadingWall:
      told = kWallNotReadText;
      break;
    case FileWork::ListingWalls:
      told = kWallsNotListedText;
      break;
    case FileWork::Appending:
      told = dynamic_cast<const RecordFileFull*>(&error) != nullptr ? kWallFullText
                                                                    : kWallNotWrittenText;
      break;
  }
  console_.SetColour(kLightRed, kBlack);
  SendCentredLine(told);
  clock_.WaitTicks(kShortPauseTicks);
}

void WallSession::SendCentredLine(std::string_view text) {
  console_.SendLine(console_.CentreText(text));
}

int WallSession::ShowTitleScreen() {
  console_.ClearScreen();
  // The clear has redrawn the status rows over the notice of an error just returned from.
  if (!held_notice_.empty())
    session_.ShowStatusNotice(std::exchange(held_notice_, std::string()));
  console_.SetColour(kCyan, kBlack);
  SendCentredLine(kProductName);
  console_.SetColour(kGreen, kBlack);
  SendCentredLine(kDoorVersion);
  console_.SetColour(kBlue, kBlack);
  SendCentredLine(kAuthorCredit);
  console_.SetColour(kYellow, kBlack);
  console_.SendText(ShownText(user_name_));
  console_.SendText(", Your wall is:   ");
  console_.SendLine(ShownText(current_wall_.WallTitle()));
  return widgets_.LightbarMenu(
      "Main menu", main_menu_items_, static_cast<int>(main_menu_items_.size()), kMenuNormalColour,
      kMenuLetterColour, kMenuBackColour, kMenuTopRow, kMenuBoxStyle, kMenuShadow);
}

void WallSession::PausePrompt() {
  console_.SetColour(kCyan, kBlack);
  console_.SendText("To continue, Press ");
  widgets_.ChoiceBar("Enter", 1);
  console_.NewLines(2);
}

void WallSession::ReadWall() {
  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  // All 50 characters of the title are centred, padding included.
  SendCentredLine(ShownText(current_wall_.WallTitle()));
  {
    file_work_ = FileWork::ReadingWall;
    const std::string wall_file = WallFileNameToOpen(current_wall_);
    RecordFile file = OpenRecordFile(wall_file);
    log_.Note("wall read " + QuotedLogText(wall_file));
    RecordScanner scanner(file);
    int shown = 0;
    while (scanner.ReadNext(entry_buffer_.bytes)) {
      console_.SetColour(kGreen, kBlack);
      console_.NewLines(1);
      console_.SendLine(ShownText(entry_buffer_.WriterName()));
      console_.SetColour(kYellow, kBlack);
      console_.SendLine(ShownText(entry_buffer_.EntryText()));
      if (++shown >= kEntriesPerPage) {
        PausePrompt();
        shown = 0;
      }
    }
    file_work_ = FileWork::None;
  }
  PausePrompt();
}

// The caller is told on a write screen of its own, with the pause "Done" would have had, and
// the title screen comes back.
void WallSession::RefuseWrite(std::string_view told, const std::string& why) {
  log_.Note("write blocked " + QuotedLogText(LoggedWallFile(current_wall_)) + ": " + why);
  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  SendCentredLine(told);
  clock_.WaitTicks(kShortPauseTicks);
}

void WallSession::WriteWall() {
  if (guard_.Banned(user_name_)) {
    RefuseWrite(kWriteBannedText, "the caller is banned");
    return;
  }
  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  SendCentredLine("So... ya wana write to that there wall do ya?  What'ch you gona say?");
  int maximum_length = static_cast<int>(WallEntryRecord::kEntryTextWidth);
  writer_record_.SetEntryText(
      widgets_.EditLine(">", kEditorForeground, kEditorBackground, maximum_length));

  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  console_.NewLines(5);
  SendCentredLine("IS THIS WHAT YOU WANT?");
  console_.NewLines(1);
  console_.SetColour(kGreen, kBlack);
  console_.SendLine(ShownText(writer_record_.WriterName()));
  console_.SetColour(kYellow, kBlack);
  console_.SendLine(ShownText(writer_record_.EntryText()));
  console_.NewLines(3);
  if (widgets_.ChoiceBar(kYesAbort, 1) == kAbort)
    return;
  if (const std::optional<std::string> phrase = guard_.BlockedPhrase(writer_record_.EntryText())) {
    RefuseWrite(kLineBlockedText,
                "it holds " + QuotedLogText(*phrase) + ": " +
                    QuotedLogText(TrimTrailingBlanks(writer_record_.EntryText())));
    return;
  }

  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  SendCentredLine("Writing to the Wall");
  file_work_ = FileWork::Appending;
  const std::string wall_file = WallFileNameToOpen(current_wall_);
  const int number = AppendWallEntry(wall_file, writer_record_, journal_);
  file_work_ = FileWork::None;
  log_.Note("wall written " + QuotedLogText(wall_file) + " " + std::to_string(number) + " " +
            QuotedLogText(TrimTrailingBlanks(writer_record_.EntryText())));
  if (changes_ != nullptr)
    changes_->WallChanged(wall_file);
  console_.SetColour(kGreen, kBlack);
  SendCentredLine("Done");
  clock_.WaitTicks(kShortPauseTicks);
}

// The directory is scanned into a list of its own, so the current wall changes only to a
// wall the caller was shown: an empty directory, a choice that lists no wall, or a scan that
// fails leave the caller where they were.
void WallSession::ChooseWall() {
  console_.ClearScreen();
  console_.SetColour(kWhite, kBlack);
  SendCentredLine("YOU MAY CHOOSE FROM ANY OF THE FOLLOWING WALLS");

  std::array<WallDirectoryRecord, kMaxListedWalls + 1> listed;
  std::array<std::string, kMaxListedWalls + 1> items;
  int read = 0;
  {
    file_work_ = FileWork::ListingWalls;
    RecordFile directory = OpenRecordFile(kWallDirectoryFile);
    bool number_file_failed = false;
    // Like the listing, the scan always reads one record past the walls it lists (the first
    // short one, or the first wall beyond the list's room), and numbers that one too, so
    // TEMP.HLD ends holding its number.
    while (!AtEnd(directory) && read < kMaxListedWalls + 1) {
      ++read;
      ReadRecord(directory, read, listed[read - 1].bytes);
      items[read - 1] =
          ListNumber(read, number_file_failed) + "    " + ShownText(listed[read - 1].WallTitle());
    }
    file_work_ = FileWork::None;
  }
  const int walls = read - 1;

  const int choice =
      widgets_.LightbarMenu("Walls:", items, walls, kMenuNormalColour, kMenuLetterColour,
                            kMenuBackColour, kMenuTopRow, kMenuBoxStyle, kMenuShadow);
  if (choice >= 1 && choice <= walls) {
    current_wall_ = listed[choice - 1];
    log_.Note("wall chosen " + QuotedLogText(LoggedWallFile(current_wall_)) + " " +
              QuotedLogText(TrimTrailingBlanks(current_wall_.WallTitle())));
  }
}

// TEMP.HLD is only a scratch file: when it cannot be written (read-only, another node's user's,
// a full disk) the list is numbered without it, and the sysop told why once.
std::string WallSession::ListNumber(int n, bool& number_file_failed) {
  if (!number_file_failed) {
    try {
      return NumberText(n);
    } catch (const DoorError& error) {
      number_file_failed = true;
      session_.ShowStatusNotice(NoticeText(error, kMaxNoticeLength));
    }
  }
  return std::to_string(n);
}

void WallSession::QuitToBbs() {
  console_.ClearScreen();
  console_.SetColour(kYellow, kBlack);
  console_.NewLines(5);
  SendCentredLine("RETURNING TO BBS");
  clock_.WaitTicks(kShortPauseTicks);
  session_.LeaveDoor();
  ImpossiblePath("LeaveDoor came back");
}

}  // namespace scribble
