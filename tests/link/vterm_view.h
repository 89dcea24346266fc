/*
 * Feeds what a program writes to a pty into libvterm on a background thread and answers questions
 * about the resulting screen. One mutex guards the parser and the two screen flags; the byte count
 * and the stop flag are atomics, read without it. A test usually waits with WaitFor until
 * something shows, then calls Settle so the rest of the output is in before it checks more.
 */
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <vterm.h>

namespace scribble::testing {

// What a person sees on a terminal: libvterm fed from a pty master on a thread of its own, so
// that the program writing to the slave never waits for the test.
class VTermView {
 public:
  VTermView(int master, int rows, int columns) : master_(master) {
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_enable_altscreen(screen_, 1);
    // libvterm keeps the pointer to the callbacks and to this object, so the table is a member and
    // the class cannot be copied. The thread starts last, once the parser is set up.
    callbacks_.settermprop = &VTermView::OnTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    reader_ = std::thread([this] { Read(); });
  }
  // The thread must be joined before the parser it writes to is freed. It sees the flag within
  // about one poll timeout.
  ~VTermView() {
    stop_ = true;
    reader_.join();
    vterm_free(vterm_);
  }
  VTermView(const VTermView&) = delete;
  VTermView& operator=(const VTermView&) = delete;

  void Resize(int rows, int columns) {
    std::lock_guard lock(mutex_);
    vterm_set_size(vterm_, rows, columns);
  }

  // The cell at row and column counted from 1.
  VTermScreenCell Cell(int row, int column) {
    std::lock_guard lock(mutex_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  char32_t Glyph(int row, int column) { return Cell(row, column).chars[0]; }
  // The lock is taken per cell, so a row read while output is arriving can mix old and new. An
  // empty cell holds 0 and is given as a space.
  std::u32string Row(int row, int first, int last) {
    std::u32string text;
    for (int column = first; column <= last; ++column) {
      const char32_t glyph = Glyph(row, column);
      text.push_back(glyph == 0 ? U' ' : glyph);
    }
    return text;
  }
  // Row and column from 1.
  std::pair<int, int> Cursor() {
    std::lock_guard lock(mutex_);
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return {position.row + 1, position.col + 1};
  }
  bool CursorVisible() {
    std::lock_guard lock(mutex_);
    return cursor_visible_;
  }
  bool AltScreen() {
    std::lock_guard lock(mutex_);
    return alt_screen_;
  }
  size_t BytesSeen() const { return bytes_seen_; }
  // Waits until the program has written nothing for `quiet`.
  void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
    // Returns after the first full interval in which the count did not move, so it takes at least
    // one interval even when nothing was written.
    size_t seen = bytes_seen_;
    for (;;) {
      std::this_thread::sleep_for(quiet);
      if (bytes_seen_ == seen)
        return;
      seen = bytes_seen_;
    }
  }
  // The condition runs without the mutex held, because the queries it calls lock it themselves. It
  // is tested before the deadline, so one that already holds succeeds at once.
  bool WaitFor(const std::function<bool()>& shown,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shown()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  // Runs inside vterm_input_write while Read holds the mutex, so it must not lock it again.
  // Returning 1 tells libvterm the property was handled.
  static int OnTermProp(VTermProp prop, VTermValue* value, void* self) {
    auto* view = static_cast<VTermView*>(self);
    if (prop == VTERM_PROP_CURSORVISIBLE)
      view->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN)
      view->alt_screen_ = value->boolean != 0;
    return 1;
  }

  void Read() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The timeout is what lets the loop look at the stop flag while the program is silent.
      if (poll(&p, 1, 20) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      // On Linux, reading the master fails while no slave is open, and one may be opened later, so
      // the thread pauses and tries again.
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard lock(mutex_);
      vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
      // Counted after parsing, so bytes that show in the count are already on the screen.
      bytes_seen_ += static_cast<size_t>(n);
    }
  }

  int master_;
  VTerm* vterm_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  std::mutex mutex_;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  std::atomic<size_t> bytes_seen_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace scribble::testing
