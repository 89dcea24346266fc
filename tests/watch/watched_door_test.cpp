// The whole door on fakes, with its sysop at a watcher instead of at the door's keyboard: the
// caller must get the same bytes either way.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "console/chat_and_shell.h"
#include "door/door_open.h"
#include "door/session.h"
#include "fakes/fake_serial_kit.h"
#include "fakes/fake_shell_runner.h"
#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_display.h"
#include "platform/text_screen.h"
#include "watch/fake_watch_link.h"
#include "watch/watch_server.h"
#include "watch/watched_console.h"

namespace scribble {
namespace {

using testing::FakeWatchLink;
using testing::WatcherEnd;

class NoNotes final : public SysopNotes {
 public:
  void Note(std::string_view) override {}
};

// A sysop's keys, typed at the door's keyboard or at a watcher.
struct SysopKey {
  int code;
  bool alt;
};

// One door for Anna Graff, its caller's keys and its sysop's keys given; what the caller got,
// and whether a watcher's screen was the door's at the end.
struct Call {
  std::string sent;
  // The keys the door's reads got, and the minutes left at the end.
  std::string keys;
  int minutes_left = 0;
  bool watcher_saw_the_screen = false;
};

// `chat_keys` are typed once the chat has begun (the chat drops keys typed before it).
Call RunCall(bool sysop_watches, const std::vector<SysopKey>& sysop_keys,
             const std::vector<SysopKey>& chat_keys, const std::string& caller_keys,
             bool watcher_killed_after_keys = false) {
  FakeSerialKit kit;
  TextScreen screen;
  NoDisplay own_display;
  ScriptedKeyboard own_keyboard;
  ManualTickClock clock{1000};
  NoNotes notes;
  WatchServer server(screen, notes, clock);
  WatchedDisplay display(own_display, server);
  WatchedKeyboard keyboard(own_keyboard, server);
  Door door(kit, screen, display, keyboard, clock);
  FakeShellRunner own_shell;
  WatchedShellRunner shell(own_shell, server);
  ChatAndShell chat(door.Output(), door.Input(), kit, keyboard, clock, door.Settings(),
                    door.Messages(), door.Clock(), shell);
  door.Input().SetSysopFunctions(&chat);
  server.SetChatActive([&door] { return door.Settings()[DoorSetting::ChatActive] != 0; });

  Session session;
  session.UserName = "ANNA GRAFF";
  session.BaudText = "38400";
  session.PortText = "1";
  session.EmulationText = "1";
  session.MinutesLeftText = "30";
  door.ConfigureDoor(session);

  auto watcher = std::make_shared<WatcherEnd>();
  if (sysop_watches) {
    watcher->Type(EncodeWatcherHello(WatchMode::Watch));
    server.AddWatcher(std::make_unique<FakeWatchLink>(watcher));
    server.Service();
  }
  auto type = [&](const std::vector<SysopKey>& keys) {
    for (const SysopKey& key : keys) {
      if (!sysop_watches) {
        if (key.alt)
          own_keyboard.TypeAlt(-key.code);
        else
          own_keyboard.Type(std::string(1, static_cast<char>(key.code)));
      } else {
        watcher->Type(EncodeKey({key.code, key.alt}));
      }
    }
  };
  type(sysop_keys);
  // The caller types a second after the sysop; a watcher to be killed goes once the door has
  // all its keys, as it would over a socket.
  bool caller_typed = false;
  bool chat_typed = false;
  clock.OnAdvance([&](int32_t) {
    if (!chat_typed && door.Settings()[DoorSetting::ChatActive] != 0) {
      type(chat_keys);
      chat_typed = true;
      return;
    }
    if (!caller_typed && clock.ReadTickCount() >= 1000 + 18) {
      kit.QueueInput(caller_keys);
      caller_typed = true;
    }
    if (watcher_killed_after_keys && watcher->typed.empty() &&
        door.Settings()[DoorSetting::ChatActive] != 0)
      watcher->hung_up = true;
  });
  // The caller's last key ends the wait.
  Call call;
  std::string key;
  try {
    do {
      key = door.Input().GetKey();
      call.keys += key;
    } while (key != "!");
  } catch (const DoorExit&) {
    ADD_FAILURE() << "the door ended: " << kit.Sent();
  }
  server.Flush();
  call.sent = kit.Sent();
  call.minutes_left = door.Clock().MinutesLeft();
  if (sysop_watches && !watcher->hung_up) {
    watcher->Show();
    call.watcher_saw_the_screen =
        watcher->shown_ok && std::memcmp(watcher->screen.Cells(), screen.Cells(),
                                         TextScreen::kRows * TextScreen::kRowBytes) == 0;
  }
  return call;
}

TEST(WatchedDoorTest, ChatFromAWatcherSendsTheCallerWhatTheDoorsOwnKeyboardWould) {
  const std::vector<SysopKey> alt_c = {{-scan::AltC, true}};
  const std::vector<SysopKey> chat = {{'H', false}, {'i', false}, {13, false}, {27, false}};
  const Call at_the_door = RunCall(false, alt_c, chat, "!");
  const Call watched = RunCall(true, alt_c, chat, "!");
  ASSERT_NE(at_the_door.sent.find("Hi"), std::string::npos);
  EXPECT_EQ(watched.sent, at_the_door.sent);
  EXPECT_TRUE(watched.watcher_saw_the_screen);

  // Minutes given and taken, and keys for the door, the same.
  const std::vector<SysopKey> minutes = {
      {-scan::AltEquals, true}, {-scan::AltEquals, true}, {-scan::AltMinus, true}, {'x', false}};
  const Call minutes_watched = RunCall(true, minutes, {}, "!");
  const Call minutes_at_the_door = RunCall(false, minutes, {}, "!");
  EXPECT_EQ(minutes_watched.sent, minutes_at_the_door.sent);
  EXPECT_EQ(minutes_watched.keys, "x!");
  EXPECT_EQ(minutes_at_the_door.keys, "x!");
  EXPECT_EQ(minutes_watched.minutes_left, 31);
  EXPECT_EQ(minutes_at_the_door.minutes_left, 31);
}

TEST(WatchedDoorTest, WatcherKilledInItsChatEndsItAsItsEscapeWould) {
  const Call escaped = RunCall(true, {{-scan::AltC, true}}, {{'o', false}, {27, false}}, "!");
  const Call killed = RunCall(true, {{-scan::AltC, true}}, {{'o', false}}, "!", true);
  ASSERT_NE(escaped.sent.find("Chat Mode Ended"), std::string::npos);
  EXPECT_EQ(killed.sent, escaped.sent);
}

}  // namespace
}  // namespace scribble
