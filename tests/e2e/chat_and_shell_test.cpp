// The sysop's chat and shell in the real door: the sysop at a terminal, the caller on a
// socket the BBS passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "door/drop_file_fixtures.h"
#include "link/vterm_view.h"
#include "support/process.h"

namespace scribble {
namespace {

using scribble::testing::JoinLines;
using scribble::testing::ProcessOptions;
using scribble::testing::PtyProcess;
using scribble::testing::TempDir;
using scribble::testing::VTermView;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kScribbler = SCRIBBLER_PATH;
constexpr auto kTimeout = 30s;
constexpr std::string_view kMainMenu = "uit to BBS";
constexpr std::string_view kCyan = "\x1B[36m";
constexpr std::string_view kMagenta = "\x1B[35m";

// DORINFO1.DEF for Anna Graff on COM1, ANSI, 45 minutes.
std::string DropFile() {
  return JoinLines({"SCRIBBLE TEST BBS", "JOHN", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "ANNA",
                    "GRAFF", "SPRINGFIELD, IL", "1", "50", "45", "-1"});
}

// The caller's end of the socket.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { close(fd_); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = write(fd_, bytes.data(), bytes.size());
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return;
      bytes.remove_prefix(static_cast<size_t>(w));
    }
  }

  // Reads until what arrived since the last text waited for holds `text`.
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

  // What arrives within `quiet` of silence, since the last text waited for.
  std::string Unread(std::chrono::milliseconds quiet) {
    while (ReadSome(static_cast<int>(quiet.count()))) {
    }
    return received_.substr(mark_);
  }

  const std::string& Received() const { return received_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0)
      return false;
    char buffer[65536];
    const ssize_t r = read(fd_, buffer, sizeof buffer);
    if (r <= 0)
      return false;
    received_.append(buffer, static_cast<size_t>(r));
    return true;
  }

  int fd_;
  std::string received_;
  size_t mark_ = 0;
};

// Anna Graff's call with the sysop watching: the door on a pseudo-terminal, the sysop's
// screen read back through libvterm.
class ChatAndShellEndToEnd : public ::testing::Test {
 protected:
  void Start(const ProcessOptions& extra = {}) {
    dir_.Write("DORINFO1.DEF", DropFile());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ProcessOptions options = extra;
    options.directory = dir_.Path();
    sysop_ = std::make_unique<PtyProcess>(
        kScribbler, std::vector<std::string>{"--socket", std::to_string(pair[1]), "DORINFO1.DEF"},
        options);
    close(pair[1]);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    caller_ = std::make_unique<Caller>(pair[0]);
    screen_ = std::make_unique<VTermView>(sysop_->MasterFd(), 25, 80);
    ASSERT_TRUE(caller_->WaitFor(kMainMenu)) << caller_->Received();
    ASSERT_TRUE(SysopSees("Anna Graff"));
  }

  // Whether some row of the sysop's screen shows `text`, waiting for it.
  bool SysopSees(std::string_view text, std::chrono::milliseconds limit = kTimeout) {
    const std::u32string wanted(text.begin(), text.end());
    return screen_->WaitFor(
        [&] {
          for (int row = 1; row <= 25; ++row) {
            if (screen_->Row(row, 1, 80).find(wanted) != std::u32string::npos)
              return true;
          }
          return false;
        },
        limit);
  }

  // The sysop's keys; ESC alone must not be followed by another key within the Alt delay.
  void SysopTypes(std::string_view keys) { sysop_->Send(keys); }

  TempDir dir_;
  std::unique_ptr<PtyProcess> sysop_;
  std::unique_ptr<Caller> caller_;
  std::unique_ptr<VTermView> screen_;
};

TEST_F(ChatAndShellEndToEnd, TheSysopAndTheCallerChatUntilTheSysopsEsc) {
  Start();
  SysopTypes(
      "\x1B"
      "c");
  ASSERT_TRUE(caller_->WaitFor("Sysop Chat Mode Entered..."));
  ASSERT_TRUE(caller_->WaitFor("Hello Anna Graff, this is the Sysop."));
  ASSERT_TRUE(SysopSees("ESC to End Chat Mode"));
  ASSERT_TRUE(SysopSees("Paused"));

  caller_->Send("hi sysop");
  ASSERT_TRUE(caller_->WaitFor(std::string(kMagenta) + "hi sysop"));
  ASSERT_TRUE(SysopSees("hi sysop"));
  // The caller's ESC does not end the chat.
  caller_->Send("\x1B");
  SysopTypes("\rhello caller");
  ASSERT_TRUE(caller_->WaitFor(std::string(kCyan) + "\r\nhello caller"));
  ASSERT_TRUE(SysopSees("hello caller"));

  std::this_thread::sleep_for(100ms);
  SysopTypes("\x1B");
  ASSERT_TRUE(caller_->WaitFor("Sysop Chat Mode Ended."));
  ASSERT_TRUE(SysopSees("Sysop Chat Mode Ended."));
  // The clock runs again and the wait the chat interrupted goes on.
  ASSERT_TRUE(SysopSees(" min. "));
  caller_->Send("q");
  ASSERT_TRUE(caller_->WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(sysop_->Wait(), 0);
}

TEST_F(ChatAndShellEndToEnd, TheSysopsShellAndTheDoorsScreenBack) {
  ProcessOptions options;
  options.environment = {"SHELL=/bin/sh", "ENV=", "PS1=shell$ "};
  Start(options);
  SysopTypes(
      "\x1B"
      "j");
  ASSERT_TRUE(caller_->WaitFor("The Sysop has shelled to DOS..."));
  // The terminal's own screen, the banner and the shell's prompt.
  ASSERT_TRUE(SysopSees("Type EXIT to return to door"));
  ASSERT_TRUE(SysopSees("shell$"));
  EXPECT_FALSE(screen_->AltScreen());

  // The caller's keys wait while the sysop is away.
  caller_->Send("w");
  SysopTypes("echo shell-$((6*7))\r");
  ASSERT_TRUE(SysopSees("shell-42"));
  // The end of the notice, the menu's colours and its marker's place back, then nothing.
  EXPECT_EQ(caller_->Unread(300ms), "\r\n\x1B[0;1;37;44m\x1B[7;52H");
  // Ctrl-C belongs to the shell, not to the door.
  SysopTypes("\x03");
  std::this_thread::sleep_for(200ms);
  SysopTypes("exit\r");

  ASSERT_TRUE(caller_->WaitFor("The Sysop has Returned from DOS, Thanks for Waiting!"));
  // Then the key that waited is taken: the caller is asked for a line.
  ASSERT_TRUE(caller_->WaitFor("What'ch you gona say?"));
  ASSERT_TRUE(screen_->WaitFor([&] { return screen_->AltScreen(); }, kTimeout));
  ASSERT_TRUE(SysopSees("What'ch you gona say?"));
  ASSERT_TRUE(SysopSees("Anna Graff"));
  // The sysop keys work again.
  SysopTypes(
      "\x1B"
      "x");
  EXPECT_EQ(sysop_->Wait(), 0);
}

}  // namespace
}  // namespace scribble
