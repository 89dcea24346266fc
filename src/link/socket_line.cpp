#include <fcntl.h>
#include <sys/socket.h>

#include "link/line_back_end.h"

namespace scribble {
namespace {

// An inherited, connected socket that the BBS hands over by number. It stays the BBS's: the
// door never closes it, and shuts it down only to hang up.
class SocketBackEnd : public LineBackEnd {
 public:
  explicit SocketBackEnd(int fd) : fd_(fd) {}

  Attach AttachLine(int, FlowControl, std::string& notice) override {
    std::string reason;
    if (fd_ < 0 || !line_.Adopt(fd_, O_RDWR, reason)) {
      notice = "socket " + std::to_string(fd_) + ": " + (fd_ < 0 ? "none given" : reason);
      return Attach::Gone;
    }
    return Attach::Ready;
  }

  void DetachLine() override { line_.Release(); }

  LineDescriptor& Input() override { return line_; }
  LineDescriptor& Output() override { return line_; }

  bool SetDtr(bool raise) override {
    if (raise)
      return false;
    shutdown(line_.Fd(), SHUT_RDWR);
    return true;
  }

 private:
  int fd_;
  LineDescriptor line_;
};

}  // namespace

std::unique_ptr<LineBackEnd> MakeSocketBackEnd(int socket_fd) {
  return std::make_unique<SocketBackEnd>(socket_fd);
}

}  // namespace scribble
