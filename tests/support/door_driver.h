#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/process.h"

namespace scribble::testing {

// How long a driver waits for the door to show something or to end: generous, since the
// tests also run under the sanitizers on a loaded machine.
inline constexpr std::chrono::milliseconds kDoorTimeout{30000};

// The main menu's last item, behind its yellow first letter: the title screen is up and the
// menu waits for a key.
inline constexpr std::string_view kMainMenuShown = "uit to BBS";

// What the caller is told when a line could not be appended.
inline constexpr std::string_view kLineNotSaved =
    "Sorry, the wall could not be written: your line was not saved.";

// DORINFO1.DEF for Anna Graff on COM1, ANSI, 45 minutes: a remote caller.
std::string CallerDropFile();
// The name the door writes on her entries, as stored (proper case, blank-padded to 40).
std::string CallerWriterField();

// The remote caller's end of the line: what the door sent, and keys to type.
class Caller {
 public:
  // `in_fd` carries what the door sends, `out_fd` what the caller types; one descriptor for
  // both on a socket. The caller owns them.
  Caller(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  ~Caller() { Hangup(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void Send(std::string_view bytes);

  // Reads until what arrived since the last mark holds `text`, and moves the mark past it;
  // false on timeout or when the door ends the line first.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = kDoorTimeout);
  // The same for whichever of `texts` comes first: its index, or -1.
  int WaitForAny(std::initializer_list<std::string_view> texts,
                 std::chrono::milliseconds timeout = kDoorTimeout);

  // Reads until the door closes its end (or the timeout).
  void ReadToEnd(std::chrono::milliseconds timeout = kDoorTimeout);

  const std::string& Received() const { return received_; }
  // Where the mark stands in Received().
  size_t Mark() const { return mark_; }

  // The caller stops typing (end of input) but still reads what the door sends.
  void StopSending();
  // The caller goes: both directions closed.
  void Hangup();

 private:
  bool ReadSome(int timeout_ms);

  int in_;
  int out_;
  std::string received_;
  size_t mark_ = 0;
};

// The caller's flows from the main menu, each waiting for the door's answer.
enum class WriteOutcome { Done, NotSaved, NoAnswer };
// "w", the line, Enter, and Yes: "Done", or the notice that the line was not saved.
WriteOutcome WriteLine(Caller& caller, std::string_view line);
// "r", then Enter at every pause until the title screen is back: the entries' texts shown
// (without their padding), or nothing when the door did not come back.
std::optional<std::vector<std::string>> ReadWall(Caller& caller);

// Where a DoorProcess puts its caller.
enum class CallerWire {
  Pipes,   // standard input and output, as a BBS runs a native door
  Socket,  // a connected socket the door inherits; "--socket N" comes before the arguments
};

struct DoorStart {
  std::string directory;
  std::vector<std::string> args;  // options and the drop file
  CallerWire wire = CallerWire::Pipes;
  std::vector<std::string> environment;  // extra NAME=value entries
  std::string error_file;                // standard error goes here; empty: /dev/null
  // Runs in the child just before the door starts (limits, capabilities). Only for tests that
  // start doors from one thread: it may allocate.
  std::function<void()> in_child;
};

// `scribbler` run headless with its caller on pipes or a socket: nothing else is a terminal,
// so there is no sysop view. Everything the child needs is made before it is forked, so
// doors may be started from several threads at once (without `in_child`).
class DoorProcess {
 public:
  explicit DoorProcess(const DoorStart& start);
  DoorProcess(const std::string& directory, const std::vector<std::string>& args,
              CallerWire wire = CallerWire::Pipes);
  // A door still running is killed.
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal_number);

  // Reads what the door still sends until it lets go of the line, then waits for it to end:
  // its exit code, or -1 when a signal ended it or it was still running at the timeout (it is
  // then killed).
  int Wait(std::chrono::milliseconds timeout = kDoorTimeout);
  // The signal that ended the door, 0 when it exited.
  int EndSignal() const { return end_signal_; }

  std::unique_ptr<Caller> caller;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int end_signal_ = 0;
};

// The modes of a terminal as `stty -g` writes them, so a difference shows in a test's output.
std::string ModesText(const termios& modes);
// The modes a new pseudo-terminal starts with: what a terminal must hold again after the door.
std::string NewTerminalModes();

// A door with the sysop watching on a pseudo-terminal (the door's standard input and output)
// and the caller on a socket: `scribbler --socket N ARGS...`.
class WatchedDoor {
 public:
  WatchedDoor(const std::string& directory, const std::vector<std::string>& args,
              const ProcessOptions& options = {});
  WatchedDoor(const WatchedDoor&) = delete;
  WatchedDoor& operator=(const WatchedDoor&) = delete;

  PtyProcess& Sysop() { return *sysop_; }
  // The modes of the sysop's terminal now, read through the pty's master (which reports its
  // slave's), so they can be read after the door has gone.
  std::string SysopModes() const;
  // Whether the sysop's terminal was last switched back from the door's full screen to the
  // normal one (the alternate screen left, the cursor shown).
  bool SysopScreenGivenBack() const;
  // Row `row` (from 1) of what the sysop sees, as drawn so far: the pty's output read through
  // a terminal emulator, in UTF-8.
  std::string SysopRow(int row) const;

  std::unique_ptr<Caller> caller;

 private:
  std::unique_ptr<PtyProcess> sysop_;
};

// A pseudo-terminal standing in for a serial device: the door opens `Path()` with --device,
// the caller is on the master. The test keeps the device open too, so its modes can be read
// after the door has closed it.
class SerialDevice {
 public:
  SerialDevice();
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  const std::string& Path() const { return path_; }
  std::string Modes() const;
  // The caller's end: reads and writes the master. Only one caller at a time.
  std::unique_ptr<Caller> MakeCaller() const;

 private:
  int master_ = -1;
  int device_ = -1;
  std::string path_;
};

// The telnet commands a caller's client would not show: IAC and the bytes of its command.
std::string WithoutTelnetCommands(std::string_view bytes);
// Bytes as a telnet caller sends them: IAC (255) doubled.
std::string TelnetEscaped(std::string_view bytes);

}  // namespace scribble::testing
