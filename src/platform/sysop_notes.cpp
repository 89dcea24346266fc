/*
 * Delivers notes for the sysop to standard error or the system log, and tells whether standard
 * error leads to the caller. That test compares file identities, not descriptor numbers, so
 * duplicated descriptors are recognised too.
 */
#include "platform/sysop_notes.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace scribble {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return true;
  // Two openings of one terminal or serial device.
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

void StandardErrorNotes::Note(std::string_view text) {
  std::string line = "scribbler: ";
  line.append(text);
  line.push_back('\n');
  // One write, so that notes of several nodes sharing a log never mix inside a line.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

SystemLogNotes::SystemLogNotes() {
  // LOG_NDELAY opens the log connection now instead of at the first note.
  openlog("scribbler", LOG_PID | LOG_NDELAY, LOG_USER);
}

SystemLogNotes::~SystemLogNotes() {
  closelog();
}

void SystemLogNotes::Note(std::string_view text) {
  // The precision bounds a view that may lack a terminating NUL, and the fixed format keeps
  // percent signs in the note literal.
  syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
}

bool StandardErrorIsCallers(std::span<const int> caller_fds, const std::string& device_path) {
  struct stat error {};
  // With standard error closed there is nothing to compare, so the answer is false.
  if (fstat(STDERR_FILENO, &error) != 0)
    return false;
  struct stat device {};
  if (!device_path.empty() && stat(device_path.c_str(), &device) == 0 && SameFile(error, device))
    return true;
  for (const int fd : caller_fds) {
    struct stat caller {};
    if (fd >= 0 && fstat(fd, &caller) == 0 && SameFile(error, caller))
      return true;
  }
  return false;
}

}  // namespace scribble
