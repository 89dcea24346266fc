#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/caller_line.h"
#include "link/carrier_signals.h"
#include "link/line_test_support.h"

namespace scribble {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Eventually;
using testing::ReadFor;
using testing::SocketPair;
using testing::TelnetPeer;
using testing::WriteAll;

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallCarrierSignals(); }

  std::unique_ptr<SerialKit> OpenLine(bool telnet,
                                      std::chrono::milliseconds stall = kSendStallLimit) {
    LineOptions options;
    options.kind = LineOptions::Kind::Socket;
    options.socket_fd = pair.door.Get();
    options.telnet = telnet;
    auto line = MakeCallerLine(options, stall);
    line->Open(1, FlowControl::RtsCts);
    line->SetCarrierMode(CarrierMode::Watched);
    return line;
  }

  // Everything the door sent so far, through the peer's telnet decoder; answers go back.
  void PeerReads() {
    const std::string wire = ReadFor(pair.peer.Get(), SIZE_MAX, 100ms);
    raw += wire;
    peer.Receive(wire);
    WriteAll(pair.peer.Get(), peer.TakeOutgoing());
  }

  static std::string ReadAllWaiting(SerialKit& line) {
    std::string got;
    while (line.ByteWaiting())
      got.push_back(static_cast<char>(line.ReadByte()));
    return got;
  }

  SocketPair pair;
  TelnetPeer peer;
  std::string raw;  // what the door sent, before the peer's decoder
};

TEST_F(SocketLineTest, TelnetNegotiatesAtOpenAndCarriesEveryByte) {
  auto line = OpenLine(/*telnet=*/true);
  PeerReads();
  EXPECT_EQ(peer.negotiations, "WILL 1;WILL 3;WILL 0;DO 0;");
  // The peer's answers and a refused option of its own never reach the door as keys.
  peer.Negotiate(TELNET_WILL, TELNET_TELOPT_NAWS);
  peer.Send("hi\xff\r");
  WriteAll(pair.peer.Get(), peer.TakeOutgoing() + "\0"s);  // Enter as CR NUL
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(*line), "hi\xff\r");

  line->SendText("\xff\xfe\x01 done\r\n"s);
  PeerReads();
  EXPECT_EQ(peer.data, "\xff\xfe\x01 done\r\n"s);
  EXPECT_NE(raw.find("\xff\xfe\x1f"), std::string::npos);  // DONT NAWS
  EXPECT_FALSE(line->CarrierLost());
}

TEST_F(SocketLineTest, PlainSocketCarriesTheBytesAsTheyAre) {
  auto line = OpenLine(/*telnet=*/false);
  EXPECT_EQ(ReadFor(pair.peer.Get(), SIZE_MAX, 50ms), "");  // no negotiation of its own
  WriteAll(pair.peer.Get(), "\xff\xfb\x01x\r\n");
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(*line), "\xff\xfb\x01x\r");
  line->SendText("\xff\x00"s);
  EXPECT_EQ(ReadFor(pair.peer.Get(), 2), "\xff\x00"s);
}

TEST_F(SocketLineTest, Utf8CallerOverTelnet) {
  LineOptions options;
  options.kind = LineOptions::Kind::Socket;
  options.socket_fd = pair.door.Get();
  options.telnet = true;
  options.utf8 = true;
  auto line = MakeCallerLine(options);
  line->Open(1, FlowControl::RtsCts);
  line->SendText("\xda\xc4\xbf \xfe");
  PeerReads();
  EXPECT_EQ(peer.data, "\u250c\u2500\u2510 \u25a0");
  peer.Send("caf\u00e9\r\n");
  WriteAll(pair.peer.Get(), peer.TakeOutgoing());
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(*line), "caf\x82\r");
}

TEST_F(SocketLineTest, PeerClosingIsCarrierLoss) {
  auto line = OpenLine(false);
  EXPECT_FALSE(line->CarrierLost());
  pair.peer.Reset();
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_FALSE(line->ByteWaiting());
  line->SendText("into the void");
}

TEST_F(SocketLineTest, HangUpShutsTheConnectionDown) {
  auto line = OpenLine(false);
  line->SendText("bye");
  line->SetDtr(false);
  line->SetDtr(true);
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_EQ(ReadFor(pair.peer.Get()), "bye");
  char byte;
  EXPECT_EQ(read(pair.peer.Get(), &byte, 1), 0);
}

TEST_F(SocketLineTest, CloseLeavesTheBbsSocketUp) {
  auto line = OpenLine(false);
  line->Close();
  line.reset();
  WriteAll(pair.door.Get(), "back at the BBS");
  EXPECT_EQ(ReadFor(pair.peer.Get(), 15), "back at the BBS");
}

TEST_F(SocketLineTest, CarrierLostInTheMiddleOfASend) {
  auto line = OpenLine(true);
  std::thread caller([&] {
    ReadFor(pair.peer.Get(), 100000, 5s);
    pair.peer.Reset();
  });
  line->SendText(std::string(8 << 20, '\xff'));  // doubled by telnet: 16 MB
  caller.join();
  EXPECT_TRUE(line->CarrierLost());
}

TEST_F(SocketLineTest, ACallerWhoStopsReadingIsCarrierLoss) {
  auto line = OpenLine(false, 200ms);
  const auto start = std::chrono::steady_clock::now();
  line->SendText(std::string(8 << 20, 'x'));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(line->CarrierLost());
}

// A caller that floods the line with negotiation that must be answered (BINARY off and on
// again, for ever) and never reads: the answers that wait are a send that stalls, and they
// never pile up without bound on the way.
TEST_F(SocketLineTest, AFloodOfNegotiationFromACallerWhoNeverReads) {
  auto line = OpenLine(/*telnet=*/true, 300ms);
  std::string flood;
  for (int i = 0; i < 256; ++i)
    flood += std::string("\xff\xfc\x00\xff\xfb\x00", 6);
  const int peer_fd = pair.peer.Get();
  fcntl(peer_fd, F_SETFL, fcntl(peer_fd, F_GETFL) | O_NONBLOCK);
  // The door's socket buffer is kept small, so that the first answers fill it.
  const int small = 4096;
  setsockopt(pair.door.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (!line->CarrierLost() && std::chrono::steady_clock::now() - start < 10s) {
    const ssize_t n = write(peer_fd, flood.data(), flood.size());
    if (n > 0)
      sent += static_cast<size_t>(n);
    line->ByteWaiting();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(sent, 10 * flood.size());
  EXPECT_EQ(line->CarrierLost(), 1) << "a stalled line is a lost carrier";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(SocketLineTest, KeepsReadingWhileASendWaits) {
  // The caller sends and stops reading for a moment; the line must not wait for it with its
  // own bytes unread, or both sides would wait for ever.
  auto line = OpenLine(false, 10s);
  std::thread caller([&] {
    std::this_thread::sleep_for(200ms);
    WriteAll(pair.peer.Get(), "typed while the door was sending");
    ReadFor(pair.peer.Get(), 4 << 20, 5s);
  });
  line->SendText(std::string(4 << 20, 'x'));
  caller.join();
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_EQ(ReadAllWaiting(*line), "typed while the door was sending");
}

TEST_F(SocketLineTest, NoSocketIsCarrierLossWithANotice) {
  LineOptions options;
  options.kind = LineOptions::Kind::Socket;
  options.socket_fd = 987;
  auto line = MakeCallerLine(options);
  line->Open(1, FlowControl::RtsCts);
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_EQ(line->OpenNotice(), "socket 987: Bad file descriptor");
  EXPECT_FALSE(line->ByteWaiting());
  line->SendText("x");
}

}  // namespace
}  // namespace scribble
