#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "watch/watch_link.h"
#include "watch/watch_protocol.h"

namespace scribble::testing {

// The watcher's end of a FakeWatchLink: what the door sent, what the watcher types, and how
// much the connection takes before it is full (a watcher that stopped reading).
struct WatcherEnd {
  std::string sent;
  size_t read = 0;  // how much of `sent` the watcher has taken in
  std::string typed;
  size_t room = std::numeric_limits<size_t>::max();
  bool hung_up = false;
  // Called when the door finds nothing typed: for what the watcher does while the door waits.
  std::function<void()> on_empty_read;

  // The frames the door sent since the last call.
  std::vector<WatchFrame> NewFrames() {
    reader.Feed(std::string_view(sent).substr(read));
    read = sent.size();
    std::vector<WatchFrame> frames;
    WatchFrame frame;
    while (reader.Next(frame) == WatchFrameReader::Result::Frame)
      frames.push_back(frame);
    return frames;
  }
  // Takes the new frames in, screens onto `screen`; the frames for the test to look at.
  std::vector<WatchFrame> Show() {
    std::vector<WatchFrame> frames = NewFrames();
    for (const WatchFrame& frame : frames) {
      if (frame.type == WatchFrameType::Screen || frame.type == WatchFrameType::Rows)
        shown_ok = ApplyScreenFrame(frame.type, frame.payload, screen) && shown_ok;
    }
    return frames;
  }
  void Type(const std::string& frame) { typed += frame; }

  WatchFrameReader reader;
  TextScreen screen;
  bool shown_ok = true;
};

// An in-memory connection to a door, driven from its WatcherEnd.
class FakeWatchLink final : public WatchLink {
 public:
  explicit FakeWatchLink(std::shared_ptr<WatcherEnd> end) : end_(std::move(end)) {}

  ssize_t Write(std::string_view bytes) override {
    if (end_->hung_up)
      return -1;
    const size_t n = std::min(bytes.size(), end_->room);
    end_->room -= n;
    end_->sent.append(bytes.substr(0, n));
    return static_cast<ssize_t>(n);
  }
  ssize_t Read(char* buffer, size_t size) override {
    if (!end_->typed.empty()) {
      const size_t n = std::min(size, end_->typed.size());
      end_->typed.copy(buffer, n);
      end_->typed.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (end_->hung_up)
      return -1;
    if (end_->on_empty_read)
      end_->on_empty_read();
    return 0;
  }
  int Descriptor() const override { return -1; }

 private:
  std::shared_ptr<WatcherEnd> end_;
};

}  // namespace scribble::testing
