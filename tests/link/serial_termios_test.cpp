/*
 * Checks the caller's line on a serial device and the rules for carrier detect. A pty's slave
 * plays the device: the line opens it by name, while the test watches its terminal mode through a
 * second descriptor and plays the caller on the master. As a pty has no modem lines, the carrier
 * tests put a back end of their own under CallerLine, with a flag that the test flips, if need be
 * from another thread in the middle of a send.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link/caller_line.h"
#include "link/carrier_signals.h"
#include "link/line_test_support.h"

namespace scribble {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::PtyPair;
using testing::ReadFor;
using testing::WriteAll;

std::unique_ptr<SerialKit> DeviceLine(const std::string& path, bool telnet = false) {
  LineOptions options;
  options.kind = LineOptions::Kind::Device;
  options.device_path = path;
  options.telnet = telnet;
  return MakeCallerLine(options);
}

std::string ReadAllWaiting(SerialKit& line) {
  std::string got;
  while (line.ByteWaiting())
    got.push_back(static_cast<char>(line.ReadByte()));
  return got;
}

// The serial device is the slave side of a pty: a device without modem lines.
class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
    // The speed the BBS set stays.
    cfsetispeed(&before, B2400);
    cfsetospeed(&before, B2400);
    ASSERT_EQ(tcsetattr(pty.slave.Get(), TCSANOW, &before), 0);
    // Read back because the driver may adjust what it was given; the comparisons after Close need
    // the mode the device really holds.
    ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
  }

  // The mode belongs to the device, not to a descriptor, so this sees what the line set through
  // its own opening of the same path.
  termios Now() const {
    termios now{};
    tcgetattr(pty.slave.Get(), &now);
    return now;
  }

  PtyPair pty;
  termios before{};
};

TEST_F(SerialDeviceTest, RawEightNOneWithTheFlowControlAskedForAndGivenBack) {
  struct Case {
    FlowControl flow_control;
    bool rts_cts;
    bool xon_xoff;
  };
  for (const Case c :
       {Case{FlowControl::None, false, false}, Case{FlowControl::XonXoff, false, true},
        Case{FlowControl::RtsCts, true, false}, Case{FlowControl::Both, true, true}}) {
    auto line = DeviceLine(pty.slave_name);
    line->Open(1, c.flow_control);
    EXPECT_EQ(line->OpenNotice(), "");
    const termios during = Now();
    // Compared under the whole CSIZE mask: CS8 shares bits with CS6 and CS7, so a test for nonzero
    // would let those pass too.
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(during.c_cflag & CLOCAL, 0u);
    EXPECT_EQ((during.c_cflag & CRTSCTS) != 0, c.rts_cts) << static_cast<int>(c.flow_control);
    EXPECT_EQ((during.c_iflag & IXON) != 0, c.xon_xoff) << static_cast<int>(c.flow_control);
    EXPECT_EQ((during.c_iflag & IXOFF) != 0, c.xon_xoff) << static_cast<int>(c.flow_control);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B2400));
    line->Close();
    // The next round opens the same device, so each round must end with the mode it started from.
    const termios after = Now();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
  }
}

TEST_F(SerialDeviceTest, BytesBothWaysAndNoCarrierLossWithoutModemLines) {
  auto line = DeviceLine(pty.slave_name, /*telnet=*/true);
  line->Open(2, FlowControl::RtsCts);
  line->SetCarrierMode(CarrierMode::Watched);
  // Four commands of three bytes each. They have to be read off here, or they would come ahead of
  // the door's text in the ReadFor below.
  EXPECT_EQ(ReadFor(pty.master.Get(), 12).size(), 12u);  // the telnet negotiation
  // Seven bytes on the wire become five keys: CR LF counts as one CR, and the doubled 0xFF as one.
  WriteAll(pty.master.Get(), "ATH\r\n\xff\xff");
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(*line), "ATH\r\xff");
  line->SendText("\xff\r\n");
  EXPECT_EQ(ReadFor(pty.master.Get(), 4), "\xff\xff\r\n");
  line->SetDtr(false);  // nothing to drop on a pty, and it does not count as a hang-up
  line->SetDtr(true);
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_GE(line->PollDescriptor(), 0);
}

TEST_F(SerialDeviceTest, PurgeDropsTheDevicesInputToo) {
  auto line = DeviceLine(pty.slave_name);
  line->Open(1, FlowControl::RtsCts);
  WriteAll(pty.master.Get(), "noise");
  // Wait for the noise to arrive first; a purge that came before it would drop nothing and the
  // test would prove little.
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  line->PurgeReceiveBuffer();
  EXPECT_FALSE(line->ByteWaiting());
  WriteAll(pty.master.Get(), "y");
  ASSERT_TRUE(Eventually([&] { return line->ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(*line), "y");
}

TEST(SerialDeviceOpenTest, ADeviceThatCannotBeUsedLeavesADeadLineAndANotice) {
  struct Case {
    LineOptions::Kind kind;
    std::string path;
    int port;
    std::string notice;
  };
  const Case cases[] = {
      {LineOptions::Kind::Device, "/nonexistent/ttyS0", 1,
       "cannot open /nonexistent/ttyS0: No such file or directory"},
      {LineOptions::Kind::Device, "/dev/null", 1,
       "cannot use /dev/null: Inappropriate ioctl for device"},
      {LineOptions::Kind::SerialPort, "", 99, "cannot open /dev/ttyS98: No such file or directory"},
  };
  // The three fail at different points: a path that is not there, a file that opens but is no
  // terminal, and a port number turned into a name, where port 99 is ttyS98 because the names
  // count from 0.
  for (const Case& c : cases) {
    LineOptions options;
    options.kind = c.kind;
    options.device_path = c.path;
    auto line = MakeCallerLine(options);
    line->Open(c.port, FlowControl::RtsCts);
    line->SetCarrierMode(CarrierMode::Watched);
    EXPECT_EQ(line->OpenNotice(), c.notice);
    // The door runs on as with a dead port: nothing arrives, the carrier is never lost.
    line->SendText("hello?");
    EXPECT_FALSE(line->ByteWaiting());
    EXPECT_FALSE(line->CarrierLost());
    EXPECT_EQ(line->PollDescriptor(), -1);
    line->SetDtr(false);
    line->PurgeReceiveBuffer();
    line->Close();
  }
}

// A line whose carrier-detect the test switches, over a socketpair that the test may leave
// unread.
class SwitchedCarrier : public LineBackEnd {
 public:
  // Borrows the descriptor, which the test's SocketPair closes. The flag is held by reference, and
  // is atomic, because the test changes it while the line may be reading it in a send.
  SwitchedCarrier(int fd, std::atomic<bool>& carrier) : fd_(fd), carrier_(carrier) {}
  Attach AttachLine(int, FlowControl, std::string& notice) override {
    return line_.Adopt(fd_, O_RDWR, notice) ? Attach::Ready : Attach::Gone;
  }
  void DetachLine() override { line_.Release(); }
  LineDescriptor& Input() override { return line_; }
  LineDescriptor& Output() override { return line_; }
  bool HasCarrierDetect() const override { return true; }
  Carrier CarrierDetect() override { return carrier_ ? Carrier::Up : Carrier::Down; }
  bool SetDtr(bool) override { return false; }

 private:
  int fd_;
  std::atomic<bool>& carrier_;
  LineDescriptor line_;
};

class CarrierDetectTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallCarrierSignals(); }
  // The order of these members matters: line is built from pair and carrier, and is destroyed
  // before them.
  testing::SocketPair pair;
  std::atomic<bool> carrier{true};
  // The stall limit of 60 seconds lies well above the 30 seconds a send is allowed below, so a
  // send that ends in time was ended by the carrier and not by the stall.
  CallerLine line{std::make_unique<SwitchedCarrier>(pair.door.Get(), carrier), false, false,
                  std::chrono::milliseconds(60000)};
};

TEST_F(CarrierDetectTest, LostWhileDcdIsLow) {
  line.Open(1, FlowControl::RtsCts);
  EXPECT_FALSE(line.CarrierLost());
  carrier = false;
  EXPECT_TRUE(line.CarrierLost());
  // The loss is not remembered: with this back end the answer follows the flag both ways.
  carrier = true;
  EXPECT_FALSE(line.CarrierLost());
}

TEST_F(CarrierDetectTest, WithCarrierModeOneASendNeverWaitsOnceTheCarrierIsGone) {
  line.Open(1, FlowControl::RtsCts);
  line.SetCarrierMode(CarrierMode::Watched);
  // The caller never reads: the send fills the line and then waits, until DCD drops.
  std::thread modem([&] {
    std::this_thread::sleep_for(300ms);
    carrier = false;
  });
  const auto start = std::chrono::steady_clock::now();
  // 8 << 20 is 8388608 bytes, far more than the socket pair buffers, so the send is still waiting
  // when the flag drops after 300 ms.
  line.SendText(std::string(8 << 20, 'x'));
  modem.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // far below the stall limit
  const auto again = std::chrono::steady_clock::now();
  // This one starts with the carrier already down and the line still full.
  line.SendText(std::string(8 << 20, 'x'));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 30s);
  EXPECT_TRUE(line.CarrierLost());
}

}  // namespace
}  // namespace scribble
