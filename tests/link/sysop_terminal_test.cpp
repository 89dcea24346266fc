/*
 * Drives a SysopTerminal on the slave side of a pty while an emulator on the master side shows
 * what a user would see. Output goes from the TextScreen through Refresh, Flush or Resume to the
 * pty and into the view. Keys go the other way: bytes written to the master come back through
 * LocalKeyWaiting and ReadLocalKey. The view fills asynchronously, so tests wait with WaitFor or
 * Settle before they judge cells or byte counts. The last tests cover giving the terminal back
 * after a crash and refusing one that can't be used.
 */
#include "link/sysop_terminal.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/line_test_support.h"
#include "link/vterm_view.h"

namespace scribble {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::WriteAll;

// The sysop's terminal on a pty, read back through libvterm as an xterm would show it.
class SysopTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSize(25, 80); }

  // The kernel's window size and the emulator's own must agree, so both are set here. A terminal
  // that is already open isn't redrawn by this; the resize test calls LocalKeyWaiting for that.
  void SetSize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(pty.master.Get(), TIOCSWINSZ, &size);
    view.Resize(rows, columns);
  }

  // With the default interval of zero a Refresh sends its changes without being held back. The
  // terminal keeps following `screen` after Open, so later Put calls show up on the next refresh.
  std::unique_ptr<SysopTerminal> Open(std::chrono::milliseconds refresh_interval = 0ms) {
    SysopTerminal::Options options;
    options.input_fd = pty.slave.Get();
    options.output_fd = pty.slave.Get();
    options.term = "xterm-256color";
    options.refresh_interval = refresh_interval;
    std::string reason;
    auto terminal = SysopTerminal::Open(screen, options, &reason);
    EXPECT_NE(terminal, nullptr) << reason;
    return terminal;
  }

  // The next key the sysop typed, waiting for it to arrive.
  struct Typed {
    // Characters and control keys are positive, in CP437; keys without a character are negative
    // scan codes, such as -0x44 for F10.
    int code;
    bool alt;
    bool operator==(const Typed&) const = default;
  };
  // Gives {0, false} if no key arrives within five seconds. The Alt state belongs to the waiting
  // key and is released once that key is read, so it must be asked for before ReadLocalKey.
  Typed NextKey(SysopTerminal& terminal) {
    if (!Eventually([&] { return terminal.LocalKeyWaiting(); }, 5s))
      return {0, false};
    const bool alt = !terminal.AltKeyUp();
    return {terminal.ReadLocalKey(), alt};
  }

  // The view is built from the pty's master, so the pty has to be declared first; it is then also
  // destroyed after the view.
  testing::PtyPair pty;
  testing::VTermView view{pty.master.Get(), 25, 80};
  TextScreen screen;
};

TEST_F(SysopTerminalTest, DrawsGlyphsInPcColoursWithTheCursorWhereTheScreensIs) {
  screen.Put(1, 1, 0xC9, 0x1F);    // a box corner, bright white on blue
  screen.Put(1, 2, 0x01, 0x0C);    // the smiley, bright red on black
  screen.Put(1, 3, 'A', 0x8E);     // blinking yellow
  screen.Put(1, 4, 0x00, 0x07);    // NUL shows as a blank
  screen.Put(1, 5, 0x7F, 0x06);    // the house, brown
  // Besides the colours, this cell checks that writing the last column of the last row doesn't
  // scroll the display: row 1 must still be in place below.
  screen.Put(25, 80, 0xDB, 0x47);  // a full block in the bottom right corner
  screen.SetCursor(10, 20);
  auto terminal = Open();
  ASSERT_TRUE(view.WaitFor([&] { return view.Glyph(25, 80) == U'\u2588'; }));
  view.Settle();
  EXPECT_EQ(view.Row(1, 1, 6), U"\u2554\u263a\u0041 \u2302 ");

  struct Expected {
    int column;
    int foreground;  // xterm colour index: red 1, yellow 3, blue 4, bright = +8
    int background;
    bool blink;
  };
  // The PC attribute has the foreground in the low four bits, the background in the next three and
  // blink on top, and its red and blue bits are swapped against xterm's. So 0x1F is 15 on PC blue
  // 1, which is xterm 4; 0x0C is 8+4, which becomes 8+1 = 9; 0x8E blinks with 8+6, which becomes
  // 8+3 = 11.
  for (const Expected e : {Expected{1, 15, 4, false}, Expected{2, 9, 0, false},
                           Expected{3, 11, 0, true}, Expected{5, 3, 0, false}}) {
    const VTermScreenCell cell = view.Cell(1, e.column);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg)) << e.column;
    EXPECT_EQ(cell.fg.indexed.idx, e.foreground) << e.column;
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg)) << e.column;
    EXPECT_EQ(cell.bg.indexed.idx, e.background) << e.column;
    EXPECT_EQ(cell.attrs.blink != 0, e.blink) << e.column;
  }
  const VTermScreenCell corner = view.Cell(25, 80);
  EXPECT_EQ(corner.fg.indexed.idx, 7);
  EXPECT_EQ(corner.bg.indexed.idx, 1);
  EXPECT_EQ(view.Cursor(), std::make_pair(10, 20));
  EXPECT_TRUE(view.AltScreen());
}

TEST_F(SysopTerminalTest, OnlyWhatChangedIsSent) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      screen.Put(row, column, static_cast<uint8_t>('A' + row % 26), 0x1E);
  auto terminal = Open();
  view.Settle();
  const size_t after_first = view.BytesSeen();
  // The screen has 25 * 80 = 2000 cells, none of them blank, so a full draw takes at least a byte
  // for each, plus the escape sequences.
  EXPECT_GT(after_first, 2000u);

  terminal->Refresh();
  view.Settle();
  EXPECT_EQ(view.BytesSeen(), after_first);  // nothing changed, nothing sent

  screen.Put(12, 40, '!', 0x1E);
  terminal->Refresh();
  ASSERT_TRUE(view.WaitFor([&] { return view.Glyph(12, 40) == U'!'; }));
  view.Settle();
  EXPECT_LT(view.BytesSeen() - after_first, 80u);  // less than one row
  // A refresh also clears the screen's dirty marks, otherwise the same rows would be looked at
  // again.
  EXPECT_EQ(screen.DirtyRows(), 0u);
}

TEST_F(SysopTerminalTest, RefreshMayWaitButFlushDrawsAtOnce) {
  auto terminal = Open(/*refresh_interval=*/std::chrono::hours(1));
  view.Settle();
  screen.Put(3, 3, 'X', 0x07);
  terminal->Refresh();
  view.Settle();
  // Row takes the first and last column, both included, so this is the single cell at 3,3, still
  // blank because the hour hasn't passed.
  EXPECT_EQ(view.Row(3, 3, 3), U" ");
  terminal->Flush();
  EXPECT_TRUE(view.WaitFor([&] { return view.Glyph(3, 3) == U'X'; }));
}

TEST_F(SysopTerminalTest, ASmallTerminalShowsWhatFitsAndAResizeRedraws) {
  // Set before Open, so the first draw is already cut to 20 rows and 40 columns. Columns 40 and 80
  // both hold '0', which makes them easy to wait for.
  SetSize(20, 40);
  for (int column = 1; column <= 80; ++column)
    screen.Put(1, column, static_cast<uint8_t>('0' + column % 10), 0x07);
  screen.Put(25, 1, 'S', 0x07);
  screen.SetCursor(22, 5);
  auto terminal = Open();
  ASSERT_TRUE(view.WaitFor([&] { return view.Glyph(1, 40) == U'0'; }));
  view.Settle();
  EXPECT_EQ(view.Row(1, 1, 10), U"1234567890");
  EXPECT_FALSE(view.CursorVisible());  // the screen's cursor is off this terminal

  SetSize(25, 80);
  terminal->LocalKeyWaiting();  // every pass of the door's wait loop looks
  ASSERT_TRUE(view.WaitFor([&] { return view.Glyph(25, 1) == U'S'; }));
  EXPECT_TRUE(view.WaitFor([&] { return view.Glyph(1, 80) == U'0'; }));
  EXPECT_TRUE(view.WaitFor([&] { return view.CursorVisible(); }));
  EXPECT_EQ(view.Cursor(), std::make_pair(22, 5));
}

TEST_F(SysopTerminalTest, KeysAsThePcKeyboardGivesThem) {
  auto terminal = Open();
  struct Case {
    std::string typed;
    Typed key;
  };
  // Alt plus a letter arrives as ESC and the letter, and both cases give the same scan code. Some
  // literals are split because a hex escape takes in every hex digit after it: "\x1bc" would be
  // one escape, not ESC and c.
  const Case cases[] = {
      {"a", {'a', false}},
      {"\r", {13, false}},
      {"\x7f", {8, false}},
      {"\x03", {3, false}},              // Ctrl-C is a key, not a signal
      {"\x1bOA", {-scan::Up, false}},    // application cursor mode
      {"\x1b[B", {-scan::Down, false}},  // normal cursor mode
      {"\x1b[D", {-scan::Left, false}},
      {"\x1bOC", {-scan::Right, false}},
      {"\x1bOH", {-scan::Home, false}},
      {"\x1b[F", {-scan::End, false}},
      {"\x1b[3~", {-scan::Delete, false}},
      {"\x1bOP", {-scan::F1, false}},
      {"\x1b[21~", {-0x44, false}},  // F10
      {"\x1bx", {-scan::AltX, true}},
      {"\x1bX", {-scan::AltX, true}},
      {"\x1b"
       "c",
       {-scan::AltC, true}},
      {"\x1br", {-scan::AltR, true}},
      {"\x1bh", {-scan::AltH, true}},
      {"\x1bj", {-scan::AltJ, true}},
      {"\x1b-", {-scan::AltMinus, true}},
      {"\x1b=", {-scan::AltEquals, true}},
      {"\x1b"
       "1",
       {-0x78, true}},
      {"\x1b[1;3A", {-0x98, true}},     // Alt-Up as xterm sends it
      {"\xc3\xa9", {0x82, false}},      // e acute in UTF-8
      {"\xe2\x96\x91", {0xB0, false}},  // light shade
  };
  for (const Case& c : cases) {
    WriteAll(pty.master.Get(), c.typed);
    EXPECT_EQ(NextKey(*terminal), c.key) << "typed " << ::testing::PrintToString(c.typed);
    EXPECT_TRUE(terminal->AltKeyUp());
  }
  // A character CP437 lacks is dropped.
  WriteAll(pty.master.Get(),
           "\xe2\x82\xac"
           "z");
  EXPECT_EQ(NextKey(*terminal), (Typed{'z', false}));
  EXPECT_FALSE(terminal->LocalKeyWaiting());
}

TEST_F(SysopTerminalTest, EscapeAloneIsEscapeAndAKeyAfterAPauseIsItsOwn) {
  auto terminal = Open();
  WriteAll(pty.master.Get(), "\x1b");
  // The x may only be written once the lone ESC has been delivered; sent together they would be
  // Alt-X, as in the table above.
  EXPECT_EQ(NextKey(*terminal), (Typed{27, false}));
  WriteAll(pty.master.Get(), "x");
  EXPECT_EQ(NextKey(*terminal), (Typed{'x', false}));
}

TEST_F(SysopTerminalTest, TheTerminalIsGivenBackForTheShellAndAtTheEnd) {
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
  auto same_modes = [&] {
    termios now{};
    tcgetattr(pty.slave.Get(), &now);
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
           now.c_oflag == before.c_oflag;
  };
  screen.Put(1, 1, 'D', 0x07);
  auto terminal = Open();
  ASSERT_TRUE(view.WaitFor([&] { return view.Glyph(1, 1) == U'D'; }));
  termios during{};
  tcgetattr(pty.slave.Get(), &during);
  // ISIG has to be off for Ctrl-C to arrive as key 3.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  terminal->Suspend();
  EXPECT_TRUE(same_modes());
  EXPECT_TRUE(view.WaitFor([&] { return !view.AltScreen(); }));
  // poll() ignores negative descriptors, so a wait loop leaves the keyboard to the shell
  // meanwhile.
  EXPECT_EQ(terminal->PollDescriptor(), -1);
  WriteAll(pty.slave.Get(), "\x1b[H\x1b[2J$ exit\r\n");  // what a shell leaves behind
  terminal->Refresh();
  // The screen hasn't changed since it was drawn, yet Resume must draw all of it again, since the
  // terminal was in other hands.
  terminal->Resume();
  EXPECT_TRUE(view.WaitFor([&] { return view.AltScreen() && view.Glyph(1, 1) == U'D'; }));
  tcgetattr(pty.slave.Get(), &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

  terminal.reset();
  EXPECT_TRUE(same_modes());
  EXPECT_TRUE(view.WaitFor([&] { return !view.AltScreen() && view.CursorVisible(); }));
}

// The crashing door is forked before this process has a second thread (the view's reader), so
// the child never inherits a lock that another thread held, the allocator's included.
TEST(SysopTerminalCrashTest, ACrashGivesTheTerminalBack) {
  testing::PtyPair pty;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(pty.master.Get(), TIOCSWINSZ, &size), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
  // Holds the child back until its display has been seen; otherwise it could abort before the
  // parent had observed the terminal being taken over.
  testing::Pipe go;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TextScreen screen;
    SysopTerminal::Options options;
    options.input_fd = options.output_fd = pty.slave.Get();
    options.term = "xterm-256color";
    std::string reason;
    auto terminal = SysopTerminal::Open(screen, options, &reason);
    // _exit keeps the child out of the test framework's own exit handling; the parent then sees a
    // normal exit and fails the WIFSIGNALED check.
    if (terminal == nullptr)
      _exit(1);
    char byte;
    [[maybe_unused]] ssize_t ignored = read(go.read_end.Get(), &byte, 1);
    // No destructor runs on abort, so the terminal must be restored on the way through the signal.
    abort();
  }
  testing::VTermView view{pty.master.Get(), 25, 80};
  // The result is only kept here and asserted after waitpid, so that the child is always released
  // and reaped, even when nothing was drawn.
  const bool drawn = view.WaitFor([&] { return view.AltScreen(); });
  WriteAll(go.write_end.Get(), "!");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(drawn);
  // Restoring the terminal mustn't swallow the crash: the process still has to die by a signal.
  EXPECT_TRUE(WIFSIGNALED(status));
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_TRUE(view.WaitFor([&] { return !view.AltScreen() && view.CursorVisible(); }));
}

TEST(SysopTerminalOpenTest, WithoutAUsableTerminalTheDoorRunsHeadless) {
  TextScreen screen;
  testing::Pipe pipe;
  SysopTerminal::Options options;
  options.input_fd = pipe.read_end.Get();
  options.output_fd = pipe.write_end.Get();
  std::string reason;
  EXPECT_EQ(SysopTerminal::Open(screen, options, &reason), nullptr);
  EXPECT_EQ(reason, "not a terminal");

  // A real terminal this time, so Open gets past the first check and fails on the type, which the
  // reason names.
  testing::PtyPair pty;
  options.input_fd = options.output_fd = pty.slave.Get();
  options.term = "no-such-terminal";
  EXPECT_EQ(SysopTerminal::Open(screen, options, &reason), nullptr);
  EXPECT_EQ(reason, "unknown terminal type no-such-terminal");
}

}  // namespace
}  // namespace scribble
