/*
 * Gives the line tests the far end of a caller's line: descriptors that close themselves,
 * connected pairs, timed reads and a telnet client. A test lends one end of a pair to the code
 * under test and drives the other with WriteAll and ReadFor. TelnetPeer touches no descriptor: the
 * test feeds what it read from the wire to Receive and must write back what TakeOutgoing returns.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include <libtelnet.h>

namespace scribble::testing {

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  // Moving an Fd onto itself keeps the descriptor: Release has already set fd_ to -1 when Reset
  // looks for something to close.
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs a test starts; a write end left open there would
    // hold back the end of input.
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  Fd read_end;
  Fd write_end;
};

struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    door.Reset(fds[0]);
    peer.Reset(fds[1]);
  }
  Fd door;
  Fd peer;
};

// The slave held here stays open while a door opens slave_name itself, so the door closing its own
// descriptor does not hang up the master.
struct PtyPair {
  PtyPair() {
    int master_fd, slave_fd;
    char name[128];
    if (openpty(&master_fd, &slave_fd, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    master.Reset(master_fd);
    slave.Reset(slave_fd);
    slave_name = name;
  }
  Fd master;
  Fd slave;
  std::string slave_name;
};

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0)
      throw std::runtime_error("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads what arrives until `want` bytes are there or nothing more comes for `quiet`.
inline std::string ReadFor(int fd, size_t want = SIZE_MAX,
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
  std::string got;
  // The quiet time starts anew with each piece, so a steady sender can stretch the call well past
  // it. End of file or a read error also ends it, with what came so far.
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
      break;
    char buffer[4096];
    // With want 12 and 10 bytes already there, at most 2 more are taken; the rest stays in the
    // descriptor for the next call.
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0)
      break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Polls `ready` until it holds or a generous deadline passes.
template <typename Predicate>
bool Eventually(Predicate ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    usleep(1000);
  }
  return true;
}

// The caller's telnet client, on libtelnet like the door.
class TelnetPeer {
 public:
  TelnetPeer() {
    // Static because libtelnet keeps a pointer to the table, which the -1 row ends. The peer lets
    // the door echo but refuses to echo itself.
    static const telnet_telopt_t options[] = {
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
        {-1, 0, 0},
    };
    telnet_ = telnet_init(options, &TelnetPeer::OnEvent, 0, this);
  }
  ~TelnetPeer() { telnet_free(telnet_); }
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  // Decodes bytes the door sent; negotiations are recorded and answered into Outgoing().
  void Receive(std::string_view wire) { telnet_recv(telnet_, wire.data(), wire.size()); }
  // Encodes data the caller types.
  void Send(std::string_view data) { telnet_send(telnet_, data.data(), data.size()); }
  // Starts a negotiation from the caller's side; its bytes wait in outgoing_ until TakeOutgoing.
  void Negotiate(unsigned char command, unsigned char option) {
    telnet_negotiate(telnet_, command, option);
  }
  std::string TakeOutgoing() {
    std::string taken;
    taken.swap(outgoing_);
    return taken;
  }

  std::string data;
  // "WILL 1", "DO 0" ... as the door's negotiations arrived.
  std::string negotiations;

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* peer = static_cast<TelnetPeer*>(self);
    switch (event->type) {
      case TELNET_EV_DATA:
        peer->data.append(event->data.buffer, event->data.size);
        break;
      // libtelnet writes nothing to a descriptor itself: encoded data and answers alike arrive
      // here.
      case TELNET_EV_SEND:
        peer->outgoing_.append(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_WILL:
        peer->negotiations += "WILL " + std::to_string(event->neg.telopt) + ";";
        break;
      case TELNET_EV_DO:
        peer->negotiations += "DO " + std::to_string(event->neg.telopt) + ";";
        break;
      case TELNET_EV_WONT:
        peer->negotiations += "WONT " + std::to_string(event->neg.telopt) + ";";
        break;
      case TELNET_EV_DONT:
        peer->negotiations += "DONT " + std::to_string(event->neg.telopt) + ";";
        break;
      default:
        break;
    }
  }

  telnet_t* telnet_;
  std::string outgoing_;
};

}  // namespace scribble::testing
