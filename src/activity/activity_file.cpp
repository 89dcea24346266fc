#include "activity/activity_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace scribble {

ActivityFile::ActivityFile(std::string path, NoteSink sink, Clock clock)
    : path_(std::move(path)), sink_(std::move(sink)), clock_(std::move(clock)) {}

ActivityFile::~ActivityFile() {
  if (fd_ >= 0)
    close(fd_);
}

void ActivityFile::SetCaller(std::string_view node, std::string_view caller_name) {
  caller_ = " " + std::string(node.empty() ? "-" : node) + " " + QuotedLogText(caller_name) + " ";
}

void ActivityFile::Note(std::string_view event) {
  const std::time_t now = clock_();
  if (now != stamped_) {
    stamped_ = now;
    stamp_ = LocalTimeText(now);
    CheckFile();
  }
  if (fd_ < 0)
    return;
  line_.assign(stamp_);
  line_ += caller_;
  line_ += event;
  line_ += '\n';
  ssize_t written;
  do {
    written = write(fd_, line_.data(), line_.size());
  } while (written < 0 && errno == EINTR);
  // A line cut short is not finished with a second write: another node's line could come
  // between the two parts.
  if (written != static_cast<ssize_t>(line_.size()))
    Fail("write", written < 0 ? errno : ENOSPC);
}

// Opens the log when it is not open, and again when its name now gives another file or none.
void ActivityFile::CheckFile() {
  if (fd_ >= 0) {
    struct stat named {
    }, opened{};
    const bool same = stat(path_.c_str(), &named) == 0 && fstat(fd_, &opened) == 0 &&
                      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    if (same)
      return;
    close(fd_);
    fd_ = -1;
  }
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0)
    Fail("open", errno);
}

void ActivityFile::Fail(const char* what, int error) {
  if (failure_told_ || !sink_)
    return;
  failure_told_ = true;
  sink_("cannot " + std::string(what) + " the activity log " + path_ + ": " + std::strerror(error) +
        "; going on without it");
}

}  // namespace scribble
