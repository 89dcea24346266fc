#include "wall/wall_session.h"

#include <utility>

#include "console/console_texts.h"
#include "door/door_config.h"
#include "platform/cp437.h"
#include "platform/impossible.h"
#include "platform/text.h"
#include "records/wall_append.h"
#include "walltools/wall_append.h"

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

// The keys a pause of the listing takes besides Enter.
constexpr std::string_view kQuitKeys = "Qq\x1B";
constexpr std::string_view kOlderKeys = "Oo";
constexpr std::string_view kNewerKeys = "Nn";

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
                         AppendJournal* journal, WallChanges* changes, WallSettings settings,
                         CallerMarks* marks)
    : console_(console),
      widgets_(widgets),
      session_(session),
      clock_(clock),
      user_name_(user_name),
      guard_(guard),
      log_(log),
      journal_(journal),
      changes_(changes),
      settings_(std::move(settings)),
      marks_(marks),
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
  // The menu keeps its place below the title's last line.
  int top_row = kMenuTopRow;
  if (const int fresh = NewLinesCount(); fresh > 0) {
    SendCentredLine(std::to_string(fresh) + std::string(kNewLinesText));
    ++top_row;
  }
  return widgets_.LightbarMenu(
      "Main menu", main_menu_items_, static_cast<int>(main_menu_items_.size()), kMenuNormalColour,
      kMenuLetterColour, kMenuBackColour, top_row, kMenuBoxStyle, kMenuShadow);
}

WallSession::PauseChoice WallSession::PausePrompt(bool older_pages) {
  console_.SetColour(kCyan, kBlack);
  console_.SendText("To continue, Press ");
  std::string keys(kQuitKeys);
  keys += kNewerKeys;
  if (older_pages)
    keys += kOlderKeys;
  std::string key;
  const int choice = widgets_.ChoiceBar("Enter", 1, {kPauseKeysText, keys}, key);
  console_.NewLines(2);
  if (choice != 0 || kNewerKeys.find(key) != std::string_view::npos)
    return PauseChoice::Continue;
  if (kOlderKeys.find(key) != std::string_view::npos)
    return PauseChoice::Older;
  return PauseChoice::Quit;
}

// The listing goes a page at a time from where it starts, each page read on its own, so a
// page of the fullest wall costs what a page of a short one does. The last page's pause
// closes the listing; going back a page starts the screen again from the title.
void WallSession::ReadWall() {
  const auto title = [this] {
    console_.ClearScreen();
    console_.SetColour(kWhite, kBlack);
    // All 50 characters of the title are centred, padding included.
    SendCentredLine(ShownText(current_wall_.WallTitle()));
  };
  title();
  file_work_ = FileWork::ReadingWall;
  const std::string wall_file = WallFileNameToOpen(current_wall_);
  const RecordFile file = OpenRecordFile(wall_file);
  log_.Note("wall read " + QuotedLogText(wall_file));
  const int count = WholeRecordCount(file);
  int first = ListingStart(file, wall_file, count);
  uint64_t newest_seen = 0;
  for (;;) {
    file_work_ = FileWork::ReadingWall;
    const int shown = ShowPage(file, wall_file, first, count, newest_seen);
    file_work_ = FileWork::None;
    const PauseChoice choice = PausePrompt(first > 1);
    if (choice == PauseChoice::Quit)
      break;
    if (choice == PauseChoice::Older) {
      first = std::max(1, first - kEntriesPerPage);
      title();
      continue;
    }
    if (first + shown > count)
      break;
    first += shown;
  }
  if (newest_seen != 0)
    MarkSeen(wall_file, newest_seen);
}

int WallSession::ShowPage(const RecordFile& file, const std::string& wall_file, int first,
                          int count, uint64_t& newest_seen) {
  const std::vector<WallEntryRecord> page =
      ReadEntryRange(file, first, std::min(kEntriesPerPage, count - first + 1));
  std::vector<std::optional<EntryStamp>> stamps(page.size());
  if (settings_.dates || marks_) {
    // Dates are a help to the listing: a dates file that cannot be read leaves them out.
    try {
      stamps = ReadEntryStamps(wall_file, first, page);
    } catch (const DoorError&) {
    }
  }
  for (size_t i = 0; i < page.size(); ++i) {
    std::string writer = ShownText(page[i].WriterName());
    if (settings_.dates && stamps[i] && stamps[i]->written) {
      // At the right end of the line, level with the end of the entry's text below it.
      const std::string date = EntryDateShortText(*stamps[i]->written);
      writer.resize(WallEntryRecord::kEntryTextWidth - date.size(), ' ');
      writer += date;
    }
    if (stamps[i])
      newest_seen = std::max(newest_seen, stamps[i]->serial);
    console_.SetColour(kGreen, kBlack);
    console_.NewLines(1);
    console_.SendLine(writer);
    console_.SetColour(kYellow, kBlack);
    console_.SendLine(ShownText(page[i].EntryText()));
  }
  return static_cast<int>(page.size());
}

int WallSession::ListingStart(const RecordFile& file, const std::string& wall_file, int count) {
  if (marks_) {
    if (const std::optional<uint64_t> seen = CurrentMark(file, wall_file, count)) {
      const std::optional<int> newer = FirstNewer(file, wall_file, count, *seen);
      if (newer && *newer <= count)
        return *newer;
    }
  }
  if (settings_.reading == ReadingOrder::Newest)
    return std::max(1, count - kEntriesPerPage + 1);
  return 1;
}

std::optional<int> WallSession::FirstNewer(const RecordFile& file, const std::string& wall_file,
                                           int count, uint64_t seen) {
  // Serials rise in the wall's order: a search by halves reads a few slots, not the wall.
  const auto serial_of = [&](int number) -> std::optional<uint64_t> {
    const std::vector<WallEntryRecord> record = ReadEntryRange(file, number, 1);
    if (record.empty())
      return std::nullopt;
    const std::optional<EntryStamp> stamp = ReadEntryStamps(wall_file, number, record).front();
    return stamp ? std::optional(stamp->serial) : std::nullopt;
  };
  if (count == 0)
    return 1;
  const std::optional<uint64_t> newest = serial_of(count);
  if (!newest)
    return std::nullopt;
  if (*newest <= seen)
    return count + 1;
  int low = 1;
  int high = count;  // entry `high` is newer than the mark
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const std::optional<uint64_t> serial = serial_of(middle);
    if (!serial)
      return std::nullopt;
    if (*serial > seen)
      high = middle;
    else
      low = middle + 1;
  }
  return high;
}

std::optional<uint64_t> WallSession::CurrentMark(const RecordFile& file,
                                                 const std::string& wall_file, int count) {
  if (!marks_)
    return std::nullopt;
  if (!mark_) {
    mark_ = marks_->Seen(wall_file);
    // A caller who calls is seen, reading or not: only a year without a call forgets them.
    if (*mark_)
      marks_->MarkSeen(wall_file, **mark_);
    if (!*mark_ && count > 0) {
      // A first visit: from now on the caller is told what comes after what is there today.
      const std::vector<WallEntryRecord> newest = ReadEntryRange(file, count, 1);
      const std::optional<EntryStamp> stamp =
          newest.empty() ? std::nullopt : ReadEntryStamps(wall_file, count, newest).front();
      if (stamp) {
        marks_->MarkSeen(wall_file, stamp->serial);
        mark_ = stamp->serial;
      }
    }
  }
  return *mark_;
}

void WallSession::MarkSeen(const std::string& wall_file, uint64_t serial) {
  if (!marks_)
    return;
  marks_->MarkSeen(wall_file, serial);
  if (!mark_ || !*mark_ || **mark_ < serial)
    mark_ = serial;
}

int WallSession::NewLinesCount() {
  if (!marks_)
    return 0;
  // The count is a help to the title screen: a wall not there yet, or a file that cannot be
  // read, shows none.
  try {
    const std::string wall_file = WallFileNameToOpen(current_wall_);
    const RecordFile file = OpenRecordFile(wall_file, /*create=*/false);
    const int count = WholeRecordCount(file);
    const std::optional<uint64_t> seen = CurrentMark(file, wall_file, count);
    if (!seen)
      return 0;
    const std::optional<int> first = FirstNewer(file, wall_file, count, *seen);
    return first ? count - *first + 1 : 0;
  } catch (const DoorError&) {
    return 0;
  }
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
  WallAppendOptions append;
  append.keep = settings_.KeepFor(wall_file);
  append.journal = journal_;
  const AppendedEntry appended = AppendWallEntry(wall_file, writer_record_, EntryDateNow(), append);
  const int number = appended.record_number;
  file_work_ = FileWork::None;
  // The caller's own line is not new to them, when it was the only line they had not seen.
  if (marks_ && mark_ && *mark_) {
    try {
      const RecordFile file = OpenRecordFile(wall_file, /*create=*/false);
      const std::optional<int> newer = FirstNewer(file, wall_file, WholeRecordCount(file), **mark_);
      if (newer && *newer == number)
        MarkSeen(wall_file, appended.serial);
    } catch (const DoorError&) {
    }
  }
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
    mark_.reset();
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
