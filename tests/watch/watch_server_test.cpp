#include "watch/watch_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakes/manual_tick_clock.h"
#include "fakes/scripted_keyboard.h"
#include "platform/local_keyboard.h"
#include "support/process.h"
#include "watch/fake_watch_link.h"
#include "watch/watch_sockets.h"
#include "watch/watched_console.h"

namespace scribble {
namespace {

using testing::FakeWatchLink;
using testing::WatcherEnd;

class RecordedNotes final : public SysopNotes {
 public:
  void Note(std::string_view text) override { notes.emplace_back(text); }
  std::vector<std::string> notes;
};

bool SameScreen(const TextScreen& a, const TextScreen& b) {
  return std::memcmp(a.Cells(), b.Cells(), TextScreen::kRows * TextScreen::kRowBytes) == 0 &&
         a.CursorRow() == b.CursorRow() && a.CursorColumn() == b.CursorColumn();
}

// Leaves the cursor one column past the text, so "busy" on row 3 puts it at column 5. Cells beyond
// the text keep what they had.
void Write(TextScreen& screen, int row, std::string_view text, uint8_t attribute = 0x07) {
  for (size_t i = 0; i < text.size(); ++i)
    screen.Put(row, 1 + static_cast<int>(i), static_cast<uint8_t>(text[i]), attribute);
  screen.SetCursor(row, 1 + static_cast<int>(text.size()));
}

class WatchServerTest : public ::testing::Test {
 protected:
  // A watcher attached and past its hello, in `mode`.
  std::shared_ptr<WatcherEnd> Attach(WatchMode mode = WatchMode::Watch) {
    auto end = std::make_shared<WatcherEnd>();
    // The hello is typed before the link is added, so the one Service call below finds it and
    // settles the watcher's mode. Tests that check WatcherCount straight afterwards rely on that.
    end->Type(EncodeWatcherHello(mode));
    server.AddWatcher(std::make_unique<FakeWatchLink>(end));
    server.Service();
    return end;
  }
  // The door draws, and then sleeps.
  void Draw(int row, std::string_view text) {
    Write(door_screen, row, text);
    server.ScreenChanged();
    server.Flush();
  }

  TextScreen door_screen;
  RecordedNotes notes;
  ManualTickClock clock{1000};
  WatchServer server{door_screen, notes, clock};
};

TEST_F(WatchServerTest, WatcherSeesTheWholeScreenAndThenEveryChange) {
  Write(door_screen, 1, "Scribbleboard", 0x1E);
  Write(door_screen, 25, " Anna Graff                              45 mins", 0x70);
  const std::shared_ptr<WatcherEnd> watcher = Attach();
  server.SetStatusSource([] { return WatchStatus{1, 77, "Anna Graff", "Main", 45, 3}; });
  const std::vector<WatchFrame> frames = watcher->Show();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, WatchFrameType::DoorHello);
  EXPECT_EQ(DecodeHello(frames[0].type, frames[0].payload)->version, kWatchProtocolVersion);
  EXPECT_EQ(frames[1].type, WatchFrameType::Status);
  EXPECT_EQ(frames.back().type, WatchFrameType::Screen);
  EXPECT_TRUE(SameScreen(watcher->screen, door_screen));

  for (int i = 0; i < 30; ++i) {
    Draw(2 + i % 20, "line " + std::to_string(i));
    const std::vector<WatchFrame> changes = watcher->Show();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, WatchFrameType::Rows);
    // One changed row: the cursor, and the row's number and cells.
    EXPECT_EQ(changes[0].payload.size(), 2u + 1 + TextScreen::kRowBytes);
    ASSERT_TRUE(SameScreen(watcher->screen, door_screen)) << i;
  }
  server.Flush();
  EXPECT_TRUE(watcher->NewFrames().empty());
  EXPECT_TRUE(watcher->shown_ok);
}

TEST_F(WatchServerTest, BurstOfDrawingGoesOutWholeWhenTheDoorSleeps) {
  const std::shared_ptr<WatcherEnd> watcher = Attach();
  watcher->Show();
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    Write(door_screen, row, "row " + std::to_string(row));
    server.ScreenChanged();
  }
  // Drawn well inside the interval (unless the machine stalled the test): nothing yet, then
  // all of it in one frame.
  const bool stalled = !watcher->Show().empty();
  server.Flush();
  const std::vector<WatchFrame> frames = watcher->Show();
  if (!stalled) {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), 2u + TextScreen::kRows * (1 + TextScreen::kRowBytes));
  }
  EXPECT_TRUE(SameScreen(watcher->screen, door_screen));

  // A door busy for longer than the interval sends part way, from its drawing or its polls.
  Write(door_screen, 3, "busy");
  server.ScreenChanged();
  const auto start = std::chrono::steady_clock::now();
  // No Flush is called here: waiting out two intervals must be enough for ScreenChanged or Service
  // to send the row.
  while (std::chrono::steady_clock::now() - start < 2 * WatchServer::kPublishInterval) {
  }
  server.Service();
  watcher->Show();
  EXPECT_TRUE(SameScreen(watcher->screen, door_screen));
}

TEST_F(WatchServerTest, ListingGetsTheDoorsLineAndIsClosed) {
  // The source gives pid 0, yet the listing must show this process's own, so the server has to
  // fill it in.
  server.SetStatusSource([] { return WatchStatus{2, 0, "Anna Graff", "Main", 40, 12}; });
  const std::shared_ptr<WatcherEnd> lister = Attach(WatchMode::List);
  const std::vector<WatchFrame> frames = lister->NewFrames();
  // Only two frames: a listing gets no screen, and the single Service call in Attach both answers
  // and closes it.
  ASSERT_EQ(frames.size(), 2u);
  const std::optional<WatchStatus> status = DecodeStatus(frames[1].payload);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->node, 2);
  EXPECT_EQ(status->pid, static_cast<int>(getpid()));
  EXPECT_EQ(status->caller, "Anna Graff");
  EXPECT_EQ(status->idle_seconds, 12);
  EXPECT_EQ(server.WatcherCount(), 0u);
}

TEST_F(WatchServerTest, WatcherOfAnotherVersionIsToldSoAndClosed) {
  auto end = std::make_shared<WatcherEnd>();
  end->Type(EncodeWatcherHello(WatchMode::Watch, kWatchProtocolVersion + 1));
  server.AddWatcher(std::make_unique<FakeWatchLink>(end));
  server.Service();
  const std::vector<WatchFrame> frames = end->NewFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].type, WatchFrameType::Refused);
  EXPECT_NE(frames[1].payload.find("version " + std::to_string(kWatchProtocolVersion)),
            std::string::npos)
      << frames[1].payload;
  EXPECT_EQ(server.WatcherCount(), 0u);
}

TEST_F(WatchServerTest, ReadOnlyWatchersSeeEverythingAndTheDoorTakesNoKeyOfTheirs) {
  const struct {
    const char* name;
    WatchAccess access;
    WatchMode mode;
    bool watches;
    bool keys_taken;
  } cases[] = {
      {"may type, watches with keys", WatchAccess::Full, WatchMode::Watch, true, true},
      {"may type, watches read-only", WatchAccess::Full, WatchMode::ReadOnly, true, false},
      {"read-only, watches read-only", WatchAccess::ReadOnly, WatchMode::ReadOnly, true, false},
      {"read-only, asks for keys", WatchAccess::ReadOnly, WatchMode::Watch, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto end = std::make_shared<WatcherEnd>();
    end->Type(EncodeWatcherHello(c.mode));
    server.AddWatcher(std::make_unique<FakeWatchLink>(end), c.access);
    server.Service();
    // Whatever its client sends.
    end->Type(EncodeKey({'k', false}) + EncodeKey({-scan::AltH, true}));
    Draw(5, c.name);
    server.Service();
    const std::vector<WatchFrame> frames = end->Show();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(server.KeyWaiting(), c.keys_taken);
    EXPECT_EQ(server.WatchingCount(), c.watches ? 1u : 0u);
    if (c.watches) {
      EXPECT_TRUE(SameScreen(end->screen, door_screen));
    } else {
      EXPECT_EQ(frames[1].type, WatchFrameType::Refused);
      EXPECT_NE(frames[1].payload.find("read-only"), std::string::npos) << frames[1].payload;
    }
    while (server.KeyWaiting())
      server.TakeKey();
    end->hung_up = true;
    server.Service();
  }
}

TEST_F(WatchServerTest, OnlyWatchersThatSaidHelloCountTowardTheSixteen) {
  std::vector<std::shared_ptr<WatcherEnd>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_shared<WatcherEnd>());
    server.AddWatcher(std::make_unique<FakeWatchLink>(silent.back()));
  }
  std::vector<std::shared_ptr<WatcherEnd>> watching;
  for (size_t i = 0; i < WatchServer::kMaxWatchers; ++i)
    watching.push_back(Attach());
  EXPECT_EQ(server.WatchingCount(), WatchServer::kMaxWatchers);
  // The seventeenth is told why it may not watch.
  const std::shared_ptr<WatcherEnd> late = Attach();
  const std::vector<WatchFrame> frames = late->NewFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].type, WatchFrameType::Refused);
  EXPECT_EQ(server.WatchingCount(), WatchServer::kMaxWatchers);

  // Those that never said hello are gone once their time is up; the watchers stay.
  clock.Advance(WatchServer::kHelloDeadlineTicks);
  server.Service();
  EXPECT_EQ(server.WatcherCount(), 20u + WatchServer::kMaxWatchers);
  clock.Advance(1);
  server.Service();
  EXPECT_EQ(server.WatcherCount(), WatchServer::kMaxWatchers);
}

// A connection to the door's socket that says its hello gets in, however many others have
// connected and said nothing, and those go once their time is up.
TEST(WatchServerSocketTest, IdleConnectionsNeverKeepAWatcherOut) {
  testing::TempDir dir;
  RecordedNotes notes;
  TextScreen screen;
  ManualTickClock clock{1000};
  WatchPublisher::Options options;
  options.door_directory = dir.Path();
  options.node = 1;
  const std::unique_ptr<WatchPublisher> publisher = WatchPublisher::Publish(options, notes);
  ASSERT_TRUE(publisher);
  WatchServer server(screen, notes, clock);
  server.SetPublisher(publisher.get());
  const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(dir.Path());
  ASSERT_TRUE(directory);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(directory->Connect("node-1"));
    ASSERT_GE(idle.back(), 0) << i;
    server.Service();
  }
  const int watcher = directory->Connect("node-1");
  ASSERT_GE(watcher, 0);
  const std::string hello = EncodeWatcherHello(WatchMode::Watch);
  ASSERT_EQ(write(watcher, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  for (int i = 0; i < 3; ++i)
    server.Service();
  EXPECT_EQ(server.WatchingCount(), 1u);
  EXPECT_LE(server.WatcherCount(), 1 + WatchServer::kMaxAwaitingHello);

  clock.Advance(WatchServer::kHelloDeadlineTicks + 1);
  server.Service();
  EXPECT_EQ(server.WatcherCount(), 1u);
  for (const int fd : idle)
    close(fd);
  close(watcher);
}

TEST_F(WatchServerTest, GarbageOrAGoneWatcherLosesOnlyItsOwnConnection) {
  const std::shared_ptr<WatcherEnd> good = Attach();
  // The first case is no frame at all. The next two are whole frames, refused for a payload that
  // is no key and for travelling the wrong way. The last types nothing and fails on the link
  // itself.
  const struct {
    const char* name;
    std::string typed;
    bool hang_up;
  } cases[] = {
      {"garbage", "\x1b[A\x1b[B random bytes", false},
      {"a key no keyboard has", EncodeFrame(WatchFrameType::Key, std::string("\x7F\x00\x00", 3)),
       false},
      {"the door's own frame", EncodeDoorHello(), false},
      {"killed", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<WatcherEnd> bad = Attach();
    ASSERT_EQ(server.WatcherCount(), 2u);
    bad->Type(c.typed);
    bad->hung_up = c.hang_up;
    server.Service();
    EXPECT_EQ(server.WatcherCount(), 1u);
    EXPECT_FALSE(server.KeyWaiting());
    Draw(3, c.name);
    good->Show();
    EXPECT_TRUE(SameScreen(good->screen, door_screen));
  }
}

TEST_F(WatchServerTest, StoppedWatcherCostsTheDoorOneFrameAndCatchesUpWithWhatDiffers) {
  // However many screens were drawn while it was stopped, a few or many.
  for (const int screens : {12, 2000}) {
    SCOPED_TRACE(screens);
    const std::shared_ptr<WatcherEnd> stopped = Attach();
    const std::shared_ptr<WatcherEnd> other = Attach();
    stopped->Show();
    stopped->room = 100;  // its socket full part way through the next frame
    for (int i = 0; i < screens; ++i) {
      for (int row = 1; row <= TextScreen::kRows; ++row)
        Write(door_screen, row, "frame " + std::to_string(i) + " row " + std::to_string(row));
      server.ScreenChanged();
      server.Flush();
      server.Service();
    }
    other->Show();
    EXPECT_TRUE(SameScreen(other->screen, door_screen));
    EXPECT_EQ(server.WatcherCount(), 2u);

    // Woken up: the rest of the frame it stopped in, then one frame of the rows that differ
    // from that; none of the screens between waited for it.
    const size_t before = stopped->sent.size();
    stopped->room = std::numeric_limits<size_t>::max();
    server.Service();
    server.Flush();
    EXPECT_LE(stopped->sent.size() - before, 2 * (kWatchHeaderBytes + kWatchRowsLengths.most));
    const std::vector<WatchFrame> frames = stopped->Show();
    EXPECT_FALSE(stopped->reader.Garbage());
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(stopped->shown_ok);
    EXPECT_TRUE(SameScreen(stopped->screen, door_screen));

    // Drawing that changes nothing it has sends it nothing.
    server.ScreenChanged();
    server.Flush();
    EXPECT_TRUE(stopped->NewFrames().empty());
    stopped->hung_up = true;
    other->hung_up = true;
    server.Service();
    ASSERT_EQ(server.WatcherCount(), 0u);
  }
}

TEST_F(WatchServerTest, KeysOfTheDoorsKeyboardComeFirstThenTheWatchersInOrderEachWithItsSource) {
  ScriptedKeyboard own;
  WatchedKeyboard keyboard(own, server);
  const std::shared_ptr<WatcherEnd> first = Attach();
  const std::shared_ptr<WatcherEnd> second = Attach();
  first->Type(EncodeKey({'b', false}));
  second->Type(EncodeKey({-scan::AltC, true}));
  own.Type("a");

  EXPECT_TRUE(keyboard.LocalKeyWaiting());
  const LocalKey own_key = keyboard.ReadSourcedKey();
  EXPECT_EQ(own_key.code, 'a');
  EXPECT_TRUE(own_key.source.IsDoorKeyboard());
  EXPECT_TRUE(keyboard.AltKeyUp());
  const LocalKey first_key = keyboard.ReadSourcedKey();
  EXPECT_EQ(first_key.code, 'b');
  EXPECT_FALSE(first_key.source.IsDoorKeyboard());
  // A key typed with Alt is held at the head until the door's next poll takes it.
  EXPECT_FALSE(keyboard.AltKeyUp());
  const LocalKey second_key = keyboard.ReadSourcedKey();
  EXPECT_EQ(second_key.code, -scan::AltC);
  EXPECT_FALSE(second_key.source.IsDoorKeyboard());
  EXPECT_NE(second_key.source, first_key.source);
  EXPECT_FALSE(keyboard.LocalKeyWaiting());
  EXPECT_EQ(keyboard.ReadLocalKey(), 0);
}

TEST_F(WatchServerTest, WatcherLostInItsChatEndsItAsEscapeWould) {
  bool chat = false;
  server.SetChatActive([&chat] { return chat; });
  ScriptedKeyboard own;
  WatchedKeyboard keyboard(own, server);
  const std::shared_ptr<WatcherEnd> sysop = Attach();
  const std::shared_ptr<WatcherEnd> onlooker = Attach();
  sysop->Type(EncodeKey({-scan::AltC, true}));
  ASSERT_EQ(keyboard.ReadLocalKey(), -scan::AltC);
  chat = true;
  // An Alt-C in the chat, from another watcher or the door's keyboard, starts no chat: the
  // chat stays the sysop's.
  onlooker->Type(EncodeKey({-scan::AltC, true}));
  ASSERT_EQ(keyboard.ReadLocalKey(), -scan::AltC);
  own.TypeAlt(scan::AltC);
  ASSERT_EQ(keyboard.ReadLocalKey(), -scan::AltC);

  onlooker->hung_up = true;
  EXPECT_FALSE(keyboard.LocalKeyWaiting());
  sysop->hung_up = true;
  EXPECT_TRUE(keyboard.LocalKeyWaiting());
  EXPECT_TRUE(keyboard.AltKeyUp());
  EXPECT_EQ(keyboard.ReadLocalKey(), 27);
  EXPECT_EQ(server.WatcherCount(), 0u);
}

TEST_F(WatchServerTest, ShellRunsInTheWatcherThatAskedAndItsEndOrLossLetsTheDoorGoOn) {
  using Outcome = WatchServer::ShellResult::Outcome;
  ScriptedKeyboard own;
  WatchedKeyboard keyboard(own, server);
  const std::shared_ptr<WatcherEnd> sysop = Attach();
  const std::shared_ptr<WatcherEnd> other = Attach();
  sysop->Type(EncodeKey({-scan::AltJ, true}));
  const LocalKey alt_j = keyboard.ReadSourcedKey();
  ASSERT_EQ(alt_j.code, -scan::AltJ);
  // Whoever types next, the shell is the one of the watcher whose Alt-J it was.
  other->Type(EncodeKey({'x', false}));
  ASSERT_EQ(keyboard.ReadLocalKey(), 'x');
  sysop->Show();
  other->Show();

  const std::vector<std::string> banner = {"Sysop DOS Shell Function:"};
  // Drawn just before, and not sent yet: it goes first.
  Write(door_screen, 3, "The Sysop has shelled to DOS...");
  server.ScreenChanged();
  // The watcher's shell could not start: its reason comes back for the status row.
  sysop->Type(EncodeFrame(WatchFrameType::ShellDone, "Cannot run /bin/nosh: No such file"));
  WatchServer::ShellResult ran = server.RunShellIn(alt_j.source, banner);
  EXPECT_EQ(ran.outcome, Outcome::CouldNotStart);
  EXPECT_EQ(ran.why, "Cannot run /bin/nosh: No such file");
  const std::vector<WatchFrame> asked = sysop->Show();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].type, WatchFrameType::Rows);
  EXPECT_TRUE(SameScreen(sysop->screen, door_screen));
  EXPECT_EQ(asked[1].type, WatchFrameType::RunShell);
  EXPECT_EQ(DecodeLines(asked[1].payload), banner);
  // The others get the change too, once the door is back, and never the shell.
  server.Flush();
  const std::vector<WatchFrame> others = other->NewFrames();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].type, WatchFrameType::Rows);

  // Killed in the shell: the door goes on as if it had ended.
  sysop->hung_up = true;
  ran = server.RunShellIn(alt_j.source, banner);
  EXPECT_EQ(ran.outcome, Outcome::Ran);
  EXPECT_EQ(server.WatcherCount(), 1u);
  // And a watcher that is no longer there runs nothing, nor does the door's own keyboard here.
  EXPECT_EQ(server.RunShellIn(alt_j.source, banner).outcome, Outcome::NoWatcher);
  EXPECT_EQ(server.RunShellIn(KeySource{}, banner).outcome, Outcome::NoWatcher);
}

// The door waits for a watcher's shell without drawing: a watcher that comes meanwhile is
// served all the same, and gets the screen the caller has.
TEST_F(WatchServerTest, AWatcherThatComesDuringAShellGetsTheCallersScreen) {
  ScriptedKeyboard own;
  WatchedKeyboard keyboard(own, server);
  Write(door_screen, 3, "The Sysop has shelled to DOS...");
  const std::shared_ptr<WatcherEnd> sysop = Attach();
  sysop->Type(EncodeKey({-scan::AltJ, true}));
  const LocalKey alt_j = keyboard.ReadSourcedKey();
  ASSERT_EQ(alt_j.code, -scan::AltJ);
  sysop->Show();

  auto newcomer = std::make_shared<WatcherEnd>();
  newcomer->Type(EncodeWatcherHello(WatchMode::Watch));
  server.AddWatcher(std::make_unique<FakeWatchLink>(newcomer));
  // The shell ends only after the door has waited for it once.
  sysop->on_empty_read = [&] {
    sysop->on_empty_read = nullptr;
    sysop->Type(EncodeFrame(WatchFrameType::ShellDone, ""));
  };
  const std::vector<std::string> banner = {"", "Sysop DOS Shell Function:"};
  EXPECT_EQ(server.RunShellIn(alt_j.source, banner).outcome,
            WatchServer::ShellResult::Outcome::Ran);

  const std::vector<WatchFrame> frames = newcomer->Show();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].type, WatchFrameType::Status);
  EXPECT_EQ(frames[2].type, WatchFrameType::Screen);
  EXPECT_TRUE(SameScreen(newcomer->screen, door_screen));
}

}  // namespace
}  // namespace scribble
