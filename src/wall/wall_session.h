#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/door_session.h"
#include "platform/activity_log.h"
#include "platform/door_error.h"
#include "platform/tick_clock.h"
#include "records/record_file.h"
#include "records/wall_changes.h"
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

  enum class MenuChoice { ReadWall = 1, WriteWall, ChooseWall, QuitToBbs };

  // `user_name` is the caller's, proper-cased by the door's configuration. `guard` keeps
  // lines off the walls; `log` hears of every wall read, written, refused and chosen. A
  // `journal` is told of every line appended (the queue of a wall shared with other boards),
  // and `changes` of every wall written, once the line is on it.
  WallSession(Console& console, Widgets& widgets, DoorSession& session, TickClock& clock,
              std::string_view user_name, const WallGuard& guard, ActivityLog& log,
              AppendJournal* journal = nullptr, WallChanges* changes = nullptr);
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
  void PausePrompt();

  const WallDirectoryRecord& CurrentWall() const { return current_wall_; }
  const WallEntryRecord& WriterRecord() const { return writer_record_; }

 private:
  void RunFlow(int choice);
  void ErrorReturn(const DoorError& error);
  void SendCentredLine(std::string_view text);
  void RefuseWrite(std::string_view told, const std::string& why);
  // The list's number for wall `n`, through TEMP.HLD while it can be written.
  std::string ListNumber(int n, bool& number_file_failed);

  Console& console_;
  Widgets& widgets_;
  DoorSession& session_;
  TickClock& clock_;
  const std::string user_name_;
  const WallGuard& guard_;
  ActivityLog& log_;
  AppendJournal* const journal_;
  WallChanges* const changes_;

  WallDirectoryRecord current_wall_;
  WallEntryRecord writer_record_;
  WallEntryRecord entry_buffer_;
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
