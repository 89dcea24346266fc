#include "link/carrier_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace scribble {
namespace {

// The one piece of global state a signal handler forces on us: the flag and the pipe that
// wakes poll().
volatile sig_atomic_t carrier_signalled = 0;
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
int wake_pipe[2] = {-1, -1};

void OnCarrierSignal(int) {
  const int saved_errno = errno;
  carrier_signalled = 1;
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

// The failed write reports these itself, with EPIPE or EFBIG.
void OnFailedWrite(int) {}

void Catch(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallCarrierSignals() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  // Every signal whose default would end the door with the terminal left raw ends the call as
  // a hang-up does instead, through the exits that give the terminal and the line back.
  for (const int signal_number : kEndingSignals)
    Catch(signal_number, OnCarrierSignal);
  Catch(SIGPIPE, OnFailedWrite);
  Catch(SIGXFSZ, OnFailedWrite);
}

bool CarrierSignalled() {
  return carrier_signalled != 0;
}

int CarrierSignalDescriptor() {
  return wake_pipe[0];
}

}  // namespace scribble
