#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/crash_restore.h"
#include "link/line_back_end.h"
#include "link/serial_kit.h"

namespace scribble {
namespace {

// A serial device with a modem on it: raw 8N1 at the speed the BBS set, carrier from DCD and
// the hang-up by DTR. The kernel is told to ignore the modem lines (CLOCAL), so a dropped
// carrier never hangs up the descriptor under the door; the door reads DCD itself.
class SerialBackEnd : public LineBackEnd {
 public:
  explicit SerialBackEnd(std::string path) : path_(std::move(path)) {}

  Attach AttachLine(int port, FlowControl flow_control, std::string& notice) override {
    if (path_.empty() && port < 1) {
      notice = "--serial: the drop file names no COM port of 1 or more";
      return Attach::Unavailable;
    }
    const std::string path = path_.empty() ? "/dev/ttyS" + std::to_string(port - 1) : path_;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      notice = "cannot open " + path + ": " + std::strerror(errno);
      return Attach::Unavailable;
    }
    if (tcgetattr(fd, &saved_) != 0) {
      notice = "cannot use " + path + ": " + std::strerror(errno);
      close(fd);
      return Attach::Unavailable;
    }
    termios raw = saved_;
    MakeRawTermios(raw);
    raw.c_cflag &= ~(CSTOPB | CRTSCTS);
    raw.c_cflag |= CLOCAL | CREAD;
    if (flow_control == FlowControl::RtsCts || flow_control == FlowControl::Both)
      raw.c_cflag |= CRTSCTS;
    if (flow_control == FlowControl::XonXoff || flow_control == FlowControl::Both)
      raw.c_iflag |= IXON | IXOFF;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      notice = "cannot set up " + path + ": " + std::strerror(errno);
      close(fd);
      return Attach::Unavailable;
    }
    // A pty or a plain serial adapter has no modem lines: it never reports carrier loss.
    modem_lines_ = ioctl(fd, TIOCMGET, &saved_lines_) == 0;
    ticket_ = CrashRestore::Remember(fd, saved_);
    line_.Own(fd);
    return Attach::Ready;
  }

  void DetachLine() override {
    const int fd = line_.Fd();
    if (fd < 0)
      return;
    tcsetattr(fd, TCSANOW, &saved_);
    if (modem_lines_) {
      int raised = saved_lines_ & (TIOCM_DTR | TIOCM_RTS);
      int dropped = ~saved_lines_ & (TIOCM_DTR | TIOCM_RTS);
      ioctl(fd, TIOCMBIS, &raised);
      ioctl(fd, TIOCMBIC, &dropped);
    }
    CrashRestore::Forget(ticket_);
    ticket_ = -1;
    line_.Release();
  }

  LineDescriptor& Input() override { return line_; }
  LineDescriptor& Output() override { return line_; }

  bool HasCarrierDetect() const override { return modem_lines_; }

  Carrier CarrierDetect() override {
    if (!modem_lines_)
      return Carrier::Up;
    int lines = 0;
    if (ioctl(line_.Fd(), TIOCMGET, &lines) != 0)
      return Carrier::Failed;
    return (lines & TIOCM_CAR) != 0 ? Carrier::Up : Carrier::Down;
  }

  bool SetDtr(bool raise) override {
    if (modem_lines_) {
      int dtr = TIOCM_DTR;
      ioctl(line_.Fd(), raise ? TIOCMBIS : TIOCMBIC, &dtr);
    }
    return false;
  }

  void FlushDeviceInput() override { tcflush(line_.Fd(), TCIFLUSH); }

 private:
  std::string path_;
  LineDescriptor line_;
  termios saved_{};
  int saved_lines_ = 0;
  bool modem_lines_ = false;
  int ticket_ = -1;
};

}  // namespace

std::unique_ptr<LineBackEnd> MakeSerialBackEnd(std::string device_path) {
  return std::make_unique<SerialBackEnd>(std::move(device_path));
}

}  // namespace scribble
