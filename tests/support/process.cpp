/*
 * Starts programs for the tests with fork and exec, either over three pipes until they end or on a
 * pseudo-terminal that the test drives step by step. Both ways prepare the child in ExecChild and
 * split what waitpid reports in DecodeStatus. On the pseudo-terminal the program's output gathers
 * in one buffer that ReadSome extends, and waiting for text, draining and waiting for the end all
 * read through it. TempDir gives a test a directory of its own for the files such programs work
 * on.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace scribble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the forked child and never returns. A failed chdir shows up in the parent as exit code
// 126, a failed exec as 127. _exit skips the exit handlers and stdio buffers copied from the test
// process.
[[noreturn]] void ExecChild(const std::string& path, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
    _exit(126);
  // putenv keeps the pointer it is given, hence the copy, which lives until exec replaces the
  // process.
  for (const std::string& entry : options.environment)
    putenv(strdup(entry.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // An ignored signal stays ignored across exec, and RunProgram makes the test process ignore
  // SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  if (options.in_child)
    options.in_child();
  execv(path.c_str(), argv.data());
  _exit(127);
}

// Sets only the value that applies: a program ended by a signal leaves exit_code as the caller
// initialised it, which is -1 here.
void DecodeStatus(int status, int& exit_code, int& signal_number) {
  if (WIFEXITED(status))
    exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    signal_number = WTERMSIG(status);
}

}  // namespace

ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // The copies dup2 makes at 0 to 2 survive exec, the originals do not. Otherwise the program
  // would hold the write end of its own input and never see it end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    ExecChild(path, args, options);
  }
  // While the parent held these write ends, its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a program that has stopped reading now fails with EPIPE instead of killing the
  // tests. The setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  size_t written = 0;
  if (options.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  const auto deadline = Clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  // Both outputs are read in one loop, since reading one to its end first could leave the program
  // stuck on the other's full pipe.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open)
      fds[n++] = {out[0], POLLIN, 0};
    if (err_open)
      fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0)
      fds[n++] = {in[1], POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The output read so far is kept, and waitpid below then reports SIGKILL as the signal.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0)
        continue;
      if (fds[i].fd == in[1]) {
        const ssize_t w =
            write(in[1], options.input.data() + written, options.input.size() - written);
        if (w > 0)
          written += static_cast<size_t>(w);
        // Closing after the last byte gives the program its end of input; a failed write drops the
        // rest.
        if (w < 0 || written == options.input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in[1] >= 0)
    close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  DecodeStatus(status, result.exit_code, result.signal);
  return result;
}

std::string AsUnprivileged(const std::function<std::string()>& action) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    const std::string result = action();
    if (write(fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size()))
      _exit(3);
    _exit(0);
  }
  // The pipe is emptied before waitpid, because a result larger than the pipe holds would block
  // the child in write.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

PtyProcess::PtyProcess(const std::string& path, const std::vector<std::string>& args,
                       const ProcessOptions& options, int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0)
    throw std::runtime_error(std::string("forkpty failed: ") + strerror(errno));
  if (pid_ == 0) {
    // Set before ExecChild, so an entry in options.environment can override it.
    setenv("TERM", "xterm-256color", 1);
    ExecChild(path, args, options);
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (!options.input.empty())
    Send(options.input);
}

PtyProcess::~PtyProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0)
    close(master_);
}

void PtyProcess::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = write(master_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

// False covers silence, end of output and errors alike, so WaitFor polls again to tell them apart.
bool PtyProcess::ReadSome(std::chrono::milliseconds timeout) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
    return false;
  char buffer[4096];
  const ssize_t r = read(master_, buffer, sizeof buffer);
  if (r <= 0)
    return false;
  output_.append(buffer, static_cast<size_t>(r));
  return true;
}

// Searches the whole buffer, so text split over two reads is found and text seen earlier matches
// at once; call ClearOutput first to wait for a new occurrence.
bool PtyProcess::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    if (!ReadSome(left)) {
      // A pty reports end of output (EIO) once the program is gone.
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR)) && !(fd.revents & POLLIN)) {
        return false;
      }
    }
  }
  return true;
}

void PtyProcess::Drain(std::chrono::milliseconds quiet) {
  while (ReadSome(quiet)) {
  }
}

int PtyProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_)
    return exit_code_;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Reading goes on while waiting, as a program blocked on a full terminal buffer could not end.
    ReadSome(std::chrono::milliseconds(20));
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Drain(std::chrono::milliseconds(50));
      exited_ = true;
      int signal_number = 0;
      DecodeStatus(status, exit_code_, signal_number);
      return exit_code_;
    }
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // exit_code_ is still -1, so a later Wait returns the same, and the destructor will not signal a
  // pid already reaped.
  exited_ = true;
  return -1;
}

void PtyProcess::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel tells the terminal's foreground programs of a changed size with SIGWINCH.
  ioctl(master_, TIOCSWINSZ, &size);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scribble-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream file(File(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::Read(std::string_view name) const {
  std::ifstream file(File(name), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace scribble::testing
