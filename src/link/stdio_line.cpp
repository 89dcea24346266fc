#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/crash_restore.h"
#include "link/line_back_end.h"

namespace scribble {
namespace {

// A terminal of the caller's that the line put into raw mode, and its settings before.
class RawTerminal {
 public:
  ~RawTerminal() { Restore(); }

  void Take(int fd) {
    if (tcgetattr(fd, &saved_) != 0)
      return;
    termios raw = saved_;
    MakeRawTermios(raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
      return;
    fd_ = fd;
    ticket_ = CrashRestore::Remember(fd, saved_);
  }

  void Restore() {
    if (fd_ < 0)
      return;
    tcsetattr(fd_, TCSANOW, &saved_);
    CrashRestore::Forget(ticket_);
    fd_ = -1;
    ticket_ = -1;
  }

 private:
  int fd_ = -1;
  int ticket_ = -1;
  termios saved_{};
};

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

// The caller on the door's standard input and output, as Linux BBSes run native doors: a pty
// as a rule, sometimes pipes or a socket.
class StdioBackEnd : public LineBackEnd {
 public:
  StdioBackEnd(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}

  Attach AttachLine(int, FlowControl, std::string& notice) override {
    std::string reason;
    if (!input_.Adopt(input_fd_, O_RDONLY, reason)) {
      notice = "standard input: " + reason;
      return Attach::Gone;
    }
    if (!output_.Adopt(output_fd_, O_WRONLY, reason)) {
      input_.Release();
      notice = "standard output: " + reason;
      return Attach::Gone;
    }
    if (isatty(input_fd_))
      input_terminal_.Take(input_fd_);
    if (isatty(output_fd_) && !(isatty(input_fd_) && SameFile(input_fd_, output_fd_)))
      output_terminal_.Take(output_fd_);
    return Attach::Ready;
  }

  void DetachLine() override {
    input_terminal_.Restore();
    output_terminal_.Restore();
    input_.Release();
    output_.Release();
  }

  LineDescriptor& Input() override { return input_; }
  LineDescriptor& Output() override { return output_; }

  // A socket (inetd, systemd) is the caller's connection itself; a pty or pipes are the BBS's,
  // which keeps the caller when the door's end closes.
  bool HangUpDropsCaller() const override { return output_.IsSocket(); }

  // Hanging up a caller on standard output means closing it: a socket is shut down, anything
  // else is replaced by /dev/null so that the reader at the other end sees the end.
  bool SetDtr(bool raise) override {
    if (raise)
      return false;
    if (output_.IsSocket()) {
      shutdown(output_.Fd(), SHUT_RDWR);
    } else {
      output_.Release();
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, output_fd_);
        close(null);
      }
    }
    return true;
  }

  void FlushDeviceInput() override {
    if (isatty(input_fd_))
      tcflush(input_fd_, TCIFLUSH);
  }

 private:
  int input_fd_;
  int output_fd_;
  LineDescriptor input_;
  LineDescriptor output_;
  RawTerminal input_terminal_;
  RawTerminal output_terminal_;
};

}  // namespace

std::unique_ptr<LineBackEnd> MakeStdioBackEnd(int input_fd, int output_fd) {
  return std::make_unique<StdioBackEnd>(input_fd, output_fd);
}

}  // namespace scribble
