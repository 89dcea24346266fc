// The sysop watching a door that runs as inetd runs it: the caller's telnet connection on
// standard input and output, no terminal anywhere, the caller a real telnet client in one
// terminal and `scribbler --watch` in others, all in tmux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/door_driver.h"
#include "support/process.h"
#include "support/tmux.h"
#include "support/wall_files.h"
#include "watch/watch_protocol.h"
#include "watch/watch_sockets.h"

namespace scribble {
namespace {

using scribble::testing::TempDir;
using scribble::testing::TerminalRow;
using scribble::testing::TmuxServer;
using namespace std::chrono_literals;

const std::string kScribbler = SCRIBBLER_PATH;
// The door's window: the rows the caller's screen and the sysop's share.
constexpr int kDoorRows = 23;
constexpr std::string_view kMainMenu = "Quit to BBS";

// A copy of the door's program that any user may run: the build tree may be in a directory
// other users cannot enter (a home of mode 0700). One for the whole run, in a directory of
// its own under /tmp, removed at the end.
const std::string& ScribblerForAnyone() {
  static const struct Copy {
    Copy() {
      std::string pattern = "/tmp/scribble-bin-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr)
        return;
      directory = pattern;
      path = directory + "/scribbler";
      std::error_code error;
      std::filesystem::copy_file(kScribbler, path, error);
      chmod(directory.c_str(), 0755);
      chmod(path.c_str(), 0755);
    }
    ~Copy() {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    }
    std::string directory;
    std::string path;
  } copy;
  return copy.path;
}

// Runs the child as nobody, in group nogroup and no other (root's own groups dropped).
testing::ProcessOptions AsNobody() {
  testing::ProcessOptions options;
  options.in_child = [] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(99);
  };
  return options;
}

// One door started by an inetd for a telnet caller, and its sysop's terminals.
class WatchedInetdDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxServer::Available() || access("/usr/bin/telnet", X_OK) != 0)
      GTEST_SKIP() << "needs tmux and telnet (scripts/install-deps)";
    // Anyone may look into the door's directory; only .watch keeps them out.
    chmod(dir_.Path().c_str(), 0755);
    dir_.Write("DORINFO1.DEF", testing::CallerDropFile());
    dir_.Write("WALLS.DAT", testing::WallDirectoryBytes(
                                {{"Main Graffiti Wall", "MAIN.WAL"}, {"Night Owls", "OWLS.WAL"}}));
    StartDoor();
  }

  void TearDown() override {
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
  }

  // Options before the drop file, besides the line's.
  virtual std::vector<std::string> DoorOptions() const { return {}; }

  // Listens as inetd does, lets the caller's telnet connect, and starts the door on the
  // connection.
  void StartDoor() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    tmux_.Start("caller", "telnet 127.0.0.1 " + std::to_string(ntohs(address.sin_port)), kDoorRows,
                80);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1) << "the telnet client did not connect";
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(connection, 0);

    const std::string errors = dir_.File("door.err");
    std::vector<std::string> args = {kScribbler, "--telnet", "--utf8"};
    const std::vector<std::string> options = DoorOptions();
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("DORINFO1.DEF");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      dup2(connection, 0);
      dup2(connection, 1);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (chdir(dir_.Path().c_str()) != 0)
        _exit(126);
      execv(kScribbler.c_str(), argv.data());
      _exit(127);
    }
    close(connection);
    ASSERT_TRUE(tmux_.WaitFor("caller", kMainMenu)) << tmux_.Screen("caller");
  }

  // `scribbler --watch` in a terminal of its own; the shell it runs says so at its prompt.
  // `as_nobody` runs it as nobody, in group nogroup.
  void Watch(const std::string& name, const std::string& target = "1", bool as_nobody = false) {
    const std::string user = as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    tmux_.Start(name, "cd " + dir_.Path() + " && exec env SHELL=/bin/sh 'PS1=watcher-shell$ ' " +
                          user + (as_nobody ? ScribblerForAnyone() : kScribbler) + " --watch " +
                          target);
  }

  // Whether the watcher's door rows are the caller's, cell by cell, colours and all.
  ::testing::AssertionResult MirrorsTheCaller(const std::string& watcher) {
    std::vector<TerminalRow> caller;
    std::vector<TerminalRow> watched;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      caller = tmux_.Cells("caller");
      watched = tmux_.Cells(watcher);
      if (caller.size() >= kDoorRows && watched.size() >= kDoorRows &&
          std::equal(caller.begin(), caller.begin() + kDoorRows, watched.begin()))
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    std::string first_difference;
    for (size_t row = 0; row < kDoorRows && first_difference.empty(); ++row) {
      for (size_t column = 0; column < 80 && row < caller.size() && row < watched.size();
           ++column) {
        const testing::TerminalCell& a = caller[row][column];
        const testing::TerminalCell& b = watched[row][column];
        if (a == b)
          continue;
        first_difference = "row " + std::to_string(row + 1) + " column " +
                           std::to_string(column + 1) + ": caller '" + a.glyph + "' " +
                           std::to_string(a.foreground) + "/" + std::to_string(a.background) +
                           ", watcher '" + b.glyph + "' " + std::to_string(b.foreground) + "/" +
                           std::to_string(b.background) + "\n";
        break;
      }
    }
    return ::testing::AssertionFailure() << first_difference << "caller:\n"
                                         << tmux_.Screen("caller") << "watcher:\n"
                                         << tmux_.Screen(watcher);
  }

  // The door's exit status, once it has ended.
  int WaitForDoor() {
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (waitpid(door_, &status, WNOHANG) == door_) {
        door_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -2;
  }

  std::vector<std::string> WatchSockets() {
    std::vector<std::string> names;
    const testing::ProcessResult listed = testing::RunProgram("/bin/ls", {dir_.File(".watch")});
    std::stringstream lines(listed.out);
    for (std::string name; std::getline(lines, name);)
      names.push_back(name);
    return names;
  }

  TempDir dir_;
  TmuxServer tmux_;
  pid_t door_ = -1;
};

TEST_F(WatchedInetdDoor, WatcherShowsTheCallersScreenThroughReadWriteAndChooseWall) {
  const testing::ProcessResult listed =
      testing::RunProgram(kScribbler, {"--watch", "--dir", dir_.Path()});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.out.find("   1 "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Anna Graff"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Main Graffiti Wall"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("45 min"), std::string::npos) << listed.out;

  Watch("sysop");
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
  // The status rows below the door's window: the caller's name and speed, the time left. (The
  // name is on the title screen too: the wait is for the last row.)
  EXPECT_TRUE(tmux_.WaitUntil("sysop", [](const std::vector<std::string>& rows) {
    return rows.size() == 25 && rows[24].find("Anna Graff") != std::string::npos &&
           rows[24].find("38400 BAUD") != std::string::npos &&
           rows[24].find("45 min") != std::string::npos;
  })) << tmux_.Screen("sysop");

  tmux_.Type("caller", "w");
  ASSERT_TRUE(tmux_.WaitFor("caller", "say?"));
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
  tmux_.Type("caller", "Watched from afar");
  tmux_.Keys("caller", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Abort"));
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
  tmux_.Keys("caller", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", kMainMenu));

  tmux_.Type("caller", "r");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Watched from afar"));
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
  tmux_.Keys("caller", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", kMainMenu));

  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
}

TEST_F(WatchedInetdDoor, ChatBothWaysFromTheWatcherAndItsShellInItsOwnTerminal) {
  Watch("sysop");
  ASSERT_TRUE(MirrorsTheCaller("sysop"));
  tmux_.Keys("sysop", {"M-c"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Chat Mode Entered")) << tmux_.Screen("caller");
  tmux_.Type("sysop", "Hello from the sysop");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Hello from the sysop")) << tmux_.Screen("caller");
  tmux_.Type("caller", "hi back");
  ASSERT_TRUE(tmux_.WaitFor("sysop", "hi back")) << tmux_.Screen("sysop");
  tmux_.Keys("sysop", {"Escape"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Chat Mode Ended")) << tmux_.Screen("caller");

  tmux_.Keys("sysop", {"M-j"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "shelled to DOS")) << tmux_.Screen("caller");
  ASSERT_TRUE(tmux_.WaitFor("sysop", "watcher-shell$")) << tmux_.Screen("sysop");
  tmux_.Type("sysop", "echo answer-$((6*7))");
  tmux_.Keys("sysop", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("sysop", "answer-42")) << tmux_.Screen("sysop");
  tmux_.Type("sysop", "exit");
  tmux_.Keys("sysop", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Returned from DOS")) << tmux_.Screen("caller");
  ASSERT_TRUE(tmux_.WaitFor("sysop", "Returned from DOS")) << tmux_.Screen("sysop");
  // The door goes on with the caller, in the menu it was in.
  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");
  EXPECT_TRUE(MirrorsTheCaller("sysop"));
}

TEST_F(WatchedInetdDoor, DetachAttachAgainTwoWatchersAndOneKilledInTheChat) {
  Watch("first");
  ASSERT_TRUE(MirrorsTheCaller("first"));
  tmux_.Keys("first", {"M-d"});
  int status = -1;
  ASSERT_TRUE(tmux_.WaitForEnd("first", &status));
  EXPECT_EQ(status, 0);

  Watch("again");
  Watch("second");
  tmux_.Type("caller", "w");
  ASSERT_TRUE(tmux_.WaitFor("caller", "say?"));
  EXPECT_TRUE(MirrorsTheCaller("again"));
  EXPECT_TRUE(MirrorsTheCaller("second"));
  // A key from any watcher counts.
  tmux_.Type("second", "typed by the sysop");
  ASSERT_TRUE(tmux_.WaitFor("caller", "typed by the sysop")) << tmux_.Screen("caller");
  tmux_.Keys("again", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Abort")) << tmux_.Screen("caller");
  tmux_.Keys("caller", {"Enter"});
  ASSERT_TRUE(tmux_.WaitFor("caller", kMainMenu)) << tmux_.Screen("caller");

  // Killed in the middle of its chat: the chat ends as ESC ends it, the door goes on.
  tmux_.Keys("again", {"M-c"});
  ASSERT_TRUE(tmux_.WaitFor("caller", "Chat Mode Entered"));
  ASSERT_EQ(kill(tmux_.Pid("again"), SIGKILL), 0);
  ASSERT_TRUE(tmux_.WaitFor("caller", "Chat Mode Ended")) << tmux_.Screen("caller");
  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");
  EXPECT_TRUE(MirrorsTheCaller("second"));
}

TEST_F(WatchedInetdDoor, MinuteKeysFromTheWatcherMoveTheCallersTime) {
  Watch("sysop");
  ASSERT_TRUE(tmux_.WaitFor("sysop", "45 min")) << tmux_.Screen("sysop");
  tmux_.Keys("sysop", {"M-="});
  tmux_.Keys("sysop", {"M-="});
  ASSERT_TRUE(tmux_.WaitFor("sysop", "47 min")) << tmux_.Screen("sysop");
  tmux_.Keys("sysop", {"M--"});
  ASSERT_TRUE(tmux_.WaitFor("sysop", "46 min")) << tmux_.Screen("sysop");
  const testing::ProcessResult listed =
      testing::RunProgram(kScribbler, {"--watch", "--dir", dir_.Path()});
  EXPECT_NE(listed.out.find("46 min"), std::string::npos) << listed.out;
}

// The sysop's keys that end the door, from a watcher: the door ends with 0, the watcher with
// it, and the socket is gone.
class WatchedInetdDoorExit : public WatchedInetdDoor,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(WatchedInetdDoorExit, DoorEndsAndTheWatcherWithIt) {
  Watch("sysop");
  ASSERT_TRUE(MirrorsTheCaller("sysop"));
  tmux_.Keys("sysop", {GetParam()});
  EXPECT_EQ(WaitForDoor(), 0);
  int status = -1;
  ASSERT_TRUE(tmux_.WaitForEnd("sysop", &status));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(tmux_.WaitForEnd("caller", &status));
  EXPECT_TRUE(WatchSockets().empty());
}

INSTANTIATE_TEST_SUITE_P(SysopKeys, WatchedInetdDoorExit, ::testing::Values("M-h", "M-x", "M-r"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == 'h'   ? "AltH"
                                              : info.param[2] == 'x' ? "AltX"
                                                                     : "AltR");
                         });

TEST_F(WatchedInetdDoor, ReadOnlyWatcherSeesTheCallAndTypesNothingIntoIt) {
  Watch("viewer", "1 --read-only");
  ASSERT_TRUE(MirrorsTheCaller("viewer"));
  // Keys that would start writing, and a shell: the door takes none of them.
  tmux_.Type("viewer", "w");
  tmux_.Keys("viewer", {"M-j"});
  std::this_thread::sleep_for(300ms);
  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");
  EXPECT_EQ(tmux_.Screen("caller").find("shelled"), std::string::npos) << tmux_.Screen("caller");
  EXPECT_TRUE(MirrorsTheCaller("viewer"));
  tmux_.Keys("viewer", {"M-d"});
  int status = -1;
  ASSERT_TRUE(tmux_.WaitForEnd("viewer", &status));
  EXPECT_EQ(status, 0);
}

TEST_F(WatchedInetdDoor, AnotherUserIsRefusedAndAKilledDoorLeavesNothingListed) {
  // Another user only where the test may become one.
  const bool as_another_user = geteuid() == 0;
  if (as_another_user) {
    const testing::ProcessOptions as_nobody = AsNobody();
    const testing::ProcessResult refused = testing::RunProgram(
        ScribblerForAnyone(), {"--watch", "1", "--dir", dir_.Path()}, as_nobody);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    const testing::ProcessResult not_listed =
        testing::RunProgram(ScribblerForAnyone(), {"--watch", "--dir", dir_.Path()}, as_nobody);
    EXPECT_EQ(not_listed.exit_code, 1);
    EXPECT_EQ(not_listed.out.find("Anna"), std::string::npos);
  }

  // A watcher killed outright costs the door nothing.
  Watch("sysop");
  ASSERT_TRUE(MirrorsTheCaller("sysop"));
  ASSERT_EQ(kill(tmux_.Pid("sysop"), SIGKILL), 0);
  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");

  ASSERT_EQ(WatchSockets(), std::vector<std::string>{"node-1"});
  ASSERT_EQ(kill(door_, SIGKILL), 0);
  waitpid(door_, nullptr, 0);
  door_ = -1;
  const testing::ProcessResult listed =
      testing::RunProgram(kScribbler, {"--watch", "--dir", dir_.Path()});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_NE(listed.err.find("no door is running"), std::string::npos) << listed.err;
  EXPECT_TRUE(WatchSockets().empty());
  if (!as_another_user)
    GTEST_SKIP() << "all but the refusal of another user ran; that needs root, to be one";
}

// A watcher at the socket level: it reads the door's frames onto a screen of its own, or
// stops reading altogether, as a watcher that was stopped does.
class RawWatcher {
 public:
  explicit RawWatcher(const std::string& directory) {
    std::unique_ptr<WatchSocketDirectory> watch = WatchSocketDirectory::Open(directory, nullptr);
    fd_ = watch ? watch->Connect("node-1") : -1;
    const std::string hello = EncodeWatcherHello(WatchMode::Watch);
    if (fd_ >= 0 && write(fd_, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
      fd_ = -1;
  }
  ~RawWatcher() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // Bytes the door has sent that this watcher has not read.
  int Waiting() const {
    int bytes = 0;
    ioctl(fd_, FIONREAD, &bytes);
    return bytes;
  }

  // Reads what has come, for up to `ms`.
  void ReadFor(int ms) {
    char buffer[65536];
    pollfd polled{fd_, POLLIN, 0};
    while (poll(&polled, 1, ms) > 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0)
        break;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      WatchFrame frame;
      while (reader_.Next(frame) == WatchFrameReader::Result::Frame) {
        if (frame.type == WatchFrameType::Screen || frame.type == WatchFrameType::Rows)
          ApplyScreenFrame(frame.type, frame.payload, screen_);
      }
      ms = 0;
    }
  }
  std::string Rows() const {
    std::string rows;
    for (int row = 1; row <= TextScreen::kRows; ++row)
      rows += screen_.RowText(row) + "\n";
    return rows;
  }

 private:
  int fd_ = -1;
  WatchFrameReader reader_;
  TextScreen screen_;
};

TEST(StoppedWatcherTest, NeverHoldsTheDoorUpAndGetsTheWholeScreenWhenItReadsAgain) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", testing::CallerDropFile());
  dir.Write("MAIN.WAL", testing::WallFileBytes(testing::NumberedEntries(20, "Writer")));
  testing::DoorProcess door(dir.Path(), {"DORINFO1.DEF"}, testing::CallerWire::Socket);
  ASSERT_TRUE(door.caller->WaitFor(testing::kMainMenuShown));
  RawWatcher stopped(dir.Path());
  RawWatcher live(dir.Path());
  ASSERT_TRUE(stopped.Connected());
  ASSERT_TRUE(live.Connected());

  // Screens until the stopped watcher's socket is full and takes nothing more for ten whole
  // readings of the wall: the door goes on all the while.
  // The caller answers each pause once the live watcher shows it, so that every page is sent.
  auto live_shows = [&](std::string_view text, const std::string& other_than) {
    for (int i = 0; i < 300; ++i) {
      live.ReadFor(100);
      if (live.Rows().find(text) != std::string::npos && live.Rows() != other_than)
        return true;
    }
    return false;
  };
  int unchanged = 0;
  int waiting = -1;
  for (int round = 0; round < 1000 && unchanged < 10; ++round) {
    door.caller->Send("r");
    std::string page;
    for (;;) {
      const int next = door.caller->WaitForAny({"To continue, Press ", testing::kMainMenuShown});
      ASSERT_GE(next, 0) << "round " << round;
      if (next == 1)
        break;
      ASSERT_TRUE(live_shows("To continue", page)) << live.Rows();
      page = live.Rows();
      door.caller->Send("\r");
    }
    ASSERT_TRUE(live_shows("Quit to BBS", page)) << live.Rows();
    const int now = stopped.Waiting();
    unchanged = now == waiting ? unchanged + 1 : 0;
    waiting = now;
  }
  ASSERT_EQ(unchanged, 10);
  // While it is still stopped the caller starts a line: a screen that nothing waiting in its
  // socket holds.
  door.caller->Send("w");
  ASSERT_TRUE(door.caller->WaitFor("say?"));
  ASSERT_TRUE(live_shows("say?", ""));
  // Reading again, it catches up: what its socket held, then what differs from that.
  for (int i = 0; i < 100 && stopped.Rows() != live.Rows(); ++i) {
    stopped.ReadFor(100);
    live.ReadFor(0);
  }
  EXPECT_EQ(stopped.Rows(), live.Rows());
  EXPECT_NE(stopped.Rows().find("say?"), std::string::npos) << stopped.Rows();
}

// A door's socket goes with it on every way out it has a say in: the end of the call, the
// signals that end a call, and a fatal signal (the crash handler).
TEST(WatchSocketEndTest, GoneWithTheDoorHoweverItEnds) {
  const struct {
    const char* name;
    int signal_number;  // 0: the caller quits
  } cases[] = {{"quit", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGSEGV", SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("DORINFO1.DEF", testing::CallerDropFile());
    testing::DoorProcess door(dir.Path(), {"DORINFO1.DEF"});
    ASSERT_TRUE(door.caller->WaitFor(testing::kMainMenuShown));
    struct stat info {};
    ASSERT_EQ(stat(dir.File(".watch/node-1").c_str(), &info), 0);
    if (c.signal_number == 0)
      door.caller->Send("q");
    else
      door.Signal(c.signal_number);
    const int exit_code = door.Wait();
    // A fatal signal ends the door by the signal (or, in a sanitizer's build, by its report).
    if (c.signal_number != SIGSEGV) {
      EXPECT_EQ(exit_code, 0);
    } else {
      EXPECT_NE(exit_code, 0);
    }
    EXPECT_NE(stat(dir.File(".watch/node-1").c_str(), &info), 0);
  }
}

// A BBS that runs as a user of its own lets the sysop's group watch.
class WatchedInetdDoorWithGroup : public WatchedInetdDoor {
 protected:
  std::vector<std::string> DoorOptions() const override { return {"--watch-group", "nogroup"}; }
};

TEST_F(WatchedInetdDoorWithGroup, MembersOfTheGroupMayWatch) {
  struct stat info {};
  ASSERT_EQ(stat(dir_.File(".watch").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_gid, 65534u);
  ASSERT_EQ(stat(dir_.File(".watch/node-1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);

  if (geteuid() != 0)
    GTEST_SKIP() << "the modes are the group's; the rest needs root, to run as a member of the "
                    "group";
  const testing::ProcessResult listed =
      testing::RunProgram(ScribblerForAnyone(), {"--watch", "--dir", dir_.Path()}, AsNobody());
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("Anna Graff"), std::string::npos) << listed.out;
  Watch("member", "1", true);
  EXPECT_TRUE(MirrorsTheCaller("member"));
  tmux_.Type("member", "w");
  ASSERT_TRUE(tmux_.WaitFor("caller", "say?")) << tmux_.Screen("caller");
  EXPECT_EQ(dir_.Read("door.err"), "");
}

// The members of the read-only group watch, and type nothing into the call.
class WatchedInetdDoorWithReadOnlyGroup : public WatchedInetdDoor {
 protected:
  std::vector<std::string> DoorOptions() const override {
    return {"--watch-read-only-group", "nogroup"};
  }
};

TEST_F(WatchedInetdDoorWithReadOnlyGroup, MembersWatchReadOnlyOnly) {
  struct stat info {};
  ASSERT_EQ(stat(dir_.File(".watch").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_gid, 65534u);
  if (geteuid() != 0)
    GTEST_SKIP() << "the modes are the group's; the rest needs root, to run as a member of the "
                    "group";
  const testing::ProcessResult refused =
      testing::RunProgram(ScribblerForAnyone(), {"--watch", "1", "--dir", dir_.Path()}, AsNobody());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("only read-only"), std::string::npos) << refused.err;

  Watch("onlooker", "1 --read-only", true);
  EXPECT_TRUE(MirrorsTheCaller("onlooker"));
  tmux_.Type("onlooker", "w");
  std::this_thread::sleep_for(300ms);
  tmux_.Type("caller", "g");
  ASSERT_TRUE(tmux_.WaitFor("caller", "Night Owls")) << tmux_.Screen("caller");
  EXPECT_TRUE(MirrorsTheCaller("onlooker"));
}

}  // namespace
}  // namespace scribble
