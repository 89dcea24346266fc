/*
 * Logs the broken invariant before trying the terminal, so a failed write there loses nothing from
 * the log.
 */
#include "platform/impossible.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace scribble {

void ImpossiblePath(const char* what) {
  syslog(LOG_ERR, "internal error: %s", what);
  if (isatty(STDERR_FILENO) == 1) {
    // write() bypasses stdio, whose buffers abort() need not flush.
    constexpr char kPrefix[] = "internal error: ";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    written = write(STDERR_FILENO, what, std::strlen(what));
    written = write(STDERR_FILENO, "\n", 1);
  }
  std::abort();
}

}  // namespace scribble
