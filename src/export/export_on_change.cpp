#include "export/export_on_change.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "platform/door_error.h"

namespace scribble {
namespace {

// A writer is stopped after this, whatever it is doing (a file system that hangs).
constexpr unsigned kWriterDeadlineSeconds = 30;
// Descriptors are closed one by one up to here when the kernel cannot close a range.
constexpr int kMostDescriptors = 65536;

// The writer holds nothing of the door's: the caller's line stays the caller's, so a hang-up
// is seen at once, and the sysop's terminal is never touched.
void ReleaseInheritedFiles() {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      dup2(null, fd);
  }
  if (close_range(3, ~0U, 0) == 0)
    return;
  rlimit limit{};
  const int most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMostDescriptors
                       ? static_cast<int>(limit.rlim_cur)
                       : kMostDescriptors;
  for (int fd = 3; fd < most; ++fd)
    close(fd);
}

// The door's own handlers (a hang-up, the sysop's keys) are not the writer's.
void ResetSignals() {
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGCHLD})
    std::signal(signal_number, SIG_DFL);
  // A file-size limit or a closed pipe is a failed write, noted like any other.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::string ExportFailedEvent(const std::string& wall_file, std::string_view reason) {
  return "web export " + QuotedLogText(wall_file) + " failed: " + std::string(reason);
}

void ExportOnChange::WallChanged(const std::string& wall_file) {
  try {
    exporter_.ExportWall(wall_file);
  } catch (const DoorError& error) {
    log_.Note(ExportFailedEvent(wall_file, error.what()));
    if (tell_)
      tell_(std::string("the web export failed: ") + error.what());
  }
}

ExportInBackground::~ExportInBackground() {
  ReapWriters();
}

void ExportInBackground::ReapWriters() {
  std::erase_if(writers_, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

void ExportInBackground::WallChanged(const std::string& wall_file) {
  ReapWriters();
  const pid_t pid = fork();
  if (pid < 0) {
    log_.Note(ExportFailedEvent(wall_file,
                                std::string("cannot start a writer: ") + std::strerror(errno)));
    return;
  }
  if (pid == 0)
    RunWriter(wall_file);
  writers_.push_back(pid);
}

// In the writer: nothing it does may reach the door's own code, so every way out is _exit.
void ExportInBackground::RunWriter(const std::string& wall_file) noexcept {
  setsid();
  ResetSignals();
  ReleaseInheritedFiles();
  alarm(kWriterDeadlineSeconds);
  int status = 0;
  try {
    exporter_.ExportWall(wall_file);
  } catch (const std::exception& error) {
    status = 1;
    try {
      if (open_log_) {
        if (const std::unique_ptr<ActivityLog> log = open_log_())
          log->Note(ExportFailedEvent(wall_file, error.what()));
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): the writer ends here either way
    }
  }
  _exit(status);
}

}  // namespace scribble
