/*
 * Checks how the door behaves on signals: SIGHUP and SIGTERM count as a lost carrier, a broken
 * pipe or a file size limit only makes the write fail, and a fatal signal restores the terminal
 * before the process ends. The carrier checks run in child processes that report through their
 * exit code, where 0 means success and each other number names the step that failed. The terminal
 * check forks by itself and looks at a pseudo-terminal that both processes share.
 */
#include "link/carrier_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdlib>

#include "link/caller_line.h"
#include "link/crash_restore.h"
#include "link/line_test_support.h"

namespace scribble {
namespace {

// Each check runs in a child of its own, so the signals never reach the test runner.
[[noreturn]] void CarrierLossOnSignal(int signal_number) {
  // Leaves through _Exit at each step, so no destructors or exit handlers copied from the test
  // runner run in the child.
  testing::Pipe to_door, from_door;
  CallerLine line(MakeStdioBackEnd(to_door.read_end.Get(), from_door.write_end.Get()), false,
                  false);
  InstallCarrierSignals();
  line.Open(1, FlowControl::RtsCts);
  if (line.CarrierLost() || CarrierSignalled())
    std::_Exit(1);
  kill(getpid(), signal_number);
  // The descriptor becomes readable once the signal has come, so code waiting in poll wakes up at
  // once. Ten seconds is only the limit for a failure.
  pollfd wake{CarrierSignalDescriptor(), POLLIN, 0};
  if (poll(&wake, 1, 10000) != 1)
    std::_Exit(2);
  if (!line.CarrierLost() || !CarrierSignalled())
    std::_Exit(3);
  line.SendText("nothing goes out once the carrier is lost");
  // Waits 50 ms for output that must not come, since text sent after the loss has to be dropped.
  if (!testing::ReadFor(from_door.read_end.Get(), SIZE_MAX, std::chrono::milliseconds(50)).empty())
    std::_Exit(4);
  std::_Exit(0);
}

[[noreturn]] void WriteToABrokenPipe() {
  InstallCarrierSignals();
  testing::Pipe pipe;
  // With the only read end closed, a write raises SIGPIPE, which by default ends the process
  // before write can return EPIPE.
  pipe.read_end.Reset();
  // A plain write, as a library might make one, on a pipe nobody reads.
  if (write(pipe.write_end.Get(), "x", 1) != -1 || errno != EPIPE)
    std::_Exit(1);
  // Exit code 2 means that the signal was wrongly taken for a lost carrier.
  std::_Exit(CarrierSignalled() ? 2 : 0);
}

[[noreturn]] void WritePastTheFileSizeLimit() {
  InstallCarrierSignals();
  char path[] = "/tmp/scribble-fsize-XXXXXX";
  const int fd = mkstemp(path);
  // The open descriptor keeps the file usable, and the file disappears by itself when the child
  // ends.
  unlink(path);
  const rlimit limit{16, 16};
  setrlimit(RLIMIT_FSIZE, &limit);
  // Offset 16 is the first byte past the limit. The kernel raises SIGXFSZ for such a write, which
  // ends the process by default, so getting EFBIG back shows that the signal is dealt with.
  if (pwrite(fd, "x", 1, 16) != -1 || errno != EFBIG)
    std::_Exit(1);
  std::_Exit(CarrierSignalled() ? 2 : 0);
}

TEST(CarrierSignalsDeathTest, HangupIsCarrierLoss) {
  EXPECT_EXIT(CarrierLossOnSignal(SIGHUP), ::testing::ExitedWithCode(0), "");
}

TEST(CarrierSignalsDeathTest, TerminateIsCarrierLoss) {
  EXPECT_EXIT(CarrierLossOnSignal(SIGTERM), ::testing::ExitedWithCode(0), "");
}

TEST(CarrierSignalsDeathTest, ABrokenPipeDoesNotEndTheDoor) {
  EXPECT_EXIT(WriteToABrokenPipe(), ::testing::ExitedWithCode(0), "");
}

TEST(CarrierSignalsDeathTest, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheDoor) {
  EXPECT_EXIT(WritePastTheFileSizeLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(CrashRestoreTest, AFatalSignalGivesTheTerminalBack) {
  testing::PtyPair pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
  const pid_t child = fork();
  if (child == 0) {
    termios raw = before;
    MakeRawTermios(raw);
    // The old settings are remembered before the terminal goes raw, so there is no moment when a
    // crash would find nothing to restore.
    CrashRestore::Remember(pty.slave.Get(), before, "\x1b[?1049l");
    tcsetattr(pty.slave.Get(), TCSANOW, &raw);
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The child must still die of the original signal after the restore, so that its parent sees the
  // crash.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // The remembered sequence is 8 bytes long, and it has to reach the caller's side of the
  // terminal.
  EXPECT_EQ(testing::ReadFor(pty.master.Get(), 8), "\x1b[?1049l");
}

}  // namespace
}  // namespace scribble
