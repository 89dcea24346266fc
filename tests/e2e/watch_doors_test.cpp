// `scribbler --watch` among the doors of a busy board: doors that do not answer, doors in
// their last seconds, two calls on one node, a directory that is not there or not to be
// trusted. The doors are real, headless, with their callers on sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_keyboard.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"

namespace scribble {
namespace {

using scribble::testing::DoorProcess;
using scribble::testing::ProcessResult;
using scribble::testing::TempDir;
using namespace std::chrono_literals;

const std::string kScribbler = SCRIBBLER_PATH;

// A listing, or an attempt to watch, of the doors in `directory`, and how long it took.
struct Finished {
  ProcessResult result;
  std::chrono::milliseconds took{};
};

Finished Scribbler(const std::vector<std::string>& args) {
  testing::ProcessOptions options;
  options.timeout = 10s;
  const auto start = std::chrono::steady_clock::now();
  Finished run{testing::RunProgram(kScribbler, args, options), {}};
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return run;
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Connects to `path` without waiting until its queue of connections takes no more.
std::vector<int> FillQueue(const std::string& path) {
  const sockaddr_un address = AddressOf(path);
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    fds.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (connect(fds.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      break;
  }
  return fds;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// A door that takes no connection now: a door stopped, or a socket under a door's name whose
// listener never takes one, its queue full or not (a door in a shell is one of these). It
// holds up neither a door that starts nor a listing, which shows it as busy, and it is not
// taken for stale.
TEST(BusyDoorTest, HoldsUpNoDoorThatStartsAndNoListing) {
  enum class Busy { StoppedDoor, ListenerQueueFull, ListenerQueueNotFull };
  const struct {
    const char* name;
    Busy busy;
  } cases[] = {
      {"a stopped door", Busy::StoppedDoor},
      {"a listener whose queue is full", Busy::ListenerQueueFull},
      {"a listener that takes no connection", Busy::ListenerQueueNotFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("DORINFO1.DEF", testing::CallerDropFile());
    dir.Write("DORINFO2.DEF", testing::CallerDropFile());
    std::unique_ptr<DoorProcess> stopped;
    int listener = -1;
    std::string busy_name = "node-1";
    if (c.busy == Busy::StoppedDoor) {
      stopped = std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"},
                                              testing::CallerWire::Socket);
      ASSERT_TRUE(stopped->caller->WaitFor(testing::kMainMenuShown));
      stopped->Signal(SIGSTOP);
    } else {
      busy_name = "node-7";
      ASSERT_EQ(mkdir(dir.File(".watch").c_str(), 0700), 0);
      listener = socket(AF_UNIX, SOCK_STREAM, 0);
      const sockaddr_un address = AddressOf(dir.File(".watch/node-7"));
      ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(listen(listener, 4), 0);
    }
    const std::string busy_path = dir.File(".watch/" + busy_name);
    const std::vector<int> queued =
        c.busy == Busy::ListenerQueueNotFull ? std::vector<int>{} : FillQueue(busy_path);

    DoorProcess door(dir.Path(), {"DORINFO2.DEF"}, testing::CallerWire::Socket);
    EXPECT_TRUE(door.caller->WaitFor(testing::kMainMenuShown, 10s))
        << "a door that starts beside it never reached its caller";

    const Finished listed = Scribbler({"--watch", "--dir", dir.Path()});
    EXPECT_EQ(listed.result.exit_code, 0) << listed.result.err;
    EXPECT_NE(listed.result.out.find(busy_name + ": busy"), std::string::npos) << listed.result.out;
    EXPECT_NE(listed.result.out.find("   2 "), std::string::npos) << listed.result.out;
    // A second for the doors' answers, and the program's own start and end.
    EXPECT_LT(listed.took, 3s);

    const std::string target = c.busy == Busy::StoppedDoor ? "1" : "7";
    const Finished watched = Scribbler({"--watch", target, "--dir", dir.Path()});
    EXPECT_EQ(watched.result.exit_code, 1);
    EXPECT_NE(watched.result.err.find("busy"), std::string::npos) << watched.result.err;
    EXPECT_TRUE(Exists(busy_path));

    for (const int fd : queued)
      close(fd);
    if (stopped)
      stopped->Signal(SIGCONT);
    if (listener >= 0)
      close(listener);
  }
}

// The sysop's watcher at the socket: it watches node 1 and types keys into it.
class KeyWatcher {
 public:
  explicit KeyWatcher(const std::string& directory) {
    const std::unique_ptr<WatchSocketDirectory> watch = WatchSocketDirectory::Open(directory);
    fd_ = watch ? watch->Connect("node-1") : -1;
    Send(EncodeWatcherHello(WatchMode::Watch));
  }
  ~KeyWatcher() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& frame) {
    if (fd_ >= 0 &&
        send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      fd_ = -1;
  }
  // Reads the door's frames until its screen shows `text`.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        if (screen_.RowText(row).find(text) != std::string::npos)
          return true;
      }
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0)
        continue;
      char buffer[8192];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        return false;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      WatchFrame frame;
      while (reader_.Next(frame) == WatchFrameReader::Result::Frame)
        ApplyScreenFrame(frame.type, frame.payload, screen_);
    }
    return false;
  }

 private:
  int fd_ = -1;
  WatchFrameReader reader_;
  TextScreen screen_;
};

// In the seconds of its hang-up the door still answers a listing with its line.
TEST(DoorInItsLastSecondsTest, StillAnswersAListing) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", testing::CallerDropFile());
  DoorProcess door(dir.Path(), {"DORINFO1.DEF"}, testing::CallerWire::Socket);
  ASSERT_TRUE(door.caller->WaitFor(testing::kMainMenuShown));
  KeyWatcher sysop(dir.Path());
  ASSERT_TRUE(sysop.Connected());
  ASSERT_TRUE(sysop.WaitFor("Quit to BBS"));
  sysop.Send(EncodeKey(WatchKey{-scan::AltH, true}));
  ASSERT_TRUE(sysop.WaitFor("Hanging Up"));

  const Finished listed = Scribbler({"--watch", "--dir", dir.Path()});
  EXPECT_EQ(listed.result.exit_code, 0) << listed.result.err;
  EXPECT_NE(listed.result.out.find("Anna Graff"), std::string::npos) << listed.result.out;
  EXPECT_EQ(listed.result.out.find("busy"), std::string::npos) << listed.result.out;
  EXPECT_EQ(door.Wait(), 0);
}

// A second call on node 1 is published by its pid: the listing says node 1 for both, and
// --watch 1 finds whichever runs alone, and names the pids when there are two.
TEST(TwoCallsOnOneNodeTest, TheListingAndTheChoiceAgree) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", testing::CallerDropFile());
  ASSERT_EQ(mkdir(dir.File("second").c_str(), 0700), 0);
  std::string bob = testing::CallerDropFile();
  bob.replace(bob.find("ANNA\r\nGRAFF"), 11, "BOB\r\nMOSS");
  dir.Write("second/DORINFO1.DEF", bob);
  auto first = std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"},
                                             testing::CallerWire::Socket);
  ASSERT_TRUE(first->caller->WaitFor(testing::kMainMenuShown));
  DoorProcess second(dir.Path(), {"second/DORINFO1.DEF"}, testing::CallerWire::Socket);
  ASSERT_TRUE(second.caller->WaitFor(testing::kMainMenuShown));
  ASSERT_TRUE(Exists(dir.File(".watch/" + PidSocketName(second.Pid()))));

  const Finished listed = Scribbler({"--watch", "--dir", dir.Path()});
  EXPECT_NE(
      listed.result.out.find("   1 " + std::string(7 - std::to_string(first->Pid()).size(), ' ') +
                             std::to_string(first->Pid()) + "  Anna Graff"),
      std::string::npos)
      << listed.result.out;
  EXPECT_NE(
      listed.result.out.find("   1 " + std::string(7 - std::to_string(second.Pid()).size(), ' ') +
                             std::to_string(second.Pid()) + "  Bob Moss"),
      std::string::npos)
      << listed.result.out;
  const Finished both = Scribbler({"--watch", "1", "--dir", dir.Path()});
  EXPECT_EQ(both.result.exit_code, 1);
  EXPECT_NE(both.result.err.find("2 doors run as node 1"), std::string::npos) << both.result.err;
  EXPECT_NE(both.result.err.find("pid " + std::to_string(second.Pid())), std::string::npos)
      << both.result.err;

  first->caller->Send("q");
  EXPECT_EQ(first->Wait(), 0);
  first.reset();
  testing::PtyProcess watcher(kScribbler, {"--watch", "1", "--dir", dir.Path()});
  EXPECT_TRUE(watcher.WaitFor("Bob Moss")) << watcher.Output();
  watcher.Send(
      "\x1b"
      "d");
  EXPECT_EQ(watcher.Wait(), 0) << watcher.Output();
}

TEST(WatchDirectoryTest, AMissingDirectoryIsNamedAsSuch) {
  TempDir dir;
  const std::string missing = dir.File("no-such-door");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"listing, no directory", {"--watch", "--dir", missing}, "there is no directory " + missing},
      {"watching, no directory",
       {"--watch", "1", "--dir", missing},
       "there is no directory " + missing},
      {"listing, no door ran there", {"--watch", "--dir", dir.Path()}, "no door is running in"},
      {"watching, no door ran there",
       {"--watch", "1", "--dir", dir.Path()},
       "no door is running in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = Scribbler(c.args);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_NE(run.result.err.find(c.said), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.out, "");
  }
}

// A door of its own that another user set up in a door directory everyone may write in: root
// lists none of it and watches none of it.
TEST(WatchDirectoryTest, AWatchDirectoryOfAnotherUsersIsNotTrusted) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to make a .watch as another user and watch as root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t fake = fork();
  if (fake == 0) {
    // Another user's fake door: a .watch and a socket that answers as a door would.
    if (setgid(65534) != 0 || setuid(65534) != 0 || mkdir(dir.File(".watch").c_str(), 0700) != 0)
      _exit(2);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(dir.File(".watch/node-1"));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || write(ready[1], "k", 1) != 1)
      _exit(3);
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      const std::string answer =
          EncodeDoorHello() + EncodeStatus(WatchStatus{1, 4242, "Mallory", "Fake", 99, 0});
      if (fd >= 0 && write(fd, answer.data(), answer.size()) > 0)
        std::this_thread::sleep_for(200ms);
      close(fd);
    }
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--watch", "--dir", dir.Path()},
        std::vector<std::string>{"--watch", "1", "--dir", dir.Path()}}) {
    const Finished run = Scribbler(args);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.out.find("Mallory"), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.err.find("belongs to user"), std::string::npos) << run.result.err;
  }
  kill(fake, SIGKILL);
  waitpid(fake, nullptr, 0);
}

}  // namespace
}  // namespace scribble
