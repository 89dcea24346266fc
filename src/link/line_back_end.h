#pragma once

#include <sys/types.h>
#include <termios.h>

#include <memory>
#include <string>

#include "link/serial_kit.h"

namespace scribble {

// One descriptor of a line, read and written without ever blocking.
class LineDescriptor {
 public:
  LineDescriptor() = default;
  ~LineDescriptor() { Release(); }
  LineDescriptor(const LineDescriptor&) = delete;
  LineDescriptor& operator=(const LineDescriptor&) = delete;

  // Uses `fd`, which belongs to whoever started the door. A socket is used as it is, with
  // non-blocking calls; a terminal, pipe or FIFO is opened anew (access O_RDONLY, O_WRONLY or
  // O_RDWR) so that making it non-blocking leaves the BBS's own descriptor as it was; a
  // regular file never blocks. False, with the reason, when `fd` cannot be used.
  bool Adopt(int fd, int access, std::string& reason);
  // Takes `fd`, opened by the line itself with O_NONBLOCK; Release closes it.
  void Own(int fd);
  // Gives back what Adopt or Own took.
  void Release();

  // As read(2) and write(2), except that they never block: -1 with EAGAIN when nothing can be
  // moved now, and never SIGPIPE from a socket.
  ssize_t Read(char* buffer, size_t size);
  ssize_t Write(const char* buffer, size_t size);

  int Fd() const { return fd_; }
  bool IsSocket() const { return socket_; }

 private:
  int fd_ = -1;
  bool socket_ = false;
  bool owned_ = false;
  int restore_flags_ = -1;
};

// Termios for a line that carries bytes as they are: no echo, no line editing, no signals from
// typed keys, no translation either way, 8 data bits, no parity; the speed is not touched.
void MakeRawTermios(termios& settings);

// What one kind of line does; the rest of the serial kit (buffers, telnet, carrier rules) is
// the same for all of them.
class LineBackEnd {
 public:
  enum class Attach {
    Ready,        // the line is up
    Unavailable,  // the line cannot be used, but the door runs on as if the port were dead
    Gone,         // the caller cannot be reached at all: carrier lost from the start
  };
  enum class Carrier { Up, Down, Failed };

  virtual ~LineBackEnd() = default;

  // Takes the line over for the drop file's port (never 0). `notice` says why when the answer
  // is not Ready.
  virtual Attach AttachLine(int port, FlowControl flow_control, std::string& notice) = 0;
  // Gives the line back as it was before AttachLine.
  virtual void DetachLine() = 0;

  virtual LineDescriptor& Input() = 0;
  virtual LineDescriptor& Output() = 0;

  // The carrier-detect line, for lines that have one; Up for the others.
  virtual Carrier CarrierDetect() { return Carrier::Up; }
  virtual bool HasCarrierDetect() const { return false; }
  // Drops (false) or raises (true) DTR. True when that hangs the line up for good.
  virtual bool SetDtr(bool raise) = 0;
  // Whether dropping DTR drops the caller's connection, not only the door's end of it.
  virtual bool HangUpDropsCaller() const { return true; }
  // Discards what the device itself holds of the caller's bytes.
  virtual void FlushDeviceInput() {}
};

std::unique_ptr<LineBackEnd> MakeStdioBackEnd(int input_fd = 0, int output_fd = 1);
std::unique_ptr<LineBackEnd> MakeSocketBackEnd(int socket_fd);
// An empty path means the drop file's COM port N as /dev/ttyS<N-1>.
std::unique_ptr<LineBackEnd> MakeSerialBackEnd(std::string device_path);

}  // namespace scribble
