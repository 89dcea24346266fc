#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/door_session.h"
#include "door/door_open.h"
#include "door/session.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"
#include "records/record_file.h"
#include "support/process.h"
#include "support/recording_log.h"
#include "wall/wall_session.h"
#include "widgets/widgets.h"

namespace scribble::testing {

// A wall file's bytes as the door writes them: one 128-byte slot for each entry, the last one
// ending right after its record.
inline std::string WallFile(const std::vector<WallEntryRecord>& entries) {
  std::string file;
  for (const WallEntryRecord& entry : entries) {
    file.resize(((file.size() + kRecordSlotSize - 1) / kRecordSlotSize) * kRecordSlotSize, '\0');
    file.append(entry.bytes.begin(), entry.bytes.end());
  }
  return file;
}

inline std::string DirectoryFile(const std::vector<WallDirectoryRecord>& walls) {
  std::string file;
  for (const WallDirectoryRecord& wall : walls) {
    file.resize(((file.size() + kRecordSlotSize - 1) / kRecordSlotSize) * kRecordSlotSize, '\0');
    file.append(wall.bytes.begin(), wall.bytes.end());
  }
  return file;
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline size_t Count(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

// The whole door on fakes, opened for a caller, with the wall session on top, working in a
// directory of its own: the caller's bytes come from the kit, time from the manual clock (a
// waiting door moves it one tick per pass).
class WallRig {
 public:
  explicit WallRig(std::string_view emulation_text = "1",
                   std::string_view user_name = "ROWAN ASHBY", std::string_view port_text = "1",
                   AppendJournal* journal = nullptr, WallChanges* changes = nullptr)
      : changes_(changes) {
    EXPECT_NE(getcwd(saved_directory_, sizeof saved_directory_), nullptr);
    EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    session.UserName = user_name;
    session.UserLocation = "Nowhere";
    session.BaudText = "38400";
    session.PortText = port_text;
    session.EmulationText = emulation_text;
    session.MinutesLeftText = "60";
    door.ConfigureDoor(session);
    widgets = std::make_unique<Widgets>(door.Output(), door.Input());
    wall = std::make_unique<WallSession>(door.Output(), *widgets, door.Clock(), clock,
                                         session.UserName, guard, log, journal, changes);
    kit.TakeSent();
  }
  ~WallRig() { EXPECT_EQ(chdir(saved_directory_), 0); }

  // The session again, with SCRIBBLE.CFG's settings and a caller's marks.
  void Rebuild(WallSettings settings, CallerMarks* marks = nullptr,
               AppendJournal* journal = nullptr) {
    wall = std::make_unique<WallSession>(door.Output(), *widgets, door.Clock(), clock,
                                         session.UserName, guard, log, journal, changes_,
                                         std::move(settings), marks);
  }
  WallRig(const WallRig&) = delete;
  WallRig& operator=(const WallRig&) = delete;

  // One pass of the session loop; true when the door was left.
  bool RunOnce() {
    try {
      wall->RunOnce();
    } catch (const DoorExit& exit) {
      EXPECT_EQ(exit.exit_code, 0);
      return true;
    }
    return false;
  }

  // Columns first..last of a row of the sysop's screen.
  std::string Cells(int row, int first, int last) const {
    return screen.RowText(row).substr(first - 1, last - first + 1);
  }

  TempDir dir;
  FakeSerialKit kit;
  TextScreen screen;
  NoDisplay display;
  ScriptedKeyboard keyboard;
  ManualTickClock clock{1000};
  Door door{kit, screen, display, keyboard, clock};
  Session session;
  // The session holds both by reference: a test may set the lists after the rig is built.
  WallGuard guard;
  RecordingLog log;
  std::unique_ptr<Widgets> widgets;
  std::unique_ptr<WallSession> wall;

 private:
  WallChanges* const changes_;
  char saved_directory_[PATH_MAX];
};

}  // namespace scribble::testing
