#pragma once

#include <termios.h>

#include <string_view>

namespace scribble {

// Terminal settings the door changed and must give back even when it dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Each entry is put back by a handler that only
// makes async-signal-safe calls, after which the signal takes its earlier course. The normal
// ways out restore the settings themselves and then Forget the entry.
class CrashRestore {
 public:
  // Remembers `saved` for terminal `fd`, and bytes to write to it first (the sequences that
  // take a full-screen terminal back to its normal screen). Returns a ticket for Forget, or
  // -1 when every slot is taken.
  static int Remember(int fd, const termios& saved, std::string_view reset_bytes = {});
  static void Forget(int ticket);

  // A file to remove on a fatal signal (a published socket), by a path that stays valid from
  // the current directory. Returns a ticket for ForgetFile, or -1 when no slot is free or the
  // path is too long to keep.
  static int RememberFile(std::string_view path);
  static void ForgetFile(int ticket);
};

}  // namespace scribble
