/*
 * Holds whole frames for one link and writes them in order as it takes them, refusing new ones
 * after an overflow until CaughtUp is called.
 */
#include "watch/watcher_queue.h"

namespace scribble {

bool WatcherQueue::Append(std::string frame) {
  if (behind_)
    return false;
  // The front frame counts in full until its last byte is out: with a limit of 100 and 60 queued,
  // 30 of them written, a 50-byte frame still overflows.
  if (bytes_ + frame.size() > limit_) {
    // Keep the frame that is part way out; the rest is superseded by the whole screen.
    const bool started = written_ > 0;
    while (frames_.size() > (started ? 1u : 0u)) {
      bytes_ -= frames_.back().size();
      frames_.pop_back();
    }
    if (!started)
      bytes_ = 0;
    behind_ = true;
    return false;
  }
  bytes_ += frame.size();
  frames_.push_back(std::move(frame));
  return true;
}

bool WatcherQueue::Flush(WatchLink& link) {
  while (!frames_.empty()) {
    const std::string& frame = frames_.front();
    const ssize_t n = link.Write(std::string_view(frame).substr(written_));
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    written_ += static_cast<size_t>(n);
    if (written_ == frame.size()) {
      bytes_ -= frame.size();
      frames_.pop_front();
      written_ = 0;
    }
  }
  return true;
}

}  // namespace scribble
