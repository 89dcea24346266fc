// The caller's line on a socketpair, as a telnet caller on a UTF-8 terminal reaches it:
//   build/bench/link/link_bench
// Echo: the caller types a key and waits for its echo (the door's part of keystroke echo).
// Screen: a full ANSI screen of box drawing sent to a caller who reads it as it comes.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "link/caller_line.h"

namespace scribble {
namespace {

struct Connection {
  Connection(bool telnet, bool utf8) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    door_fd = fds[0];
    peer_fd = fds[1];
    LineOptions options;
    options.kind = LineOptions::Kind::Socket;
    options.socket_fd = door_fd;
    options.telnet = telnet;
    options.utf8 = utf8;
    line = MakeCallerLine(options);
    line->Open(1, FlowControl::RtsCts);
    line->SetCarrierMode(CarrierMode::Watched);
    if (telnet) {
      char negotiation[64];
      [[maybe_unused]] ssize_t ignored = read(peer_fd, negotiation, sizeof negotiation);
    }
  }
  ~Connection() {
    line.reset();
    close(door_fd);
    close(peer_fd);
  }
  int door_fd, peer_fd;
  std::unique_ptr<SerialKit> line;
};

void BM_KeystrokeEcho(benchmark::State& state) {
  Connection connection(state.range(0) != 0, state.range(1) != 0);
  SerialKit& line = *connection.line;
  // One key: e acute from a UTF-8 terminal, a plain e otherwise.
  const std::string key_typed = state.range(1) != 0 ? "\xc3\xa9" : "e";
  for (auto _ : state) {
    [[maybe_unused]] ssize_t sent = write(connection.peer_fd, key_typed.data(), key_typed.size());
    // The door's wait: poll on the line, then take the key and echo it.
    while (!line.ByteWaiting()) {
      pollfd p{line.PollDescriptor(), POLLIN, 0};
      poll(&p, 1, 1000);
    }
    const char key = static_cast<char>(line.ReadByte());
    line.SendText(std::string_view(&key, 1));
    char echo[8];
    [[maybe_unused]] ssize_t got = read(connection.peer_fd, echo, sizeof echo);
  }
}
BENCHMARK(BM_KeystrokeEcho)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"telnet", "utf8"});

void BM_SendScreen(benchmark::State& state) {
  Connection connection(true, true);
  std::string screen = "\x1b[2J\x1b[1;33;44m";
  for (int row = 0; row < 24; ++row)
    screen += "\xba" + std::string(78, '\xb1') + "\xba\r\n";
  std::thread caller([&] {
    char buffer[65536];
    while (read(connection.peer_fd, buffer, sizeof buffer) > 0) {
    }
  });
  for (auto _ : state)
    connection.line->SendText(screen);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
  shutdown(connection.door_fd, SHUT_RDWR);
  caller.join();
}
BENCHMARK(BM_SendScreen);

}  // namespace
}  // namespace scribble

BENCHMARK_MAIN();
