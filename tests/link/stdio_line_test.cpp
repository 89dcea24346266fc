/*
 * Runs CallerLine over standard-stream back ends, with pipes or a pty in place of the real
 * descriptors 0 and 1. On pipes the test writes to to_door and reads from from_door, closing an
 * end to play a caller who leaves; on a pty it also checks that the terminal's mode is changed
 * while the line is open and given back after. The last test decides in a child process whether
 * the sysop may have the terminal, since that question needs descriptors 0 and 1 themselves.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "link/caller_line.h"
#include "link/carrier_signals.h"
#include "link/line_test_support.h"

namespace scribble {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Eventually;
using testing::Pipe;
using testing::ReadFor;
using testing::WriteAll;

std::string ReadAllWaiting(SerialKit& line) {
  std::string got;
  while (line.ByteWaiting())
    got.push_back(static_cast<char>(line.ReadByte()));
  return got;
}

// The caller on pipes: the door reads `to_door` and writes `from_door`.
class StdioPipeTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallCarrierSignals(); }

  // The back end gets bare descriptor numbers, so the pipes of the fixture must outlive the line
  // made here.
  CallerLine MakeLine(std::chrono::milliseconds stall = kSendStallLimit, bool telnet = false) {
    return CallerLine(MakeStdioBackEnd(to_door.read_end.Get(), from_door.write_end.Get()), telnet,
                      false, stall);
  }

  Pipe to_door;
  Pipe from_door;
};

TEST_F(StdioPipeTest, ClosedOnPortZeroDoesNothing) {
  CallerLine line = MakeLine();
  line.Open(0, FlowControl::RtsCts);
  line.SetCarrierMode(CarrierMode::Watched);
  WriteAll(to_door.write_end.Get(), "x");
  line.SendText("hello");
  EXPECT_FALSE(line.ByteWaiting());
  EXPECT_EQ(line.ReadByte(), 0);
  // On an open line this end of input would be a carrier loss; on port 0 the line does not look at
  // the pipe.
  to_door.write_end.Reset();
  EXPECT_FALSE(line.CarrierLost());
  line.SetDtr(false);
  line.PurgeReceiveBuffer();
  EXPECT_EQ(line.PollDescriptor(), -1);
  line.Close();
  EXPECT_EQ(ReadFor(from_door.read_end.Get(), SIZE_MAX, 50ms), "");
}

TEST_F(StdioPipeTest, BytesBothWaysWithEnterAsOneCr) {
  CallerLine line = MakeLine();
  line.Open(1, FlowControl::RtsCts);
  EXPECT_FALSE(line.ByteWaiting());
  // The NUL is added as a single char, since a plain literal would end at it. The nine bytes
  // arrive as seven keys: LF and NUL after a CR are dropped.
  WriteAll(to_door.write_end.Get(), "ab\r\ncd\r"s + '\0' + "\xff");
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(line), "ab\rcd\r\xff");
  // An empty line gives 0 at once instead of waiting, so ask ByteWaiting first to tell it from a
  // key.
  EXPECT_EQ(line.ReadByte(), 0);
  line.SendText("Hi \xff\x1b[0m"s);
  EXPECT_EQ(ReadFor(from_door.read_end.Get(), 8), "Hi \xff\x1b[0m"s);
  EXPECT_FALSE(line.CarrierLost());
}

// UTF-8 typed over two writes is one CP437 key; a byte that starts a character whose rest
// never comes is the caller's CP437 key, once the line has waited for the rest.
TEST_F(StdioPipeTest, Utf8InputSplitOverWritesAndALoneHighByte) {
  CallerLine line(MakeStdioBackEnd(to_door.read_end.Get(), from_door.write_end.Get()), false, false,
                  kSendStallLimit, /*utf8_input=*/true);
  line.Open(1, FlowControl::RtsCts);
  WriteAll(to_door.write_end.Get(), "\xC3");
  // 0xC3 opens a two-byte character, so it is held and not reported. With 0xBC it makes u umlaut,
  // which is 0x81 in CP437.
  EXPECT_EQ(line.ByteWaiting(), 0);
  WriteAll(to_door.write_end.Get(), "\xBC!");
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(line), "\x81!");

  // Taken before the write, so that the time measured covers the whole wait. 0xE1 would open a
  // three-byte character; it comes out unchanged once kHeldInputWait has passed.
  const auto typed = std::chrono::steady_clock::now();
  WriteAll(to_door.write_end.Get(), "\xE1");
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - typed, kHeldInputWait);
  EXPECT_EQ(ReadAllWaiting(line), "\xE1");
  line.SendText("\xC9\xCD\xBB");
  EXPECT_EQ(ReadFor(from_door.read_end.Get(), 3), "\xC9\xCD\xBB");
}

TEST_F(StdioPipeTest, EndOfInputIsCarrierLossAfterTheLastByte) {
  CallerLine line = MakeLine();
  line.Open(1, FlowControl::RtsCts);
  EXPECT_GE(line.PollDescriptor(), 0);
  WriteAll(to_door.write_end.Get(), "bye");
  to_door.write_end.Reset();
  // The loss is reported while three bytes are still unread, so a door that stops reading on
  // carrier loss would miss them.
  EXPECT_TRUE(line.CarrierLost());
  EXPECT_EQ(ReadAllWaiting(line), "bye");
  EXPECT_FALSE(line.ByteWaiting());
  // Nothing left to wake the door for.
  EXPECT_EQ(line.PollDescriptor(), -1);
}

TEST_F(StdioPipeTest, ABrokenPipeIsCarrierLossNotTheDoorsEnd) {
  CallerLine line = MakeLine();
  line.Open(1, FlowControl::RtsCts);
  from_door.read_end.Reset();
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; getting
  // to the next line is part of the test.
  line.SendText("anyone there?");
  EXPECT_TRUE(line.CarrierLost());
  line.SendText("still sending returns at once");
}

TEST_F(StdioPipeTest, ASendThatMakesNoProgressIsCarrierLoss) {
  CallerLine line = MakeLine(200ms);
  line.Open(1, FlowControl::RtsCts);
  const auto start = std::chrono::steady_clock::now();
  // 1 << 20 is 1048576 bytes, against the 65536 a Linux pipe holds by default. The read end stays
  // open, so only the stall limit can end this send.
  line.SendText(std::string(1 << 20, 'x'));  // far more than a pipe holds; nobody reads
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(line.CarrierLost());
}

TEST_F(StdioPipeTest, HangingUpClosesTheOutput) {
  CallerLine line = MakeLine();
  line.Open(1, FlowControl::RtsCts);
  line.SendText("goodbye");
  line.SetDtr(false);
  line.SetDtr(true);
  EXPECT_TRUE(line.CarrierLost());
  // The reader gets what was sent, then the end.
  const int reader = from_door.read_end.Get();
  EXPECT_EQ(ReadFor(reader), "goodbye");
  char byte;
  // A pipe reads as ended only when no descriptor for writing is left, so the hang-up must also
  // let go of the one the fixture lent.
  EXPECT_EQ(read(reader, &byte, 1), 0);
}

TEST_F(StdioPipeTest, PurgeDropsWhatWasNotReadYet) {
  CallerLine line = MakeLine();
  line.Open(1, FlowControl::RtsCts);
  WriteAll(to_door.write_end.Get(), "typed ahead");
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  // One key is taken so that the rest of the first text may sit in the line's buffer while the
  // second is still in the pipe; the purge has to empty both.
  EXPECT_EQ(line.ReadByte(), 't');
  WriteAll(to_door.write_end.Get(), " and more");
  line.PurgeReceiveBuffer();
  EXPECT_FALSE(line.ByteWaiting());
  WriteAll(to_door.write_end.Get(), "new");
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(line), "new");
}

TEST_F(StdioPipeTest, TelnetOnStandardStreams) {
  CallerLine line = MakeLine(kSendStallLimit, /*telnet=*/true);
  line.Open(1, FlowControl::RtsCts);
  EXPECT_EQ(ReadFor(from_door.read_end.Get(), 12),
            "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
  WriteAll(to_door.write_end.Get(), "\xff\xff\r\0"s);
  ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
  EXPECT_EQ(ReadAllWaiting(line), "\xff\r");
}

// The caller on a terminal: a pty, as most BBSes run native doors.
TEST(StdioTerminalTest, RawWithoutEchoWhileOpenAndGivenBackAfter) {
  testing::PtyPair pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
  // Without echo to begin with, the check below that it is off would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    CallerLine line(MakeStdioBackEnd(pty.slave.Get(), pty.slave.Get()), false, false);
    line.Open(1, FlowControl::RtsCts);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave.Get(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);

    // A caller's Ctrl-C is a key, Enter comes as typed, nothing is echoed.
    WriteAll(pty.master.Get(), "\x03y\r");
    ASSERT_TRUE(Eventually([&] { return line.ByteWaiting(); }));
    EXPECT_EQ(ReadAllWaiting(line), "\x03y\r");
    // With OPOST and ONLCR left on, the master would read \r\r\n at the end, five bytes in place
    // of four.
    line.SendText("ok\r\n");
    EXPECT_EQ(ReadFor(pty.master.Get(), 4), "ok\r\n");
  }  // the destructor closes the line
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(StdioTerminalTest, ATerminalThatHangsUpIsCarrierLoss) {
  testing::PtyPair pty;
  CallerLine line(MakeStdioBackEnd(pty.slave.Get(), pty.slave.Get()), false, false);
  line.Open(1, FlowControl::RtsCts);
  EXPECT_FALSE(line.CarrierLost());
  pty.master.Reset();  // the slave now reads EIO
  EXPECT_TRUE(line.CarrierLost());
  EXPECT_FALSE(line.ByteWaiting());
}

// Runs in a child whose standard input and output are the slave of a pty.
[[noreturn]] void DecideTheSysopsTerminal() {
  // Two ptys: one becomes this process's terminal, the other is a device that is not, so the
  // Device cases can tell them apart by name.
  testing::PtyPair pty, other;
  dup2(pty.slave.Get(), 0);
  dup2(pty.slave.Get(), 1);
  LineOptions options;
  int failures = 0;
  auto expect = [&](bool available, LineOptions::Kind kind, std::string path, int port,
                    bool named = true) {
    // The options are shared by all the cases, so each call sets every field that differs between
    // them. A wrong answer adds one to failures.
    options.kind = kind;
    options.device_path = std::move(path);
    options.named_on_command_line = named;
    failures += SysopTerminalAvailable(options, port) != available;
  };
  expect(true, LineOptions::Kind::Stdio, "", 0);   // a local session
  expect(false, LineOptions::Kind::Stdio, "", 1);  // the caller's line
  expect(true, LineOptions::Kind::Socket, "", 1);
  // A socket a drop file named: the terminal may be the caller's pty.
  expect(false, LineOptions::Kind::Socket, "", 1, false);
  expect(true, LineOptions::Kind::Device, other.slave_name, 1);
  expect(false, LineOptions::Kind::Device, pty.slave_name, 1);  // the device is this terminal
  expect(true, LineOptions::Kind::SerialPort, "", 1);
  const int null = open("/dev/null", O_WRONLY);
  // Kept for last, as descriptor 1 is not put back; input is still the terminal here.
  dup2(null, 1);
  expect(false, LineOptions::Kind::Socket, "", 1);  // output is not a terminal
  // Leaves without destructors or exit handlers, which belong to the test program this child was
  // started from. The status is the number of wrong answers.
  std::_Exit(failures);
}

TEST(SysopTerminalAvailableDeathTest, StandardStreamsThatAreATerminalAndNotTheCallersLine) {
  // The child keeps the changed descriptors 0 and 1 away from the other tests. Its exit status is
  // the only report: 2 would mean two wrong cases, without saying which.
  EXPECT_EXIT(DecideTheSysopsTerminal(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace scribble
