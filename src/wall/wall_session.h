#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/door_session.h"
#include "marks/caller_marks.h"
#include "platform/activity_log.h"
#include "platform/door_error.h"
#include "platform/tick_clock.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "records/wall_changes.h"
#include "records/wall_settings.h"
#include "wall/wall_guard.h"
#include "widgets/widgets.h"

namespace scribble {

// What the caller came for: the title screen with the current wall, the main menu, and the
// flows that read the wall, write a line onto it, go to a different wall and quit to the BBS.
// Every screen goes out through the console, so the caller and the sysop see the same; every
// wait is one of the widgets'. The walls are the record files in the current directory.
class WallSession {
 public:
  static constexpr std::string_view kProductName = "Scribbleboard";
  static constexpr std::string_view kAuthorCredit = "by the Scribbleboard developers";
  // Told to the caller when the line could not be appended.
  static constexpr std::string_view kWallNotWrittenText =
      "Sorry, the wall could not be written: your line was not saved.";
  // Told instead when the wall has no room left for another entry.
  static constexpr std::string_view kWallFullText =
      "Sorry, this wall is full: your line was not saved.";
  // Told to the caller, on the write screen, when the line holds a phrase the sysop blocked,
  // and when the caller may not write at all.
  static constexpr std::string_view kLineBlockedText = "Sorry, that line can't go on this wall.";
  static constexpr std::string_view kWriteBannedText =
      "Sorry, you may read the walls but not write on them.";
  // Told when the current wall cannot be read, and when the wall directory cannot be.
  static constexpr std::string_view kWallNotReadText = "Sorry, the wall could not be read.";
  static constexpr std::string_view kWallsNotListedText =
      "Sorry, the list of walls could not be shown.";
  // The wall list shows the first walls of WALLS.DAT, and builds one more text for the record
  // read past them.
  static constexpr int kMaxListedWalls = 10;
  // The longest notice for the sysop's status row: centred, it ends before the time field.
  static constexpr size_t kMaxNoticeLength = 65;
  // Told, at every pause of a listing behind its Enter, what else the caller may do there.
  static constexpr std::string_view kPauseKeysText = " (Q)uit  (O)lder  (N)ewer";
  // The title screen's line, below the wall's name, when the caller has new lines to read.
  static constexpr std::string_view kNewLinesText = " new lines since your last call.";

  enum class MenuChoice { ReadWall = 1, WriteWall, ChooseWall, QuitToBbs };
  // What the caller asked for at a pause of the listing.
  enum class PauseChoice { Continue, Older, Quit };

  // `user_name` is the caller's, proper-cased by the door's configuration. `guard` keeps
  // lines off the walls; `log` hears of every wall read, written, refused and chosen. A
  // `journal` is told of every line appended (the queue of a wall shared with other boards),
  // and `changes` of every wall written, once the line is on it. `settings` are SCRIBBLE.CFG's;
  // `marks` remember what this caller has seen (none for a local session).
  WallSession(Console& console, Widgets& widgets, DoorSession& session, TickClock& clock,
              std::string_view user_name, const WallGuard& guard, ActivityLog& log,
              AppendJournal* journal = nullptr, WallChanges* changes = nullptr,
              WallSettings settings = {}, CallerMarks* marks = nullptr);
  WallSession(const WallSession&) = delete;
  WallSession& operator=(const WallSession&) = delete;

  // The session's loop: title screen, main menu, the chosen flow, and back. A DoorError
  // abandons the flow in progress (its files close as it unwinds) and the title screen comes
  // back. Ends only through the door's exits, which throw DoorExit.
  [[noreturn]] void RunWallSession();

  // One pass of the loop: the title screen, the menu, and the flow chosen, with the error
  // return around it.
  void RunOnce();

  // Clears, shows the product, the caller's name and the current wall, and returns the
  // main menu's choice (1 to 4).
  int ShowTitleScreen();
  void ReadWall();
  void WriteWall();
  void ChooseWall();
  [[noreturn]] void QuitToBbs();
  // The pause of a listing: Enter goes on, Q, q or ESC ends the listing, O goes back a page
  // when there is one (`older_pages`), N goes on as Enter does.
  PauseChoice PausePrompt(bool older_pages = false);

  const WallDirectoryRecord& CurrentWall() const { return current_wall_; }
  const WallEntryRecord& WriterRecord() const { return writer_record_; }

 private:
  void RunFlow(int choice);
  void ErrorReturn(const DoorError& error);
  void SendCentredLine(std::string_view text);
  void RefuseWrite(std::string_view told, const std::string& why);
  // The list's number for wall `n`, through TEMP.HLD while it can be written.
  std::string ListNumber(int n, bool& number_file_failed);
  // Shows the entries from record `first` on, up to a page, and returns how many it showed;
  // the newest serial shown goes to `newest_seen`.
  int ShowPage(const RecordFile& file, const std::string& wall_file, int first, int count,
               uint64_t& newest_seen);
  // Where the listing starts: the first entry the caller has not seen, else the first (or,
  // reading newest first, the newest page).
  int ListingStart(const RecordFile& file, const std::string& wall_file, int count);
  // The number of the first entry newer than `seen` (count + 1 when none is), or nothing
  // when the wall's dates file does not know the entries' serials.
  std::optional<int> FirstNewer(const RecordFile& file, const std::string& wall_file, int count,
                                uint64_t seen);
  // The caller's mark on the current wall, read once a wall; made on a first visit.
  std::optional<uint64_t> CurrentMark(const RecordFile& file, const std::string& wall_file,
                                      int count);
  void MarkSeen(const std::string& wall_file, uint64_t serial);
  // How many entries of the current wall are new to the caller; 0 when unknown.
  int NewLinesCount();
  Console& console_;
  Widgets& widgets_;
  DoorSession& session_;
  TickClock& clock_;
  const std::string user_name_;
  const WallGuard& guard_;
  ActivityLog& log_;
  AppendJournal* const journal_;
  WallChanges* const changes_;
  const WallSettings settings_;
  CallerMarks* const marks_;
  // The caller's mark on the current wall, once read: nothing inside for a first visit.
  std::optional<std::optional<uint64_t>> mark_;

  WallDirectoryRecord current_wall_;
  WallEntryRecord writer_record_;
  const std::array<std::string, 4> main_menu_items_;
  // What the flow in progress is doing with the files, so the error return can tell the
  // caller what did not happen.
  enum class FileWork { None, ReadingWall, ListingWalls, Appending };
  FileWork file_work_ = FileWork::None;
  // The reason of the last error return, shown again once the title screen has redrawn the
  // status rows.
  std::string held_notice_;
};

// An error's reason as the sysop's status row shows it: CP437, no control bytes, cut to
// `width`.
std::string NoticeText(const DoorError& error, size_t width);

}  // namespace scribble
