#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "watch/watch_link.h"

namespace scribble {

// What is still to go to one watcher, bounded so that a watcher that stops reading (killed,
// stopped, or slow) never costs the door more than this much memory or any waiting. When a
// frame would not fit, everything not yet begun is dropped and the watcher is marked behind:
// it gets the whole screen once it has caught up. The frame being written stays, so the
// stream never breaks inside a frame.
class WatcherQueue {
 public:
  static constexpr size_t kDefaultLimit = 64 * 1024;

  explicit WatcherQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

  // False when the frame did not fit and the queue fell behind instead.
  bool Append(std::string frame);
  // Writes what the link takes now; false when the link is gone.
  bool Flush(WatchLink& link);

  bool Empty() const { return frames_.empty(); }
  size_t Bytes() const { return bytes_; }
  // The watcher missed frames: it needs the whole screen as soon as the queue is empty.
  bool Behind() const { return behind_; }
  void CaughtUp() { behind_ = false; }

 private:
  const size_t limit_;
  std::deque<std::string> frames_;
  // Bytes of the first frame already written.
  size_t written_ = 0;
  size_t bytes_ = 0;
  bool behind_ = false;
};

}  // namespace scribble
