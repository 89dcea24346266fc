#include "watch/watch_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace scribble {

SocketWatchLink::~SocketWatchLink() {
  if (fd_ >= 0)
    close(fd_);
}

ssize_t SocketWatchLink::Write(std::string_view bytes) {
  for (;;) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

ssize_t SocketWatchLink::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0)
      return n;
    if (n == 0)
      return -1;
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace scribble
