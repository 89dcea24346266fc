/*
 * Wraps one descriptor so that its reads and writes do not wait, and builds raw terminal settings.
 * Adopt picks a way by file type and records in owned_ or restore_flags_ what Release must undo:
 * close the descriptor, put its flags back, or neither. Read and Write fail with EBADF while
 * nothing is held.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/line_back_end.h"

namespace scribble {

bool LineDescriptor::Adopt(int fd, int access, std::string& reason) {
  // What was held before is given back first, so a failed Adopt leaves the object empty.
  Release();
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (S_ISSOCK(status.st_mode)) {
    fd_ = fd;
    socket_ = true;
    return true;
  }
  if (S_ISREG(status.st_mode)) {
    fd_ = fd;
    return true;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    fd_ = own;
    owned_ = true;
    return true;
  }
  // Without /proc the shared descriptor itself is made non-blocking, and put back on Release.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  fd_ = fd;
  restore_flags_ = flags;
  return true;
}

void LineDescriptor::Own(int fd) {
  Release();
  fd_ = fd;
  owned_ = true;
}

void LineDescriptor::Release() {
  if (fd_ >= 0) {
    if (owned_)
      close(fd_);
    else if (restore_flags_ >= 0)
      fcntl(fd_, F_SETFL, restore_flags_);
  }
  fd_ = -1;
  socket_ = false;
  owned_ = false;
  restore_flags_ = -1;
}

ssize_t LineDescriptor::Read(char* buffer, size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // The flag is per call because O_NONBLOCK would also change the socket for others that share it.
  if (socket_)
    return recv(fd_, buffer, size, MSG_DONTWAIT);
  return read(fd_, buffer, size);
}

ssize_t LineDescriptor::Write(const char* buffer, size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (socket_)
    return send(fd_, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(fd_, buffer, size);
}

void MakeRawTermios(termios& settings) {
  settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                        IXANY | IUCLC | IMAXBEL);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  // With VMIN at 1, a non-blocking read of an idle line gives EAGAIN; at 0 it would return 0,
  // which reads as end of input.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

}  // namespace scribble
