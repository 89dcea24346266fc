// Each set-up of docs/bbs-setup.md, run as its BBS runs it: the drop file as that BBS writes
// it, the door started by the page's own command line (the BBS's codes expanded, the page's
// scripts as they are written there) with the caller handed over as that BBS does, and a
// caller who sees the title screen, writes an entry, reads it back and quits. Then the page's
// check script, started the same way, shows what the door made of the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "door/drop_file_fixtures.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::EntryBytes;
using testing::JoinLines;
using testing::kDoorTimeout;
using testing::kMainMenuShown;
using testing::SerialDevice;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using Replacements = std::vector<std::pair<std::string, std::string>>;

// The program under test; SCRIBBLE_E2E_SCRIBBLER points the tests at another build of it.
std::string Scribbler() {
  const char* other = std::getenv("SCRIBBLE_E2E_SCRIBBLER");
  return other != nullptr && *other != '\0' ? other : SCRIBBLER_PATH;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The page's scripts and the drop file it gives inetd and systemd callers, as the page
// writes them, with its example paths.
constexpr std::string_view kStartScript =
    "#!/bin/sh\n"
    "# Runs the door in its own directory, with the options and drop file it was given.\n"
    "cd /bbs/doors/scribble || exit 1\n"
    "exec /usr/local/bin/scribbler \"$@\"\n";
constexpr std::string_view kCheckScript =
    "#!/bin/bash\n"
    "# Takes the same arguments as scribbler: what the door makes of this call, into "
    "check.txt.\n"
    "cd /bbs/doors/scribble || exit 1\n"
    "/usr/local/bin/scribbler \"${@:1:$#-1}\" --check \"${@: -1}\" > check.txt 2>&1\n";
constexpr std::string_view kEnigmaSocketScript =
    "#!/bin/bash\n"
    "# ENiGMA's io: socket: connect to the port ENiGMA listens on for this call ($1), and hand\n"
    "# the door that connection as the caller's line, with the options and drop file after it.\n"
    "cd /bbs/doors/scribble || exit 1\n"
    "exec 3<> \"/dev/tcp/127.0.0.1/$1\" || exit 1\n"
    "shift\n"
    "exec /usr/local/bin/scribbler --socket 3 \"$@\"\n";
constexpr std::string_view kTalismanScript =
    "#!/bin/sh\n"
    "# Talisman gives the node number first; the call's DOOR32.SYS is in that node's "
    "directory.\n"
    "exec /bbs/doors/scribble/scribble.sh /bbs/talisman/node$1/door32.sys\n";

std::string GuestDorinfo() {
  return JoinLines({"SCRIBBLE BBS", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "TELNET",
                    "GUEST", "Anywhere", "1", "10", "60", "-1"},
                   "\n");
}

// How the BBS hands the caller to the door.
enum class Wire {
  Pty,            // standard input and output on a pty of the BBS's
  Pipes,          // standard input and output on pipes
  SocketAtFd,     // the caller's socket inherited at `socket_fd`; standard streams /dev/null
  SocketOnStdio,  // the caller's socket is standard input and output
  TcpOnStdio,     // a connection accepted on a TCP port is standard input and output
  ConnectsBack,   // the BBS listens on a TCP port ({srvPort}) for the door to connect to
  SerialDevice,   // the caller on a serial device (a pty); the sysop's terminal on stdio
};

struct BbsSetup {
  std::string name{};
  // Texts the page holds as they are: the command line and the settings that go with it.
  std::vector<std::string> documented{};
  // The program and its arguments as the BBS runs them, with the BBS's codes in them.
  std::string command{};
  // What each code expands to, in the page's example paths.
  Replacements codes{};
  // The program's start-up directory; empty: the BBS's own, not the door's.
  std::string start_directory{};
  // Where the BBS writes the drop file for the call, and what it writes.
  std::string drop_file{};
  std::function<std::string()> drop_file_bytes{};
  Wire wire = Wire::Pipes;
  int socket_fd = -1;
  // A socket of the BBS's the door inherits and must leave alone, at this number.
  int stray_socket_fd = -1;
  bool telnet = false;       // the caller's line is a raw telnet connection
  std::string writer{};      // the caller's name, as the door shows and signs it
  std::string check_line{};  // the line the check shows for a DOOR32.SYS
  bool checked = true;       // the page's check script runs in this setup's command
  // What the caller types after the entry's ASCII start, and what the wall then holds (and
  // the door sends back) in CP437: the caller's terminal's own encoding, where it matters.
  std::string typed{};
  std::string stored{};
  std::string check_minutes{};  // the minutes left the check shows, where the page names them
};

// Everything a BBS needs for a call: its directories, the door's directory with the page's
// scripts, the drop file. Paths are the page's example paths until Real() maps them here.
class Bbs {
 public:
  explicit Bbs(const BbsSetup& setup, bool checking) : setup_(setup) {
    for (const char* dir : {"/doors/scribble/guest", "/node1", "/talisman/node1", "/home"})
      std::filesystem::create_directories(root_.Path() + dir);
    paths_ = {{"/usr/local/bin/scribbler", Scribbler()},
              {"/bbs/doors/scribble", DoorDirectory()},
              {"/bbs/talisman", root_.Path() + "/talisman"},
              {"/bbs/node1", root_.Path() + "/node1"}};
    WriteScript("scribble.sh", kStartScript);
    WriteScript("check.sh", kCheckScript);
    WriteScript("enigma-socket.sh", kEnigmaSocketScript);
    std::string talisman(kTalismanScript);
    if (checking)
      talisman.replace(talisman.find("scribble.sh"), 11, "check.sh");
    WriteScript("talisman.sh", talisman);
    WriteFile(Real("/bbs/doors/scribble/guest/DORINFO1.DEF"), GuestDorinfo());
    WriteFile(Real(setup.drop_file), setup.drop_file_bytes());
  }

  std::string DoorDirectory() const { return root_.Path() + "/doors/scribble"; }
  std::string HomeDirectory() const { return root_.Path() + "/home"; }
  std::string ErrorFile() const { return root_.Path() + "/door-errors.txt"; }

  void MapPath(std::string example, std::string real) {
    paths_.emplace_back(std::move(example), std::move(real));
  }

  // The page's example paths as they are here.
  std::string Real(std::string text) const { return Replace(std::move(text), paths_); }

  // The command line as the BBS runs it: its codes expanded, the program and its arguments.
  std::vector<std::string> Argv(std::string command) const {
    command = Real(Replace(std::move(command), setup_.codes));
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < command.size()) {
      const size_t blank = command.find(' ', start);
      const size_t end = blank == std::string::npos ? command.size() : blank;
      if (end > start)
        argv.push_back(command.substr(start, end - start));
      start = end + 1;
    }
    return argv;
  }

 private:
  static std::string Replace(std::string text, const Replacements& replacements) {
    for (const auto& [from, to] : replacements) {
      for (size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  }

  static void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  void WriteScript(std::string_view name, std::string_view text) {
    const std::string path = DoorDirectory() + "/" + std::string(name);
    WriteFile(path, Real(std::string(text)));
    chmod(path.c_str(), 0755);
  }

  const BbsSetup& setup_;
  TempDir root_;
  Replacements paths_;
};

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what has arrived so far on a line nobody waits for (the sysop's terminal), so that
// the door never waits to draw.
void Drain(Caller& line) {
  static constexpr char kNeverSent[] = "\0\0no such text\0\0";
  line.WaitFor(std::string_view(kNeverSent, sizeof kNeverSent - 1), std::chrono::milliseconds(20));
}

// The door started the way the BBS starts it: `argv` in `directory`, the caller wired as
// `setup.wire` says.
class BbsDoor {
 public:
  BbsDoor(const BbsSetup& setup, const Bbs& bbs, std::vector<std::string> argv,
          const std::string& directory, SerialDevice* device) {
    std::vector<std::pair<int, int>> wiring;  // descriptor in the test, number in the door
    std::vector<int> ours;                    // the test's copies, closed once the door has them
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ours.push_back(null);
    auto socket_pair = [&ours](int& caller_end) {
      int pair[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      caller_end = pair[0];
      ours.push_back(pair[1]);
      return pair[1];
    };
    auto new_pty = [&ours](int& master) {
      int slave = -1;
      winsize size{25, 80, 0, 0};
      EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      ours.push_back(slave);
      return slave;
    };
    int caller_end = -1;
    int caller_out = -1;
    switch (setup.wire) {
      case Wire::Pty: {
        const int slave = new_pty(caller_end);
        wiring = {{slave, 0}, {slave, 1}};
        controlling_terminal_ = true;
        break;
      }
      case Wire::Pipes: {
        int to_door[2], from_door[2];
        EXPECT_EQ(pipe2(to_door, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(from_door, O_CLOEXEC), 0);
        wiring = {{to_door[0], 0}, {from_door[1], 1}};
        ours.insert(ours.end(), {to_door[0], from_door[1]});
        caller_end = from_door[0];
        caller_out = to_door[1];
        break;
      }
      case Wire::SocketAtFd:
        wiring = {{null, 0}, {null, 1}, {socket_pair(caller_end), setup.socket_fd}};
        break;
      case Wire::SocketOnStdio: {
        const int line = socket_pair(caller_end);
        wiring = {{line, 0}, {line, 1}};
        break;
      }
      case Wire::TcpOnStdio: {
        const int connection = AcceptedConnection(caller_end);
        ours.push_back(connection);
        wiring = {{connection, 0}, {connection, 1}};
        break;
      }
      case Wire::ConnectsBack: {
        const std::string port = std::to_string(Listen());
        for (std::string& arg : argv) {
          if (arg == "{srvPort}")
            arg = port;
        }
        wiring = {{null, 0}, {null, 1}};
        break;
      }
      case Wire::SerialDevice: {
        int sysop_end = -1;
        const int slave = new_pty(sysop_end);
        wiring = {{slave, 0}, {slave, 1}};
        controlling_terminal_ = true;
        sysop = std::make_unique<Caller>(sysop_end, sysop_end);
        break;
      }
    }
    if (setup.stray_socket_fd >= 0)
      wiring.emplace_back(socket_pair(stray_), setup.stray_socket_fd);
    const int errors =
        open(bbs.ErrorFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ours.push_back(errors);
    wiring.emplace_back(errors, 2);
    if (setup.wire == Wire::SerialDevice)
      caller = device->MakeCaller();
    else if (setup.wire != Wire::ConnectsBack)
      caller = std::make_unique<Caller>(caller_end, caller_out < 0 ? caller_end : caller_out);
    Start(argv, directory, wiring);
    for (const int fd : ours)
      close(fd);
    if (setup.wire == Wire::ConnectsBack) {
      caller_end = AcceptFromDoor();
      caller = std::make_unique<Caller>(caller_end, caller_end);
    }
  }

  ~BbsDoor() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stray_ >= 0)
      close(stray_);
    if (listener_ >= 0)
      close(listener_);
  }

  // The door's exit code, or -1 when it did not exit by itself in time.
  int Wait() {
    const auto deadline = Clock::now() + kDoorTimeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (MillisecondsLeft(deadline) == 0)
        return -1;
      if (sysop)
        Drain(*sysop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Bytes the door sent on the BBS's own socket, which it was to leave alone.
  std::string StrayBytes() const {
    char buffer[256];
    const ssize_t got = recv(stray_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

  std::unique_ptr<Caller> caller;
  std::unique_ptr<Caller> sysop;  // the sysop's terminal, where the door has one

 private:
  // A TCP port on 127.0.0.1 the caller connects to, as inetd and systemd listen for callers;
  // the connection the port accepts, for the door.
  static int AcceptedConnection(int& caller_end) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    caller_end = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(caller_end, reinterpret_cast<sockaddr*>(&address), size), 0);
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(connection, 0);
    close(listener);
    return connection;
  }

  // A port on 127.0.0.1 for the door to connect to, as ENiGMA listens for a socket door.
  int Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    return ntohs(address.sin_port);
  }

  // The door's connection to that port, once it has made it.
  int AcceptFromDoor() {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, MillisecondsLeft(Clock::now() + kDoorTimeout)) != 1) {
      ADD_FAILURE() << "the door never connected to the BBS's port";
      return -1;
    }
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(connection, 0);
    return connection;
  }

  void Start(const std::vector<std::string>& args, const std::string& directory,
             const std::vector<std::pair<int, int>>& wiring) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment{"TERM=xterm-256color"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("TERM="))
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& entry : environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<int> moved(wiring.size(), -1);
    signal(SIGPIPE, SIG_IGN);

    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ != 0)
      return;
    if (controlling_terminal_)
      setsid();
    // Out of the way first, so that no descriptor lands on one still to be moved.
    for (size_t i = 0; i < wiring.size(); ++i)
      moved[i] = fcntl(wiring[i].first, F_DUPFD_CLOEXEC, 100);
    for (size_t i = 0; i < wiring.size(); ++i)
      dup2(moved[i], wiring[i].second);
    if (controlling_terminal_)
      ioctl(0, TIOCSCTTY, 0);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  bool controlling_terminal_ = false;
  int stray_ = -1;
  int listener_ = -1;
};

std::vector<BbsSetup> Setups() {
  using namespace scribble::testing;
  const std::string door32 = "/bbs/node1/door32.sys";
  return {
      {.name = "SynchronetStandardIo",
       .documented = {"Start-up Directory          /bbs/doors/scribble",
                      "Command Line                /usr/local/bin/scribbler --stdio %Ndoor32.sys",
                      "I/O Method                  Standard I/O",
                      "BBS Drop File Type          DOOR32.SYS",
                      "Place Drop File In          Node Directory"},
       .command = "/usr/local/bin/scribbler --stdio %Ndoor32.sys",
       .codes = {{"%N", "/bbs/node1/"}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = [] { return SynchronetDoor32Sys("7"); },
       .wire = Wire::Pty,
       .stray_socket_fd = 7,
       .writer = "John Q. Public",
       .check_line = "Line: standard input and output, named on the command line"},
      {.name = "SynchronetSocket",
       .documented = {"/usr/local/bin/scribbler --socket %H %Ndoor32.sys",
                      "`Line: socket 7, named on the command line`"},
       .command = "/usr/local/bin/scribbler --socket %H %Ndoor32.sys",
       .codes = {{"%N", "/bbs/node1/"}, {"%H", "7"}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = [] { return SynchronetDoor32Sys("7"); },
       .wire = Wire::SocketAtFd,
       .socket_fd = 7,
       .writer = "John Q. Public",
       .check_line = "Line: socket 7, named on the command line"},
      {.name = "Mystic",
       .documented = {"Data       /bbs/doors/scribble/scribble.sh %P/door32.sys",
                      "`Line: socket 5, from line 2 of the drop file`"},
       .command = "/bbs/doors/scribble/scribble.sh %P/door32.sys",
       .codes = {{"%P", "/bbs/node1/"}},
       .drop_file = door32,
       .drop_file_bytes = [] { return MysticDoor32Sys("5"); },
       .wire = Wire::SocketAtFd,
       .socket_fd = 5,
       .writer = "G00r00",
       .check_line = "Line: socket 5, from line 2 of the drop file"},
      // ENiGMA converts what the door sends for each caller, but passes keys as typed: one
      // entry for CP437 terminals, one for UTF-8 ones.
      {.name = "Enigma",
       .documented = {"dropFileType: DOOR32", "cmd: /usr/local/bin/scribbler",
                      "args: [ \"--stdio\", \"{dropFilePath}\" ]", "cwd: /bbs/doors/scribble",
                      "io: stdio", "doorsMainMenu: {", "action: @menu:doorScribble\n",
                      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split.
                      "`Line: standard input and output, named on the command line, UTF-8 "
                      "input`",
                      "same without `, UTF-8 input`"},
       .command = "/usr/local/bin/scribbler --stdio {dropFilePath}",
       .codes = {{"{dropFilePath}", door32}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = EnigmaDoor32Sys,
       .wire = Wire::Pty,
       .writer = "Mary Ann Smith",
       .check_line = "Line: standard input and output, named on the command line",
       .typed = " \xDF\xB0 \xC3\xB3",
       .stored = " \xDF\xB0 \xC3\xB3"},
      {.name = "EnigmaUtf8",
       .documented = {"args: [ \"--stdio\", \"--utf8-input\", \"{dropFilePath}\" ]",
                      "action: @menu:doorScribbleUtf8\n"},
       .command = "/usr/local/bin/scribbler --stdio --utf8-input {dropFilePath}",
       .codes = {{"{dropFilePath}", door32}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = EnigmaDoor32Sys,
       .wire = Wire::Pty,
       .writer = "Mary Ann Smith",
       .check_line = "Line: standard input and output, named on the command line, UTF-8 input",
       .typed = " Gr\xC3\xBC\xC3\x9F"
                "e",
       .stored = " Gr\x81\xE1"
                 "e"},
      {.name = "EnigmaSocket",
       .documented = {"cmd: /bbs/doors/scribble/enigma-socket.sh",
                      "`args: [ \"{srvPort}\", \"{dropFilePath}\" ]` in `doorScribble`",
                      "io: socket"},
       .command = "/bbs/doors/scribble/enigma-socket.sh {srvPort} {dropFilePath}",
       .codes = {{"{dropFilePath}", door32}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = EnigmaDoor32Sys,
       .wire = Wire::ConnectsBack,
       .writer = "Mary Ann Smith",
       .checked = false,
       .typed = " \xDF\xB0",
       .stored = " \xDF\xB0"},
      {.name = "EnigmaSocketUtf8",
       .documented = {"`args: [ \"{srvPort}\", \"--utf8-input\", \"{dropFilePath}\" ]` in "
                      "`doorScribbleUtf8`"},
       .command = "/bbs/doors/scribble/enigma-socket.sh {srvPort} --utf8-input {dropFilePath}",
       .codes = {{"{dropFilePath}", door32}},
       .start_directory = "/bbs/doors/scribble",
       .drop_file = door32,
       .drop_file_bytes = EnigmaDoor32Sys,
       .wire = Wire::ConnectsBack,
       .writer = "Mary Ann Smith",
       .checked = false,
       .typed = " Gr\xC3\xBC\xC3\x9F"
                "e",
       .stored = " Gr\x81\xE1"
                 "e"},
      // WWIV's DOOR32 (Socket) mode hands the door the raw telnet socket; CHAIN.TXT holds the
      // time left as it should be read.
      {.name = "WwivSocket",
       .documented = {"Filename     /bbs/doors/scribble/scribble.sh --socket %H --telnet %C",
                      "Exec mode    DOOR32 (Socket)"},
       .command = "/bbs/doors/scribble/scribble.sh --socket %H --telnet %C",
       .codes = {{"%H", "3"}, {"%C", "/bbs/node1/chain.txt"}},
       .drop_file = "/bbs/node1/chain.txt",
       .drop_file_bytes = WwivChainTxt,
       .wire = Wire::SocketAtFd,
       .socket_fd = 3,
       .telnet = true,
       .writer = "Sysop Person",
       .check_line = "Line: socket 3, named on the command line, telnet",
       .check_minutes = "30"},
      {.name = "WwivStdio",
       .documented = {"Filename     /bbs/doors/scribble/scribble.sh --stdio %C",
                      "Exec mode    STDIO"},
       .command = "/bbs/doors/scribble/scribble.sh --stdio %C",
       .codes = {{"%C", "/bbs/node1/chain.txt"}},
       .drop_file = "/bbs/node1/chain.txt",
       .drop_file_bytes = WwivChainTxt,
       .wire = Wire::Pipes,
       .writer = "Sysop Person",
       .check_minutes = "30"},
      // Talisman adds the node number to the door's command.
      {.name = "Talisman",
       .documented = {"command `/bbs/doors/scribble/talisman.sh`"},
       .command = "/bbs/doors/scribble/talisman.sh 1",
       .drop_file = "/bbs/talisman/node1/door32.sys",
       .drop_file_bytes = TalismanDoor32Sys,
       .wire = Wire::SocketOnStdio,
       .writer = "Zaphod",
       .check_line = "Line: socket 0, from line 2 of the drop file"},
      // inetd runs the server program with the arguments after it, the first its name.
      {.name = "Inetd",
       .documented = {"scribble stream tcp nowait bbs /bbs/doors/scribble/scribble.sh "
                      "scribble.sh --stdio --telnet /bbs/doors/scribble/guest/DORINFO1.DEF"},
       .command = "/bbs/doors/scribble/scribble.sh --stdio --telnet "
                  "/bbs/doors/scribble/guest/DORINFO1.DEF",
       .drop_file = "/bbs/doors/scribble/guest/DORINFO1.DEF",
       .drop_file_bytes = GuestDorinfo,
       .wire = Wire::TcpOnStdio,
       .telnet = true,
       .writer = "Telnet Guest"},
      {.name = "SystemdSocketActivation",
       .documented = {"Accept=yes", "WorkingDirectory=/bbs/doors/scribble",
                      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split.
                      "ExecStart=/usr/local/bin/scribbler --stdio --telnet "
                      "/bbs/doors/scribble/guest/DORINFO1.DEF",
                      "StandardInput=socket", "StandardOutput=socket"},
       .command = "/usr/local/bin/scribbler --stdio --telnet "
                  "/bbs/doors/scribble/guest/DORINFO1.DEF",
       .start_directory = "/bbs/doors/scribble",
       .drop_file = "/bbs/doors/scribble/guest/DORINFO1.DEF",
       .drop_file_bytes = GuestDorinfo,
       .wire = Wire::TcpOnStdio,
       .telnet = true,
       .writer = "Telnet Guest"},
      {.name = "ModemOnASerialDevice",
       .documented = {"/bbs/doors/scribble/scribble.sh --device /dev/ttyUSB0 "
                      "/bbs/node1/DORINFO1.DEF"},
       .command = "/bbs/doors/scribble/scribble.sh --device /dev/ttyUSB0 /bbs/node1/DORINFO1.DEF",
       .drop_file = "/bbs/node1/DORINFO1.DEF",
       .drop_file_bytes = DorinfoDef,
       .wire = Wire::SerialDevice,
       .writer = "John Public"},
  };
}

void PrintTo(const BbsSetup& setup, std::ostream* out) {
  *out << setup.name;
}

class BbsSetupTest : public ::testing::TestWithParam<BbsSetup> {};

TEST_P(BbsSetupTest, ACallerWritesAndReadsBackAnEntryAndTheCheckShowsTheCall) {
  const BbsSetup& setup = GetParam();
  const std::string page = ReadFile(BBS_SETUP_PAGE);
  const std::string guest = GuestDorinfo();
  for (const std::string_view text : {kStartScript, kCheckScript, kTalismanScript,
                                      kEnigmaSocketScript, std::string_view(guest)}) {
    EXPECT_NE(page.find(text), std::string::npos) << "the page lacks:\n" << text;
  }
  for (const std::string& text : setup.documented)
    EXPECT_NE(page.find(text), std::string::npos) << "the page lacks: " << text;

  SerialDevice device;
  const std::string enter = setup.telnet ? std::string("\r\0", 2) : std::string("\r");
  const std::string text = "Scribbled from " + setup.name;
  const std::string stored = text + setup.stored;
  {
    Bbs bbs(setup, false);
    bbs.MapPath("/dev/ttyUSB0", device.Path());
    const std::string directory =
        bbs.Real(setup.start_directory.empty() ? bbs.HomeDirectory() : setup.start_directory);
    BbsDoor door(setup, bbs, bbs.Argv(setup.command), directory, &device);
    Caller& caller = *door.caller;
    auto errors = [&bbs] { return "door's errors: " + ReadFile(bbs.ErrorFile()); };

    ASSERT_TRUE(caller.WaitFor(setup.writer + ", Your wall is:")) << caller.Received() << errors();
    ASSERT_TRUE(caller.WaitFor("Main Graffiti Wall"));
    ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
    EXPECT_EQ(caller.Received().find("\xFF\xFB\x01") != std::string::npos, setup.telnet)
        << "the door negotiates telnet exactly when the line is a telnet connection";
    if (door.sysop) {
      EXPECT_TRUE(door.sysop->WaitFor(setup.writer)) << "the sysop sees who is on";
    }

    caller.Send("w");
    ASSERT_TRUE(caller.WaitFor("What'ch you gona say?"));
    caller.Send(text + setup.typed);
    caller.Send(enter);
    ASSERT_TRUE(caller.WaitFor("IS THIS WHAT YOU WANT?"));
    caller.Send(enter);
    ASSERT_TRUE(caller.WaitFor("Done"));
    ASSERT_TRUE(caller.WaitFor(kMainMenuShown));

    caller.Send("r");
    ASSERT_TRUE(caller.WaitFor(stored));
    ASSERT_TRUE(caller.WaitFor("To continue, Press "));
    caller.Send(enter);
    ASSERT_TRUE(caller.WaitFor(kMainMenuShown));
    caller.Send("q");
    ASSERT_TRUE(caller.WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door.Wait(), 0) << errors();

    EXPECT_EQ(ReadFile(bbs.DoorDirectory() + "/MAIN.WAL"), EntryBytes(setup.writer, stored));
    EXPECT_FALSE(std::filesystem::exists(bbs.HomeDirectory() + "/MAIN.WAL"));
    if (setup.stray_socket_fd >= 0) {
      EXPECT_EQ(door.StrayBytes(), "") << "the BBS's own socket was left alone";
    }
  }

  // The page's check: its script in place of the program (of scribble.sh in talisman.sh).
  if (!setup.checked)
    return;
  Bbs bbs(setup, true);
  bbs.MapPath("/dev/ttyUSB0", device.Path());
  std::string command = setup.command;
  for (const std::string_view program :
       {"/usr/local/bin/scribbler", "/bbs/doors/scribble/scribble.sh"}) {
    if (command.starts_with(program))
      command.replace(0, program.size(), "/bbs/doors/scribble/check.sh");
  }
  const std::string directory =
      bbs.Real(setup.start_directory.empty() ? bbs.HomeDirectory() : setup.start_directory);
  BbsDoor check(setup, bbs, bbs.Argv(command), directory, &device);
  EXPECT_EQ(check.Wait(), 0);
  const std::string shown = ReadFile(bbs.DoorDirectory() + "/check.txt");
  EXPECT_NE(shown.find("UserName: " + setup.writer + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PortText: 1\n"), std::string::npos) << shown;
  if (!setup.check_line.empty()) {
    EXPECT_NE(shown.find(setup.check_line + "\n"), std::string::npos) << shown;
  }
  if (!setup.check_minutes.empty()) {
    EXPECT_NE(shown.find("MinutesLeftText: " + setup.check_minutes + "\n"), std::string::npos)
        << shown;
  }
  if (setup.wire != Wire::SerialDevice) {
    check.caller->ReadToEnd(std::chrono::seconds(5));
    EXPECT_EQ(check.caller->Received(), "") << "the check touches no line";
  }
}

// The page's sample of --check is what the door prints for the drop file it names (Synchronet's
// DOOR32.SYS, line 2 naming a socket the shell has not got), but for the path it was given.
TEST(BbsSetupPageTest, TheCheckSampleIsWhatTheDoorShows) {
  const std::string page = ReadFile(BBS_SETUP_PAGE);
  const std::string command = "$ scribbler --check /bbs/node1/door32.sys\n";
  const size_t start = page.find(command);
  ASSERT_NE(start, std::string::npos) << "the page has no sample of --check";
  const size_t end = page.find("```", start);
  ASSERT_NE(end, std::string::npos);
  const std::string sample = page.substr(start + command.size(), end - start - command.size());

  TempDir dir;
  dir.Write("door32.sys", testing::SynchronetDoor32Sys("7"));
  testing::ProcessOptions options;
  options.directory = dir.Path();
  const testing::ProcessResult check =
      testing::RunProgram(Scribbler(), {"--check", "door32.sys"}, options);
  ASSERT_EQ(check.exit_code, 0) << check.err;
  std::string shown = check.out;
  const std::string path_line = "DropFilePath: DOOR32.SYS\n";
  ASSERT_TRUE(shown.starts_with(path_line)) << shown;
  shown.replace(0, path_line.size(), "DropFilePath: /BBS/NODE1/DOOR32.SYS\n");
  EXPECT_EQ(sample, shown);
}

INSTANTIATE_TEST_SUITE_P(EachDocumentedSetup, BbsSetupTest, ::testing::ValuesIn(Setups()),
                         [](const ::testing::TestParamInfo<BbsSetup>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace scribble
