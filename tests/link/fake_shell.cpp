// A stand-in for the sysop's shell: it writes down how it was started (its descriptors, the
// terminal's mode, its signals and process group), shows a prompt, reads one command line and
// exits. FAKE_SHELL_REPORT names the file for the findings, FAKE_SHELL_EXIT the exit code;
// FAKE_SHELL_STOP set makes it stop itself once before the prompt.
#include <dirent.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string OpenDescriptors() {
  std::string list;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr)
    return "?";
  const int own = dirfd(directory);
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
      continue;
    list += std::string(list.empty() ? "" : ",") + entry->d_name;
  }
  closedir(directory);
  return list;
}

std::string TtyName(int fd) {
  const char* name = ttyname(fd);
  return name != nullptr ? name : "none";
}

}  // namespace

int main(int argc, char** argv) {
  const char* report_path = std::getenv("FAKE_SHELL_REPORT");
  if (report_path == nullptr)
    return 99;
  std::string report;
  auto note = [&report](const std::string& key, const std::string& value) {
    report += key + "=" + value + "\n";
  };
  note("argc", std::to_string(argc));
  note("argv0", argv[0]);
  note("fds", OpenDescriptors());
  note("tty0", TtyName(0));
  note("tty1", TtyName(1));
  note("tty2", TtyName(2));
  termios mode{};
  if (tcgetattr(0, &mode) == 0) {
    note("canonical", (mode.c_lflag & ICANON) ? "1" : "0");
    note("echo", (mode.c_lflag & ECHO) ? "1" : "0");
  }
  std::string changed;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGTSTP, SIGCHLD}) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    if (action.sa_handler != SIG_DFL)
      changed += std::string(changed.empty() ? "" : ",") + strsignal(signal_number);
  }
  note("not_default", changed);
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  bool any_blocked = false;
  for (int signal_number = 1; signal_number < 32; ++signal_number)
    any_blocked = any_blocked || sigismember(&blocked, signal_number) == 1;
  note("blocked", any_blocked ? "1" : "0");
  note("own_group", getpgrp() == getpid() ? "1" : "0");
  note("foreground", tcgetpgrp(0) == getpgrp() ? "1" : "0");

  if (std::getenv("FAKE_SHELL_STOP") != nullptr)
    raise(SIGSTOP);
  std::fputs("fake$ ", stdout);
  std::fflush(stdout);
  char line[256] = {};
  if (std::fgets(line, sizeof line, stdin) != nullptr)
    line[std::strcspn(line, "\r\n")] = '\0';
  note("typed", line);

  std::ofstream(report_path) << report;
  const char* exit_code = std::getenv("FAKE_SHELL_EXIT");
  return exit_code != nullptr ? std::atoi(exit_code) : 0;
}
