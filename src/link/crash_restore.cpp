/*
 * Keeps two fixed tables, terminals and file paths, that a fatal-signal handler walks to undo what
 * the door left behind. The first entry accepted installs the handlers and saves the earlier
 * dispositions. On a signal the handler unlinks the files, sends each terminal its reset bytes and
 * settings, then reinstates the earlier disposition. A ticket is a slot's index, and forgetting it
 * only clears the slot's flag.
 */
#include "link/crash_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace scribble {
namespace {

constexpr int kSlots = 8;
constexpr size_t kResetBytes = 256;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Fixed storage a fatal-signal handler can read without allocating: globals forced by the
// handler, like the carrier-signal flag.
struct Slot {
  std::atomic<bool> used{false};
  int fd = -1;
  termios saved{};
  char reset[kResetBytes] = {};
  size_t reset_length = 0;
};
Slot slots[kSlots];
constexpr size_t kPathBytes = 256;
struct FileSlot {
  std::atomic<bool> used{false};
  char path[kPathBytes] = {};
};
FileSlot file_slots[kSlots];
struct sigaction previous[std::size(kFatalSignals)];
std::atomic<bool> installed{false};

void RestoreAll() {
  for (FileSlot& slot : file_slots) {
    if (slot.used.load())
      unlink(slot.path);
  }
  for (Slot& slot : slots) {
    if (!slot.used.load())
      continue;
    // A write may take only part of the bytes, so the loop resumes at done. An error ends the
    // loop, yet the settings below are still put back.
    size_t done = 0;
    while (done < slot.reset_length) {
      const ssize_t n = write(slot.fd, slot.reset + done, slot.reset_length - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    tcsetattr(slot.fd, TCSANOW, &slot.saved);
  }
}

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  RestoreAll();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == signal_number)
      sigaction(signal_number, &previous[i], nullptr);
  }
  // A fault raised by the processor recurs when the handler returns and then takes its earlier
  // course; a signal sent by kill or abort has to be raised again.
  if (info == nullptr || info->si_code <= 0 || signal_number == SIGABRT)
    raise(signal_number);
}

void InstallOnce() {
  if (installed.exchange(true))
    return;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER leaves the signal unblocked inside its handler, so the raise there acts at once
    // under the disposition just put back.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(kFatalSignals[i], &action, &previous[i]);
  }
}

}  // namespace

int CrashRestore::Remember(int fd, const termios& saved, std::string_view reset_bytes) {
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used.load())
      continue;
    slot.fd = fd;
    slot.saved = saved;
    slot.reset_length = std::min(reset_bytes.size(), kResetBytes);
    if (slot.reset_length > 0)
      std::memcpy(slot.reset, reset_bytes.data(), slot.reset_length);
    // The flag goes up last: a signal that lands while the slot is being filled finds it unused
    // and skips half-written settings.
    slot.used.store(true);
    return i;
  }
  return -1;
}

void CrashRestore::Forget(int ticket) {
  if (ticket >= 0 && ticket < kSlots)
    slots[ticket].used.store(false);
}

int CrashRestore::RememberFile(std::string_view path) {
  // The closing zero takes one of the 256 bytes, so 255 is the longest path kept.
  if (path.empty() || path.size() >= kPathBytes)
    return -1;
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    FileSlot& slot = file_slots[i];
    if (slot.used.load())
      continue;
    std::memcpy(slot.path, path.data(), path.size());
    slot.path[path.size()] = '\0';
    slot.used.store(true);
    return i;
  }
  return -1;
}

void CrashRestore::ForgetFile(int ticket) {
  if (ticket >= 0 && ticket < kSlots)
    file_slots[ticket].used.store(false);
}

}  // namespace scribble
