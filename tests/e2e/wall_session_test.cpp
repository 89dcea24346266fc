// The door run for real: a local session on a pseudo-terminal, and remote callers over a
// telnet socket and over pipes, each writing a line and reading it back; several doors writing
// to one wall at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file_fixtures.h"
#include "support/process.h"
#include "wall/records/record_file.h"

namespace scribble {
namespace {

using scribble::testing::JoinLines;
using scribble::testing::ProcessOptions;
using scribble::testing::PtyProcess;
using scribble::testing::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kScribbler = SCRIBBLER_PATH;
constexpr auto kTimeout = std::chrono::seconds(30);
// The main menu's last item, behind its yellow first letter.
constexpr std::string_view kMainMenu = "uit to BBS";

// DORINFO1.DEF for Anna Graff on COM1, ANSI, 45 minutes.
std::string DropFile() {
  return JoinLines({"SCRIBBLE TEST BBS", "JOHN", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "ANNA",
                    "GRAFF", "SPRINGFIELD, IL", "1", "50", "45", "-1"});
}

std::string Entry(std::string_view name, std::string_view text) {
  const WallEntryRecord record(name, text);
  return std::string(record.bytes.begin(), record.bytes.end());
}

// The remote caller's end of the line: what the door sent, and keys to type.
class Caller {
 public:
  Caller(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  ~Caller() { Hangup(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty() && out_ >= 0) {
      const ssize_t w = write(out_, bytes.data(), bytes.size());
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return;
      bytes.remove_prefix(static_cast<size_t>(w));
    }
  }

  // Reads until what arrived since the last mark holds `text`; false on timeout or end.
  bool WaitFor(std::string_view text) {
    const auto deadline = Clock::now() + kTimeout;
    while (received_.find(text, mark_) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ReadSome(static_cast<int>(left)))
        return false;
    }
    mark_ = received_.find(text, mark_) + text.size();
    return true;
  }

  // Reads until the door closes its end.
  void ReadToEnd() {
    const auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline && ReadSome(1000)) {
    }
  }

  const std::string& Received() const { return received_; }

  void Hangup() {
    if (out_ >= 0 && out_ != in_)
      close(out_);
    if (in_ >= 0)
      close(in_);
    in_ = out_ = -1;
  }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd fd{in_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0)
      return false;
    char buffer[65536];
    const ssize_t r = read(in_, buffer, sizeof buffer);
    if (r <= 0)
      return false;
    received_.append(buffer, static_cast<size_t>(r));
    return true;
  }

  int in_;
  int out_;
  std::string received_;
  size_t mark_ = 0;
};

// The door with its standard input and output on pipes: the BBS runs it on the caller's
// connection.
class PipeDoor {
 public:
  PipeDoor(const std::string& directory, const std::vector<std::string>& args) {
    int to_door[2], from_door[2];
    EXPECT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_door[0], 0);
      dup2(from_door[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(directory.c_str()) != 0)
        _exit(126);
      std::vector<char*> argv{const_cast<char*>(kScribbler.c_str())};
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      signal(SIGPIPE, SIG_DFL);
      execv(kScribbler.c_str(), argv.data());
      _exit(127);
    }
    close(to_door[0]);
    close(from_door[1]);
    signal(SIGPIPE, SIG_IGN);
    caller = std::make_unique<Caller>(from_door[0], to_door[1]);
  }
  ~PipeDoor() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for the door to end; its exit code, or -1.
  int Wait() {
    caller->ReadToEnd();
    int status = 0;
    const auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  std::unique_ptr<Caller> caller;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The telnet commands a caller's client would not show: IAC and the bytes of its command.
std::string WithoutTelnetCommands(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<uint8_t>(bytes[i]) != 0xFF) {
      text.push_back(bytes[i]);
      continue;
    }
    if (i + 1 >= bytes.size())
      break;
    const auto command = static_cast<uint8_t>(bytes[i + 1]);
    if (command == 0xFF) {
      text.push_back('\xFF');
      ++i;
    } else if (command >= 0xFB && command <= 0xFE) {
      i += 2;
    } else {
      ++i;
    }
  }
  return text;
}

TEST(WallSessionEndToEnd, ALocalSessionOnATerminal) {
  TempDir dir;
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess door(kScribbler, {}, options);
  ASSERT_TRUE(door.WaitFor(kMainMenu)) << door.Output();
  ASSERT_TRUE(door.WaitFor("Local Mode"));
  door.ClearOutput();
  door.Send("w");
  ASSERT_TRUE(door.WaitFor("What'ch you gona say?"));
  door.Send("A local line");
  ASSERT_TRUE(door.WaitFor("local line"));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("IS THIS WHAT YOU WANT?"));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("Done"));
  ASSERT_TRUE(door.WaitFor(kMainMenu));
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Unknown", "A local line"));

  door.ClearOutput();
  door.Send("r");
  ASSERT_TRUE(door.WaitFor("To continue, Press"));
  EXPECT_NE(door.Output().find("A local line"), std::string::npos);
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor(kMainMenu));
  door.Send("q");
  ASSERT_TRUE(door.WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Unknown", "A local line"));
}

// A telnet caller on a socket the BBS passed, with the sysop watching on a terminal: the door
// negotiates, takes CR NUL as Enter and IAC IAC as the byte 255, and escapes it again when the
// line is read back.
TEST(WallSessionEndToEnd, ATelnetCallerOnASocket) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", DropFile());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ProcessOptions options;
  options.directory = dir.Path();
  PtyProcess sysop(kScribbler, {"--telnet", "--socket", std::to_string(pair[1]), "DORINFO1.DEF"},
                   options);
  close(pair[1]);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  Caller caller(pair[0], pair[0]);
  ASSERT_TRUE(caller.WaitFor(kMainMenu)) << caller.Received();
  // IAC WILL ECHO and IAC WILL SGA came first.
  EXPECT_NE(caller.Received().find("\xFF\xFB\x01"), std::string::npos);
  EXPECT_NE(caller.Received().find("\xFF\xFB\x03"), std::string::npos);
  ASSERT_TRUE(sysop.WaitFor("Anna Graff"));

  caller.Send("w");
  ASSERT_TRUE(caller.WaitFor("What'ch you gona say?"));
  caller.Send("Over telnet \xFF\xFF!");
  caller.Send(std::string("\r\0", 2));
  ASSERT_TRUE(caller.WaitFor("IS THIS WHAT YOU WANT?"));
  ASSERT_TRUE(caller.WaitFor("Over telnet \xFF\xFF!"));
  caller.Send(std::string("\r\0", 2));
  ASSERT_TRUE(caller.WaitFor("Done"));
  ASSERT_TRUE(caller.WaitFor(kMainMenu));
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Over telnet \xFF!"));

  caller.Send("r");
  ASSERT_TRUE(caller.WaitFor("To continue, Press "));
  const std::string shown = WithoutTelnetCommands(caller.Received());
  EXPECT_NE(shown.find("\r\nAnna Graff" + std::string(30, ' ') + "\r\n"), std::string::npos);
  EXPECT_NE(shown.find("Over telnet \xFF!" + std::string(61, ' ') + "\r\n"), std::string::npos);
  ASSERT_TRUE(sysop.WaitFor("Over telnet"));
  caller.Send("\r\n");
  ASSERT_TRUE(caller.WaitFor(kMainMenu));
  caller.Send("q");
  ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
  caller.ReadToEnd();
  EXPECT_EQ(sysop.Wait(), 0);
}

// The BBS runs the door on the caller's connection (pipes here); a caller who hangs up ends
// the door with exit code 0 and the wall as written.
TEST(WallSessionEndToEnd, ACallerOnStandardInputAndOutput) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", DropFile());
  {
    PipeDoor door(dir.Path(), {"--stdio", "DORINFO1.DEF"});
    Caller& caller = *door.caller;
    ASSERT_TRUE(caller.WaitFor(kMainMenu));
    EXPECT_EQ(caller.Received().find('\xFF'), std::string::npos);  // no telnet of its own
    caller.Send("wThrough a pipe\r\r");
    ASSERT_TRUE(caller.WaitFor("Done"));
    ASSERT_TRUE(caller.WaitFor(kMainMenu));
    caller.Send("r");
    ASSERT_TRUE(caller.WaitFor("Through a pipe"));
    ASSERT_TRUE(caller.WaitFor("To continue, Press "));
    caller.Send("\rq");
    ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door.Wait(), 0);
  }
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Through a pipe"));

  PipeDoor door(dir.Path(), {"DORINFO1.DEF"});
  ASSERT_TRUE(door.caller->WaitFor(kMainMenu));
  door.caller->Send("wNever finished");
  ASSERT_TRUE(door.caller->WaitFor("finished"));
  door.caller->Hangup();
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(dir.Read("MAIN.WAL"), Entry("Anna Graff", "Through a pipe"));
}

// Doors on several nodes appending to one wall at the same moment: every entry lands in a
// slot of its own.
TEST(WallSessionEndToEnd, SeveralDoorsWritingAtOnceLoseNoEntry) {
  constexpr int kDoors = 6;
  constexpr int kEntriesEach = 8;
  TempDir dir;
  dir.Write("DORINFO1.DEF", DropFile());
  std::vector<std::unique_ptr<PipeDoor>> doors;
  for (int d = 0; d < kDoors; ++d)
    doors.push_back(
        std::make_unique<PipeDoor>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"}));
  for (auto& door : doors)
    ASSERT_TRUE(door->caller->WaitFor(kMainMenu));
  for (int d = 0; d < kDoors; ++d) {
    std::string script;
    for (int e = 0; e < kEntriesEach; ++e)
      script += "wNode " + std::to_string(d) + " line " + std::to_string(e) + "\r\r";
    doors[static_cast<size_t>(d)]->caller->Send(script + "q");
  }
  for (auto& door : doors) {
    EXPECT_TRUE(door->caller->WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door->Wait(), 0);
  }

  const std::string wall = dir.Read("MAIN.WAL");
  constexpr int kTotal = kDoors * kEntriesEach;
  ASSERT_EQ(wall.size(), size_t{kTotal - 1} * kRecordSlotSize + WallEntryRecord::kSize);
  std::set<std::string> seen;
  for (int k = 0; k < kTotal; ++k) {
    const std::string record =
        wall.substr(size_t{static_cast<size_t>(k)} * kRecordSlotSize, WallEntryRecord::kSize);
    EXPECT_EQ(record.substr(0, 40), Entry("Anna Graff", "").substr(0, 40)) << k;
    seen.insert(record.substr(40));
  }
  for (int d = 0; d < kDoors; ++d) {
    for (int e = 0; e < kEntriesEach; ++e) {
      EXPECT_EQ(
          seen.count(
              Entry("", "Node " + std::to_string(d) + " line " + std::to_string(e)).substr(40)),
          1u)
          << d << " " << e;
    }
  }
}

}  // namespace
}  // namespace scribble
