// The caller's screen is the sysop's: through every flow and every act of the sysop's, the
// caller's rows and a watcher's are the same, cell for cell, colours and all, and the
// caller's menu box is whole after the act. An ANSI caller is a real telnet client in a
// terminal of 25 or 24 rows, through luit for CP437, with `scribbler --watch` in another, all
// in tmux. An AVATAR or plain-text caller has no such terminal here: its bytes are drawn as a
// BBS terminal held to the door's rows draws them, and the watcher reads the door's frames.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/screen_emulator.h"
#include "platform/local_keyboard.h"
#include "platform/text_screen.h"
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
// The main menu's box and its shadow.
constexpr int kBoxTop = 5;
constexpr int kBoxBottom = 13;
constexpr std::string_view kMenu = "Quit to BBS";
constexpr auto kWait = 10s;

enum Emulation { kPlain = 0, kAnsi = 1, kAvatar = 2 };

// One call: the caller's emulation and terminal, and what the drop file and options say.
struct CallKind {
  Emulation emulation = kAnsi;
  int caller_rows = 25;  // an ANSI caller's terminal
  int minutes = 45;
  std::vector<std::string> options = {};
};

std::string DropFile(const CallKind& call) {
  return "SCRIBBLE TEST BBS\r\nJOHN\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n 0\r\nANNA\r\n"
         "GRAFF\r\nSPRINGFIELD, IL\r\n" +
         std::to_string(call.emulation) + "\r\n50\r\n" + std::to_string(call.minutes) +
         "\r\n-1\r\n";
}

// Starts the door as inetd does, on a connection to the caller, from `dir`.
pid_t StartDoor(const std::string& dir, int connection, const std::vector<std::string>& options) {
  std::vector<std::string> args = {kScribbler};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("DORINFO1.DEF");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string errors = dir + "/door.err";
  const pid_t door = fork();
  if (door == 0) {
    dup2(connection, 0);
    dup2(connection, 1);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    execv(kScribbler.c_str(), argv.data());
    _exit(127);
  }
  close(connection);
  return door;
}

// The luit that shows CP437: the luit of Debian's luit package does; the older one that
// x11-utils ships takes the bytes for Latin-1. scripts/install-deps unpacks the package's where
// it cannot be installed beside x11-utils. Empty when there is none: then the door converts to
// UTF-8 itself.
const std::string& LuitForCp437() {
  static const std::string luit = [] {
    for (const char* candidate : {"/usr/local/lib/scribbleboard-tests/bin/luit", "luit"}) {
      const std::string command = std::string("printf '\\311' | LC_ALL=C.UTF-8 ") + candidate +
                                  " -c -encoding CP437 2>/dev/null";
      if (testing::RunProgram("/bin/sh", {"-c", command}).out == "\xE2\x95\x94")
        return std::string(candidate);
    }
    return std::string();
  }();
  return luit;
}

bool LuitShowsCp437() {
  return !LuitForCp437().empty();
}

// A call with its caller and the sysop's watchers, seen from outside.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual void CallerTypes(const std::string& text) = 0;
  // Keys at watcher 0: text, and Alt with a key.
  virtual void SysopTypes(const std::string& text) = 0;
  virtual void SysopAlt(char key) = 0;
  virtual void SysopEscape() = 0;
  // After the sysop's Alt-J: the shell runs at watcher 0, and is left.
  virtual void SysopInTheShell() = 0;
  virtual void SysopLeavesTheShell() = 0;
  // A watcher more, attached now; its number.
  virtual int AttachWatcher() = 0;
  virtual bool CallerShows(std::string_view text) = 0;
  // Whether the caller was sent the text, which may be gone from its screen again.
  virtual bool CallerWasSent(std::string_view text) { return CallerShows(text); }
  // The caller's rows as text.
  virtual std::vector<std::string> CallerRows() = 0;
  // Whether the caller's door rows are watcher `watcher`'s, cell for cell; `hint_row`, the
  // sysop's own line in a chat, is left out.
  virtual ::testing::AssertionResult Mirrors(int watcher, int hint_row) = 0;
  virtual Emulation CallersEmulation() const = 0;
};

// The ANSI caller: telnet through luit in a terminal, and `scribbler --watch` watchers.
class TelnetInTmux final : public Harness {
 public:
  TelnetInTmux(const TempDir& dir, const CallKind& call) : dir_(dir) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close(listener);
      return;
    }
    const std::string telnet = "telnet 127.0.0.1 " + std::to_string(ntohs(address.sin_port));
    tmux_.Start("caller",
                LuitShowsCp437()
                    ? "LC_ALL=C.UTF-8 " + LuitForCp437() + " -encoding CP437 -- " + telnet
                    : telnet,
                call.caller_rows, 80);
    pollfd waiting{listener, POLLIN, 0};
    const int connection =
        poll(&waiting, 1, 30000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    if (connection < 0)
      return;
    std::vector<std::string> options = {"--telnet"};
    if (!LuitShowsCp437())
      options.emplace_back("--utf8");
    options.insert(options.end(), call.options.begin(), call.options.end());
    door_ = StartDoor(dir_.Path(), connection, options);
  }
  ~TelnetInTmux() override {
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
  }

  void CallerTypes(const std::string& text) override {
    for (const char key : text) {
      if (key == '\r')
        tmux_.Keys("caller", {"Enter"});
      else
        tmux_.Type("caller", std::string(1, key));
    }
  }
  void SysopTypes(const std::string& text) override { tmux_.Type("watcher0", text); }
  void SysopAlt(char key) override { tmux_.Keys("watcher0", {std::string("M-") + key}); }
  void SysopEscape() override { tmux_.Keys("watcher0", {"Escape"}); }
  void SysopInTheShell() override {
    ASSERT_TRUE(tmux_.WaitFor("watcher0", "watcher-shell$")) << tmux_.Screen("watcher0");
  }
  void SysopLeavesTheShell() override {
    tmux_.Type("watcher0", "exit");
    tmux_.Keys("watcher0", {"Enter"});
  }
  int AttachWatcher() override {
    const std::string name = "watcher" + std::to_string(watchers_++);
    tmux_.Start(name, "cd " + dir_.Path() + " && exec env SHELL=/bin/sh 'PS1=watcher-shell$ ' " +
                          kScribbler + " --watch 1");
    return watchers_ - 1;
  }
  bool CallerShows(std::string_view text) override { return tmux_.WaitFor("caller", text, kWait); }
  std::vector<std::string> CallerRows() override { return tmux_.Rows("caller"); }
  Emulation CallersEmulation() const override { return kAnsi; }

  // tmux keeps the colour a line was cleared in (by a scroll, or ESC [ K) but reports the
  // cleared cells past a row's last written one as blanks in grey on black: there only the
  // blank is compared.
  static bool SameCell(const TerminalRow& caller, size_t written, size_t column,
                       const testing::TerminalCell& watched) {
    if (column >= written)
      return watched.glyph == " ";
    return caller[column] == watched;
  }
  static size_t Written(const TerminalRow& row) {
    size_t written = row.size();
    while (written > 0 && row[written - 1] == testing::TerminalCell{})
      --written;
    return written;
  }

  ::testing::AssertionResult Mirrors(int watcher, int hint_row) override {
    const std::string name = "watcher" + std::to_string(watcher);
    std::vector<TerminalRow> caller;
    std::vector<TerminalRow> watched;
    auto same_row = [&](int row) {
      const size_t written = Written(caller[row]);
      for (size_t column = 0; column < 80; ++column) {
        if (!SameCell(caller[row], written, column, watched[row][column]))
          return false;
      }
      return true;
    };
    auto same = [&] {
      for (int row = 0; row < kDoorRows; ++row) {
        if (row + 1 != hint_row && !same_row(row))
          return false;
      }
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      caller = tmux_.Cells("caller");
      watched = tmux_.Cells(name);
      if (caller.size() >= kDoorRows && watched.size() >= kDoorRows && same())
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    std::string difference;
    for (int row = 0; row < kDoorRows && difference.empty(); ++row) {
      for (size_t column = 0; column < 80 && static_cast<size_t>(row) < caller.size() &&
                              static_cast<size_t>(row) < watched.size();
           ++column) {
        const testing::TerminalCell& a = caller[row][column];
        const testing::TerminalCell& b = watched[row][column];
        if (row + 1 == hint_row || SameCell(caller[row], Written(caller[row]), column, b))
          continue;
        difference = "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
                     ": caller '" + a.glyph + "' " + std::to_string(a.foreground) + "/" +
                     std::to_string(a.background) + ", watcher '" + b.glyph + "' " +
                     std::to_string(b.foreground) + "/" + std::to_string(b.background) + "\n";
        break;
      }
    }
    return ::testing::AssertionFailure() << difference << "caller:\n"
                                         << tmux_.Screen("caller") << name << ":\n"
                                         << tmux_.Screen(name);
  }

 private:
  const TempDir& dir_;
  TmuxServer tmux_;
  pid_t door_ = -1;
  int watchers_ = 0;
};

// A watcher at the socket: the door's frames onto a screen of its own, keys as frames. A
// shell asked of it runs until it is told to end.
class RawWatcher {
 public:
  explicit RawWatcher(const std::string& directory) {
    std::unique_ptr<WatchSocketDirectory> watch = WatchSocketDirectory::Open(directory, nullptr);
    fd_ = watch ? watch->Connect("node-1") : -1;
    Send(EncodeWatcherHello(WatchMode::Watch));
  }
  ~RawWatcher() {
    if (fd_ >= 0)
      close(fd_);
  }
  void Send(const std::string& frame) {
    if (fd_ >= 0 && write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
      fd_ = -1;
  }
  void Key(int code, bool alt) { Send(EncodeKey(WatchKey{code, alt})); }
  // Takes in what has come, waiting up to `ms` for the first of it.
  void Read(int ms) {
    char buffer[65536];
    pollfd polled{fd_, POLLIN, 0};
    while (fd_ >= 0 && poll(&polled, 1, ms) > 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0)
        break;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      WatchFrame frame;
      while (reader_.Next(frame) == WatchFrameReader::Result::Frame) {
        if (frame.type == WatchFrameType::Screen || frame.type == WatchFrameType::Rows)
          ApplyScreenFrame(frame.type, frame.payload, screen_);
        if (frame.type == WatchFrameType::RunShell)
          in_shell_ = true;
      }
      ms = 0;
    }
  }
  const TextScreen& Screen() const { return screen_; }
  bool InShell() const { return in_shell_; }
  void EndShell() {
    Send(EncodeFrame(WatchFrameType::ShellDone, ""));
    in_shell_ = false;
  }

 private:
  int fd_ = -1;
  bool in_shell_ = false;
  WatchFrameReader reader_;
  TextScreen screen_;
};

// An AVATAR or plain-text caller on a socket, drawn by a BBS terminal held to the door's rows
// (the door's own emulator of one), and watchers at the socket.
class RawCaller final : public Harness {
 public:
  RawCaller(const TempDir& dir, const CallKind& call) : dir_(dir), emulation_(call.emulation) {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    caller_ = ends[0];
    door_ = StartDoor(dir_.Path(), ends[1], call.options);
  }
  ~RawCaller() override {
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    close(caller_);
  }

  void CallerTypes(const std::string& text) override {
    [[maybe_unused]] ssize_t n = write(caller_, text.data(), text.size());
  }
  void SysopTypes(const std::string& text) override {
    for (const char key : text)
      watchers_[0]->Key(static_cast<uint8_t>(key), false);
  }
  void SysopAlt(char key) override {
    const int scan_code = key == 'c'   ? scan::AltC
                          : key == 'j' ? scan::AltJ
                          : key == '-' ? scan::AltMinus
                                       : scan::AltEquals;
    watchers_[0]->Key(-scan_code, true);
  }
  void SysopEscape() override { watchers_[0]->Key(27, false); }
  void SysopInTheShell() override {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!watchers_[0]->InShell() && std::chrono::steady_clock::now() < deadline)
      watchers_[0]->Read(100);
    ASSERT_TRUE(watchers_[0]->InShell());
  }
  void SysopLeavesTheShell() override { watchers_[0]->EndShell(); }
  int AttachWatcher() override {
    watchers_.push_back(std::make_unique<RawWatcher>(dir_.Path()));
    return static_cast<int>(watchers_.size()) - 1;
  }
  bool CallerShows(std::string_view text) override {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      ReadCaller(100);
      for (const std::string& row : CallerRows()) {
        if (row.find(text) != std::string::npos)
          return true;
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  bool CallerWasSent(std::string_view text) override {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      ReadCaller(100);
      if (received_.find(text) != std::string::npos)
        return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::vector<std::string> CallerRows() override {
    std::vector<std::string> rows;
    const TextScreen shown = CallersScreen();
    for (int row = 1; row <= TextScreen::kRows; ++row)
      rows.push_back(shown.RowText(row));
    return rows;
  }
  Emulation CallersEmulation() const override { return emulation_; }

  ::testing::AssertionResult Mirrors(int watcher, int hint_row) override {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    TextScreen shown;
    do {
      ReadCaller(50);
      watchers_[watcher]->Read(50);
      shown = CallersScreen();
      bool same = true;
      for (int row = 1; row <= kDoorRows && same; ++row) {
        same = row == hint_row ||
               std::memcmp(shown.Cells() + TextScreen::Offset(row, 1),
                           watchers_[watcher]->Screen().Cells() + TextScreen::Offset(row, 1),
                           TextScreen::kRowBytes) == 0;
      }
      if (same)
        return ::testing::AssertionSuccess();
    } while (std::chrono::steady_clock::now() < deadline);
    std::string rows;
    for (int row = 1; row <= kDoorRows; ++row)
      rows += "|" + shown.RowText(row) + "|" + watchers_[watcher]->Screen().RowText(row) + "\n";
    return ::testing::AssertionFailure() << "caller | watcher:\n" << rows;
  }

 private:
  void ReadCaller(int ms) {
    char buffer[65536];
    pollfd polled{caller_, POLLIN, 0};
    while (poll(&polled, 1, ms) > 0) {
      const ssize_t n = read(caller_, buffer, sizeof buffer);
      if (n <= 0)
        break;
      received_.append(buffer, static_cast<size_t>(n));
      ms = 0;
    }
  }
  // What the caller's terminal shows: held to the door's rows as the door asked, the rest
  // as the door's bytes say. A bell rings; it is not drawn.
  TextScreen CallersScreen() const {
    std::string bytes = received_;
    for (const std::string_view region : {"\x1B[1;23r", "\x1B[r"}) {
      for (size_t at; (at = bytes.find(region)) != std::string::npos;)
        bytes.erase(at, region.size());
    }
    TextScreen shown;
    ScreenEmulator terminal(shown);
    terminal.ResetEmulator(kDoorRows);
    for (const char byte : bytes) {
      if (byte != '\x07' || terminal.State().State != EmulatorState::Ground)
        terminal.EmulateByte(static_cast<uint8_t>(byte));
    }
    return shown;
  }

  const TempDir& dir_;
  Emulation emulation_;
  int caller_ = -1;
  pid_t door_ = -1;
  std::string received_;
  std::vector<std::unique_ptr<RawWatcher>> watchers_;
};

class ScreenTest;

// What is done in the call, step by step, and what is checked on the way.
struct Flow {
  const char* name;
  std::function<void(Harness&, ScreenTest&)> run;
  int minutes = 45;
  std::vector<std::string> options = {};
};

struct ScreenCase {
  const char* name;
  CallKind call;
  Flow flow;
};

class ScreenTest : public ::testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override {
    const CallKind& call = GetParam().call;
    if (call.emulation == kAnsi &&
        (!TmuxServer::Available() || access("/usr/bin/telnet", X_OK) != 0))
      GTEST_SKIP() << "needs tmux and telnet (scripts/install-deps)";
    if (call.emulation == kAnsi && !LuitShowsCp437())
      RecordProperty("caller", "no luit that shows CP437 here: the door sends UTF-8");
    chmod(dir_.Path().c_str(), 0755);
    CallKind started = call;
    started.minutes = GetParam().flow.minutes;
    started.options.insert(started.options.end(), GetParam().flow.options.begin(),
                           GetParam().flow.options.end());
    dir_.Write("DORINFO1.DEF", DropFile(started));
    dir_.Write("WALLS.DAT", testing::WallDirectoryBytes(
                                {{"Main Graffiti Wall", "MAIN.WAL"}, {"Night Owls", "OWLS.WAL"}}));
    dir_.Write("MAIN.WAL", testing::WallFileBytes(testing::NumberedEntries(20, "Writer")));
    if (call.emulation == kAnsi)
      harness_ = std::make_unique<TelnetInTmux>(dir_, started);
    else
      harness_ = std::make_unique<RawCaller>(dir_, started);
    ASSERT_TRUE(harness_->CallerShows(kMenu)) << dir_.Read("door.err");
    harness_->AttachWatcher();
    ASSERT_TRUE(harness_->Mirrors(0, 0));
    menu_rows_ = harness_->CallerRows();
  }

 public:
  Harness& TheCall() { return *harness_; }
  // Once a check has failed the rest of the flow is not waited for.
  void Shows(std::string_view text) {
    if (HasFailure())
      return;
    ASSERT_TRUE(harness_->CallerShows(text)) << "waiting for " << text;
  }
  // The chat has begun: what either side typed before its greeting is dropped, and so may be
  // what comes with it.
  void ChatStarted() {
    Shows("this is the Sysop.");
    std::this_thread::sleep_for(300ms);
  }
  // The banner that ends a sysop's act: a plain-text caller is sent it before its screen is
  // given back, which then takes its place.
  void Notice(std::string_view text) {
    if (HasFailure())
      return;
    if (harness_->CallersEmulation() == kPlain)
      ASSERT_TRUE(harness_->CallerWasSent(text)) << "waiting for " << text;
    else
      Shows(text);
  }
  // The caller's rows and the first watcher's (unless it is in the sysop's shell), and a
  // watcher's that comes now.
  void Mirrored(int hint_row = 0, bool first_in_shell = false) {
    if (HasFailure())
      return;
    if (!first_in_shell) {
      EXPECT_TRUE(harness_->Mirrors(0, hint_row));
    }
    if (!HasFailure()) {
      EXPECT_TRUE(harness_->Mirrors(harness_->AttachWatcher(), hint_row));
    }
  }
  // Back at the main menu, the box as it was first drawn.
  void BoxIsWhole() {
    if (HasFailure())
      return;
    ASSERT_TRUE(harness_->CallerShows(kMenu));
    if (harness_->CallersEmulation() == kPlain)
      return;
    auto box = [this] {
      std::vector<std::string> rows = harness_->CallerRows();
      rows.resize(kBoxBottom);
      return std::vector<std::string>(rows.begin() + kBoxTop - 1, rows.end());
    };
    const std::vector<std::string> drawn(menu_rows_.begin() + kBoxTop - 1,
                                         menu_rows_.begin() + kBoxBottom);
    // The menu may still be drawing its marker.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (box() != drawn && std::chrono::steady_clock::now() < deadline)
      ASSERT_TRUE(harness_->CallerShows(kMenu));
    EXPECT_EQ(box(), drawn);
  }

 private:
  TempDir dir_;
  std::unique_ptr<Harness> harness_;
  std::vector<std::string> menu_rows_;
};

const Flow kFlows[] = {
    {"Menu",
     [](Harness&, ScreenTest& t) {
       t.Mirrored();
       t.BoxIsWhole();
     }},
    {"ReadAWallThatScrolls",
     [](Harness& call, ScreenTest& t) {
       call.CallerTypes("r");
       for (const char* last : {"Entry 6", "Entry 12", "Entry 18", "Entry 20"}) {
         t.Shows(last);
         t.Shows("To continue");
         t.Mirrored();
         call.CallerTypes("\r");
       }
       t.BoxIsWhole();
       t.Mirrored();
     }},
    {"WriteHalfTyped",
     [](Harness& call, ScreenTest& t) {
       call.CallerTypes("w");
       t.Shows("say?");
       call.CallerTypes("Half typ");
       t.Shows("Half typ");
       t.Mirrored();
       call.CallerTypes("ed\r");
       t.Shows("Abort");
       t.Mirrored();
       call.CallerTypes("4\r");
       t.BoxIsWhole();
       t.Mirrored();
     }},
    {"ChooseWall",
     [](Harness& call, ScreenTest& t) {
       call.CallerTypes("g");
       t.Shows("Night Owls");
       t.Mirrored();
       call.CallerTypes("\r");
       t.BoxIsWhole();
       t.Mirrored();
     }},
    {"ChatFromTheWatcher",
     [](Harness& call, ScreenTest& t) {
       call.SysopAlt('c');
       t.ChatStarted();
       call.SysopTypes("Hello from the sysop");
       t.Shows("Hello from the sysop");
       call.CallerTypes("hi back");
       t.Shows("hi back");
       // The banner on row 3, the sysop's hint below it.
       t.Mirrored(4);
       call.SysopEscape();
       t.Notice("Chat Mode Ended");
       t.BoxIsWhole();
       t.Mirrored();
     }},
    {"ChatInTheLineEditor",
     [](Harness& call, ScreenTest& t) {
       call.CallerTypes("w");
       t.Shows("say?");
       call.CallerTypes("Half typ");
       t.Shows("Half typ");
       call.SysopAlt('c');
       t.ChatStarted();
       call.SysopTypes("Hello");
       t.Mirrored(4);
       call.SysopEscape();
       t.Notice("Chat Mode Ended");
       call.CallerTypes("ed");
       t.Shows(">Half typed");
       t.Mirrored();
     }},
    {"ShellFromTheWatcher",
     [](Harness& call, ScreenTest& t) {
       call.SysopAlt('j');
       t.Shows("shelled to DOS");
       call.SysopInTheShell();
       // A watcher that comes while the sysop is in the shell gets the caller's screen.
       t.Mirrored(0, true);
       call.SysopLeavesTheShell();
       t.Notice("Returned from DOS");
       t.BoxIsWhole();
       t.Mirrored();
     }},
    {"ShellInTheLineEditor",
     [](Harness& call, ScreenTest& t) {
       call.CallerTypes("w");
       t.Shows("say?");
       call.CallerTypes("Half typ");
       t.Shows("Half typ");
       call.SysopAlt('j');
       t.Shows("shelled to DOS");
       call.SysopInTheShell();
       t.Mirrored(0, true);
       call.SysopLeavesTheShell();
       t.Notice("Returned from DOS");
       call.CallerTypes("ed");
       t.Shows(">Half typed");
       t.Mirrored();
     }},
    {"IdleWarning",
     [](Harness&, ScreenTest& t) {
       t.Shows("inactivity timeout in 30 seconds");
       t.BoxIsWhole();
       t.Mirrored();
     },
     45,
     {"--idle-timeout", "33"}},
    {"MinuteKeys",
     [](Harness& call, ScreenTest& t) {
       call.SysopAlt('=');
       call.SysopAlt('-');
       call.SysopAlt('-');
       t.Shows("Less than 2 minutes");
       t.BoxIsWhole();
       t.Mirrored();
     },
     3},
};

TEST_P(ScreenTest, TheCallersRowsAreTheWatchersAfterTheAct) {
  GetParam().flow.run(TheCall(), *this);
}

std::vector<ScreenCase> Cases() {
  const struct {
    const char* name;
    CallKind call;
  } calls[] = {
      {"Ansi25", {kAnsi, 25}}, {"Ansi24", {kAnsi, 24}}, {"Avatar", {kAvatar}}, {"Plain", {kPlain}}};
  std::vector<ScreenCase> cases;
  for (const auto& call : calls) {
    for (const Flow& flow : kFlows)
      cases.push_back({call.name, call.call, flow});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Flows, ScreenTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return std::string(info.param.name) + info.param.flow.name;
                         });

}  // namespace
}  // namespace scribble
