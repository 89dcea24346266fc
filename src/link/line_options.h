#pragma once

#include <string>

namespace scribble {

// How a remote caller is reached, as the command line says. The drop file's port number
// still decides local (0) or remote; it never opens a serial device by itself.
struct LineOptions {
  enum class Kind {
    Stdio,       // standard input and output (the default)
    Socket,      // an inherited connected socket, socket_fd
    Device,      // a serial device, device_path
    SerialPort,  // the drop file's COM port N as /dev/ttyS<N-1>
  };
  Kind kind = Kind::Stdio;
  // True when an option named the line; false when the default was taken.
  bool named_on_command_line = false;
  int socket_fd = -1;
  std::string device_path;
  // The line speaks telnet: the door negotiates and filters it itself.
  bool telnet = false;
  // The caller's terminal speaks UTF-8 rather than CP437.
  bool utf8 = false;
  // The caller types UTF-8 as well as CP437 but is sent CP437 (a BBS that converts the
  // door's output for the caller and passes the keys through).
  bool utf8_input = false;
};

}  // namespace scribble
