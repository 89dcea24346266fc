#include "link/terminal_shell_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/cp437.h"

namespace scribble {
namespace {

// The descriptor the shell's process reports a failed exec on; it closes itself at exec.
constexpr int kReportFd = 3;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Between fork and exec only async-signal-safe calls: the door's handlers must never run
// here, so every signal is still blocked on entry.
[[noreturn]] void StartShell(const char* path, char* const argv[], int input_fd, int output_fd,
                             int report_fd, bool own_group, int last_fd) {
  if (own_group) {
    setpgid(0, 0);
    // With SIGTTOU blocked, a process outside the foreground may still take it.
    tcsetpgrp(input_fd, getpid());
  }
  // Lift the three out of the way first, so that none is overwritten before it is moved.
  const int in = fcntl(input_fd, F_DUPFD, kReportFd + 1);
  const int out = fcntl(output_fd, F_DUPFD, kReportFd + 1);
  const int report = fcntl(report_fd, F_DUPFD, kReportFd + 1);
  if (in < 0 || out < 0 || report < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
      dup2(report, kReportFd) < 0 || fcntl(kReportFd, F_SETFD, FD_CLOEXEC) < 0) {
    _exit(127);
  }
  // Every other descriptor goes, whether or not its owner asked for close-on-exec.
  if (close_range(kReportFd + 1, ~0U, 0) != 0) {
    for (int fd = kReportFd + 1; fd <= last_fd; ++fd)
      close(fd);
  }

  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    sigaction(signal_number, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execv(path, argv);
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = write(kReportFd, &error, sizeof error);
  _exit(127);
}

}  // namespace

TerminalShellRunner::TerminalShellRunner(SysopTerminal& terminal,
                                         const SysopTerminal::Options& options, std::string shell)
    : terminal_(terminal),
      input_fd_(options.input_fd),
      output_fd_(options.output_fd),
      shell_(std::move(shell)) {}

std::string TerminalShellRunner::SysopShellPath() {
  const char* shell = std::getenv("SHELL");
  return shell != nullptr && shell[0] != '\0' ? shell : "/bin/sh";
}

std::optional<std::string> TerminalShellRunner::RunShell(std::span<const std::string> banner,
                                                         KeySource) {
  const std::string path = shell_.empty() ? SysopShellPath() : shell_;
  terminal_.Suspend();
  ShowBanner(banner);
  std::optional<std::string> failure = RunOnTerminal(path);
  terminal_.Resume();
  return failure;
}

void TerminalShellRunner::ShowBanner(std::span<const std::string> banner) {
  std::string text;
  for (const std::string& row : banner) {
    text.append(Cp437ToUtf8(row));
    text.append("\r\n");
  }
  WriteAll(output_fd_, text);
}

std::optional<std::string> TerminalShellRunner::RunOnTerminal(const std::string& path) {
  std::string argument0 = path;
  char* const argv[] = {argument0.data(), nullptr};
  rlimit limit{};
  const int last_fd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                          : 1024;
  // Job control only when the door is in the terminal's foreground; otherwise the shell
  // stays in the door's group, as any program the door ran would.
  const bool own_group = tcgetpgrp(input_fd_) == getpgrp();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return Reason("Cannot run " + path, errno);
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid == 0)
    StartShell(path.c_str(), argv, input_fd_, output_fd_, report[1], own_group, last_fd);
  const int fork_error = errno;
  if (pid > 0 && own_group) {
    // Both sides do this, so that neither order of running leaves the shell outside.
    setpgid(pid, pid);
    tcsetpgrp(input_fd_, pid);
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return Reason("Cannot run " + path, fork_error);
  }

  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WUNTRACED | (while_waiting_ ? WNOHANG : 0));
    if (ended < 0 && errno == EINTR)
      continue;
    if (ended == 0) {
      while_waiting_();
      continue;
    }
    // A shell that stopped itself would hold the sysop's keyboard with nobody to wake it.
    if (ended == pid && WIFSTOPPED(status)) {
      kill(own_group ? -pid : pid, SIGCONT);
      continue;
    }
    // Ended, or reaped already where SIGCHLD is ignored.
    break;
  }

  if (own_group) {
    // The door is outside the foreground now: taking it back would stop the door without
    // SIGTTOU blocked.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &saved);
    tcsetpgrp(input_fd_, getpgrp());
    sigprocmask(SIG_SETMASK, &saved, nullptr);
  }
  if (got == static_cast<ssize_t>(sizeof exec_error))
    return Reason("Cannot run " + path, exec_error);
  return std::nullopt;
}

}  // namespace scribble
