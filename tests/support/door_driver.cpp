/*
 * Runs the door program for end-to-end tests and plays the caller at the other end of its line,
 * which may be pipes, a socket pair or a pseudo-terminal. Caller gathers what arrives and searches
 * it from a mark that moves past each match, so waits have to be made in the order of the output.
 * WriteLine and ReadWall play whole dialogues on top of that. WatchedDoor also gives the door a
 * terminal and replays its output through libvterm to tell what the screen shows.
 */
#include "support/door_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace scribble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The program under test; SCRIBBLE_E2E_SCRIBBLER points the tests at another build of it.
std::string Scribbler() {
  const char* other = std::getenv("SCRIBBLE_E2E_SCRIBBLER");
  // A variable that is set but empty counts as unset.
  return other != nullptr && *other != '\0' ? other : SCRIBBLER_PATH;
}

// The door's socket in the child, whatever number it had in the test.
constexpr int kDoorSocketFd = 3;

// Never negative, since poll would take a negative timeout as no limit. Part of a millisecond is
// cut off, so 0.4 ms left gives 0 and counts as expired.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Moves `fd` to `target` in a child about to exec, inheritable.
void MoveTo(int fd, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand. A copy made by dup2 starts without it.
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// What a terminal shows after all of `output`.
struct Rendered {
  std::vector<std::string> rows;
  bool alt_screen = false;
  bool cursor_visible = true;
};

// libvterm calls this while it reads the output; `user` is the Rendered that Render registered.
// Later changes overwrite earlier ones, so the final state remains.
int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* rendered = static_cast<Rendered*>(user);
  if (prop == VTERM_PROP_ALTSCREEN)
    rendered->alt_screen = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE)
    rendered->cursor_visible = value->boolean != 0;
  return 1;
}

// Replays the output from its first byte on a fresh terminal, so the result depends on nothing but
// `output` and the size.
Rendered Render(std::string_view output, int rows, int columns) {
  Rendered rendered;
  VTerm* vterm = vterm_new(rows, columns);
  vterm_set_utf8(vterm, 1);
  VTermScreen* screen = vterm_obtain_screen(vterm);
  // Without this libvterm has no second buffer and does not report a switch to the alternate
  // screen.
  vterm_screen_enable_altscreen(screen, 1);
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = OnTermProp;
  // libvterm keeps both pointers, so `callbacks` and `rendered` have to outlive the terminal's
  // use.
  vterm_screen_set_callbacks(screen, &callbacks, &rendered);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vterm, output.data(), output.size());
  for (int row = 0; row < rows; ++row) {
    std::string text;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      // A cell never written holds 0 and is shown as a blank. Only the first code point counts;
      // combining marks are left out.
      char32_t glyph = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      // UTF-8 of the glyph.
      if (glyph < 0x80) {
        text.push_back(static_cast<char>(glyph));
      } else if (glyph < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (glyph >> 6)));
        text.push_back(static_cast<char>(0x80 | (glyph & 0x3F)));
      } else if (glyph < 0x10000) {
        // For example U+2588 becomes E2 96 88: the top 4 bits, then 6, then 6.
        text.push_back(static_cast<char>(0xE0 | (glyph >> 12)));
        text.push_back(static_cast<char>(0x80 | ((glyph >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (glyph & 0x3F)));
      } else {
        text.push_back(static_cast<char>(0xF0 | (glyph >> 18)));
        text.push_back(static_cast<char>(0x80 | ((glyph >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((glyph >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (glyph & 0x3F)));
      }
    }
    rendered.rows.push_back(std::move(text));
  }
  vterm_free(vterm);
  return rendered;
}

}  // namespace

std::string CallerDropFile() {
  return "SCRIBBLE TEST BBS\r\nJOHN\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n 0\r\nANNA\r\n"
         "GRAFF\r\nSPRINGFIELD, IL\r\n1\r\n50\r\n45\r\n-1\r\n";
}

std::string CallerWriterField() {
  // The caller of the drop file in mixed case, padded with blanks to a fixed width.
  std::string field = "Anna Graff";
  field.resize(40, ' ');
  return field;
}

// Loops because write may take only part of the bytes. If the line is closed or fails, the rest is
// dropped without a report, and the test notices by the answer that does not come.
void Caller::Send(std::string_view bytes) {
  while (!bytes.empty() && out_ >= 0) {
    const ssize_t w = write(out_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

bool Caller::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForAny({text}, timeout) == 0;
}

// Returns the index of the text that appears first after the mark, or -1 at the timeout or the end
// of the output. The search starts from the mark again after each read, so a text split between
// two reads is found. A failed wait leaves the mark where it was.
int Caller::WaitForAny(std::initializer_list<std::string_view> texts,
                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t first = std::string::npos;
    int found = -1;
    int index = 0;
    for (std::string_view text : texts) {
      const size_t at = received_.find(text, mark_);
      // npos is the largest size_t, so a missing text never wins. Of two texts at the same place
      // the one listed first wins.
      if (at < first) {
        first = at;
        found = index;
      }
      ++index;
    }
    if (found >= 0) {
      // Everything up to the end of the match is passed over: after a wait for "b" in "abc", "a"
      // can no longer be found.
      mark_ = first + std::data(texts)[found].size();
      return found;
    }
    if (!ReadSome(MillisecondsLeft(deadline)))
      return -1;
  }
}

// Leaves the mark alone, so what is read here can still be searched.
void Caller::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (MillisecondsLeft(deadline) > 0 && ReadSome(MillisecondsLeft(deadline))) {
  }
}

// Ends the door's input but keeps its output readable. A socket is one descriptor for both
// directions, so only its sending half is shut; a pipe has an end of its own that can be closed.
void Caller::StopSending() {
  if (out_ < 0)
    return;
  if (out_ == in_) {
    shutdown(out_, SHUT_WR);
  } else {
    close(out_);
  }
  out_ = -1;
}

void Caller::Hangup() {
  // With a socket both members hold the same number. Closing it twice could hit another descriptor
  // that had been given the number in between.
  if (out_ >= 0 && out_ != in_)
    close(out_);
  if (in_ >= 0)
    close(in_);
  in_ = out_ = -1;
}

// False means that nothing was added, be it a timeout, the end of the output or an error.
bool Caller::ReadSome(int timeout_ms) {
  if (in_ < 0 || timeout_ms <= 0)
    return false;
  pollfd fd{in_, POLLIN, 0};
  int ready;
  while ((ready = poll(&fd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  // A hangup makes poll return as ready too; the read then gives what is left, or 0 at the end.
  if (ready <= 0)
    return false;
  char buffer[65536];
  ssize_t r;
  while ((r = read(in_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (r <= 0)
    return false;
  received_.append(buffer, static_cast<size_t>(r));
  return true;
}

namespace {

DoorStart StartIn(const std::string& directory, const std::vector<std::string>& args,
                  CallerWire wire) {
  DoorStart start;
  start.directory = directory;
  start.args = args;
  start.wire = wire;
  return start;
}

}  // namespace

// Starts from the main menu and waits for each prompt before it sends the next key. A prompt that
// does not come in time ends the dialogue with NoAnswer.
WriteOutcome WriteLine(Caller& caller, std::string_view line) {
  caller.Send("w");
  if (!caller.WaitFor("What'ch you gona say?"))
    return WriteOutcome::NoAnswer;
  caller.Send(std::string(line) + "\r");
  // The second wait starts behind the first match, so "Abort" has to come after the question.
  if (!caller.WaitFor("IS THIS WHAT YOU WANT?") || !caller.WaitFor("Abort"))
    return WriteOutcome::NoAnswer;
  caller.Send("\r");
  if (!caller.WaitFor("Writing to the Wall"))
    return WriteOutcome::NoAnswer;
  // The case numbers are positions in this list, so the two have to change together.
  switch (caller.WaitForAny({"Done", kLineNotSaved})) {
    case 0:
      return WriteOutcome::Done;
    case 1:
      return WriteOutcome::NotSaved;
    default:
      return WriteOutcome::NoAnswer;
  }
}

// Turns the pages until the main menu comes back. If neither prompt comes, the texts gathered so
// far are dropped and the result is nullopt.
std::optional<std::vector<std::string>> ReadWall(Caller& caller) {
  caller.Send("r");
  std::vector<std::string> texts;
  for (;;) {
    // Taken before the wait, which moves the mark; the bytes between the two are one page.
    const size_t from = caller.Mark();
    const int next = caller.WaitForAny({"To continue, Press ", kMainMenuShown});
    if (next < 0)
      return std::nullopt;
    // Each entry: the writer's line in green, then the text's line in yellow.
    const std::string_view page =
        std::string_view(caller.Received()).substr(from, caller.Mark() - from);
    const std::string_view yellow = "\x1B[33m";
    for (size_t at = page.find(yellow); at != std::string_view::npos;
         at = page.find(yellow, at + 1)) {
      const size_t start = at + yellow.size();
      const size_t end = page.find("\r\n", start);
      // An entry's text fills exactly 75 columns. Other yellow output has another length and is
      // passed over.
      if (end == std::string_view::npos || end - start != 75)
        continue;
      std::string text(page.substr(start, end - start));
      // Takes off the padding. An entry of blanks only stays in the list as an empty string.
      while (!text.empty() && text.back() == ' ')
        text.pop_back();
      texts.push_back(std::move(text));
    }
    // Tested after the scan, because entries may also stand before the menu on the last page.
    if (next == 1)
      return texts;
    caller.Send("\r");
  }
}

DoorProcess::DoorProcess(const std::string& directory, const std::vector<std::string>& args,
                         CallerWire wire)
    : DoorProcess(StartIn(directory, args, wire)) {}

DoorProcess::DoorProcess(const DoorStart& start) {
  // Everything the child uses is made here: after fork a child of a threaded test may only
  // make system calls.
  const std::string program = Scribbler();
  std::vector<std::string> args;
  if (start.wire == CallerWire::Socket) {
    args.push_back("--socket");
    args.push_back(std::to_string(kDoorSocketFd));
  }
  args.insert(args.end(), start.args.begin(), start.args.end());
  // These pointers lead into `program` and `args`, which may not change from here until the exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment_entries;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment_entries.emplace_back(*entry);
  environment_entries.insert(environment_entries.end(), start.environment.begin(),
                             start.environment.end());
  std::vector<char*> envp;
  envp.reserve(environment_entries.size() + 1);
  for (const std::string& entry : environment_entries)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string error_file = start.error_file.empty() ? "/dev/null" : start.error_file;

  int to_door[2] = {-1, -1}, from_door[2] = {-1, -1}, line[2] = {-1, -1};
  if (start.wire == CallerWire::Pipes) {
    // Close-on-exec keeps the test's own ends out of the door. A door that held the write end of
    // its input would never see that input end.
    if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  // A caller who hangs up must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Opened before the chdir, so a relative name is taken from the test's directory and not from
    // the door's.
    const int errors = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (start.wire == CallerWire::Pipes) {
      MoveTo(to_door[0], 0);
      MoveTo(from_door[1], 1);
    } else {
      MoveTo(null, 0);
      MoveTo(null, 1);
    }
    MoveTo(errors >= 0 ? errors : null, 2);
    if (start.wire == CallerWire::Socket)
      MoveTo(line[1], kDoorSocketFd);
    // Wait gives these codes to the test: 126 when the directory could not be entered, 127 when
    // the program could not be started.
    if (chdir(start.directory.c_str()) != 0)
      _exit(126);
    // An ignored signal stays ignored across exec, so the default is restored for the door.
    signal(SIGPIPE, SIG_DFL);
    // Runs with the descriptors and the directory already in place, under the same limit to system
    // calls.
    if (start.in_child)
      start.in_child();
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve failed. _exit leaves out the exit handlers and buffers copied from
    // the test.
    _exit(127);
  }
  if (start.wire == CallerWire::Pipes) {
    // While the test held the door's ends open, it would not see the end of the output when the
    // door exits.
    close(to_door[0]);
    close(from_door[1]);
    caller = std::make_unique<Caller>(from_door[0], to_door[1]);
  } else {
    close(line[1]);
    caller = std::make_unique<Caller>(line[0], line[0]);
  }
}

DoorProcess::~DoorProcess() {
  // Once a child has been waited for, its number may belong to another process, so it is not
  // signalled again.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void DoorProcess::Signal(int signal_number) {
  if (pid_ > 0 && !exited_)
    kill(pid_, signal_number);
}

// Returns the exit code, or -1 if the door was ended by a signal, could not be waited for or ran
// past the timeout. One deadline covers both the reading and the waiting.
int DoorProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reading comes first: a door blocked on a full pipe or socket would never exit.
  caller->ReadToEnd(timeout);
  int status = 0;
  for (;;) {
    // waitpid has no timeout of its own, so it is asked every 5 ms without blocking.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
      break;
    if (r < 0 && errno != EINTR)
      return -1;
    if (MillisecondsLeft(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exited_ = true;
      end_signal_ = SIGKILL;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exited_ = true;
  if (WIFSIGNALED(status)) {
    end_signal_ = WTERMSIG(status);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As one string, two sets of modes can be compared with == and a difference can be read in the
// failure message.
std::string ModesText(const termios& modes) {
  char text[32];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
                modes.c_lflag);
  std::string result = text;
  for (cc_t control : modes.c_cc) {
    std::snprintf(text, sizeof text, ":%x", control);
    result += text;
  }
  return result;
}

// The modes of an untouched pseudo-terminal, as a baseline to compare others with.
std::string NewTerminalModes() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  termios modes{};
  tcgetattr(slave, &modes);
  close(slave);
  close(master);
  return ModesText(modes);
}

WatchedDoor::WatchedDoor(const std::string& directory, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int line[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0)
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  // Only the test's end is closed on exec. The door has to inherit the other one, whose number it
  // gets on its command line.
  fcntl(line[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> door_args{"--socket", std::to_string(line[1])};
  door_args.insert(door_args.end(), args.begin(), args.end());
  ProcessOptions door_options = options;
  door_options.directory = directory;
  sysop_ = std::make_unique<PtyProcess>(Scribbler(), door_args, door_options);
  // Closed only after the start, when the door has its copy; kept open, it would hide the end of
  // the door's output.
  close(line[1]);
  caller = std::make_unique<Caller>(line[0], line[0]);
}

std::string WatchedDoor::SysopModes() const {
  termios modes{};
  // On Linux the master end reports the modes of the terminal side. A failure becomes text that
  // equals no modes.
  if (tcgetattr(sysop_->MasterFd(), &modes) != 0)
    return std::string("tcgetattr: ") + std::strerror(errno);
  return ModesText(modes);
}

bool WatchedDoor::SysopScreenGivenBack() const {
  const Rendered rendered = Render(sysop_->Output(), 25, 80);
  // Also true for a door that never switched the screen or hid the cursor.
  return !rendered.alt_screen && rendered.cursor_visible;
}

std::string WatchedDoor::SysopRow(int row) const {
  const Rendered rendered = Render(sysop_->Output(), 25, 80);
  // Rows count from 1; any other number gives an empty string.
  return row >= 1 && row <= 25 ? rendered.rows[static_cast<size_t>(row - 1)] : std::string();
}

SerialDevice::SerialDevice() {
  // The test keeps the device end open too, so the modes can still be read after a door has closed
  // it.
  if (openpty(&master_, &device_, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(device_, F_SETFD, FD_CLOEXEC);
  path_ = ptsname(master_);
}

SerialDevice::~SerialDevice() {
  close(device_);
  close(master_);
}

std::string SerialDevice::Modes() const {
  termios modes{};
  if (tcgetattr(device_, &modes) != 0)
    return std::string("tcgetattr: ") + std::strerror(errno);
  return ModesText(modes);
}

std::unique_ptr<Caller> SerialDevice::MakeCaller() const {
  // The caller gets a duplicate, so its hangup does not close `master_`, and more callers can be
  // made later.
  const int end = fcntl(master_, F_DUPFD_CLOEXEC, 0);
  return std::make_unique<Caller>(end, end);
}

// FF starts a command: FF FF is a plain FF, FB to FE take an option byte, and others are two bytes
// long. So "a" FF FD 01 "b" gives "ab". A single FF at the end is dropped.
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
      // With the loop's own step this skips three bytes. If the command is cut short, the loop
      // just ends.
      i += 2;
    } else {
      ++i;
    }
  }
  return text;
}

// Doubles each FF so that it is read as data; WithoutTelnetCommands turns the result back into
// `bytes`.
std::string TelnetEscaped(std::string_view bytes) {
  std::string wire;
  for (char byte : bytes) {
    wire.push_back(byte);
    if (byte == '\xFF')
      wire.push_back('\xFF');
  }
  return wire;
}

}  // namespace scribble::testing
