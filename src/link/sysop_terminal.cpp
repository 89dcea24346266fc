/*
 * Draws the door's CP437 text screen on the sysop's terminal through ncurses and turns what the
 * sysop types into PC key codes. Open builds the object and runs Start, which sets the locale,
 * ncurses, key bindings and colour pairs in that order and ends with a full Redraw. Output goes
 * from Refresh or Flush into Draw, which copies the dirty rows and sends the difference. Input
 * goes the other way: each key query calls Pump, which empties ncurses into the queue keys_, and
 * the query then looks at its front. A change of size may be noticed on either path and ends in
 * Redraw, while Suspend stops both until Resume.
 */
#include "link/sysop_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <optional>
#include <string_view>

#include <curses.h>

#include "link/carrier_signals.h"
#include "link/crash_restore.h"
#include "platform/cp437.h"

namespace scribble {
namespace {

// A PC keyboard buffer holds 15 keys; a sysop typing ahead of the door gets a few more.
constexpr size_t kKeyBufferLimit = 64;

// PC colour numbers (blue 1, red 4, brown 6) as curses numbers (red 1, blue 4, yellow 3).
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

// Keys without a character code, and their PC scan codes: plain, and with Alt held.
struct ExtendedKey {
  // The ncurses key code that wget_wch reports together with KEY_CODE_YES.
  int curses;
  // Stored as a positive number and negated when queued, so F1 reaches the door as -0x3B.
  int scan;
  // 0 means the key has no Alt form here; Pump then queues nothing for it.
  int alt_scan;
};
constexpr ExtendedKey kExtendedKeys[] = {
    {KEY_UP, scan::Up, 0x98},       {KEY_DOWN, scan::Down, 0xA0}, {KEY_LEFT, scan::Left, 0x9B},
    {KEY_RIGHT, scan::Right, 0x9D}, {KEY_HOME, scan::Home, 0x97}, {KEY_END, scan::End, 0x9F},
    {KEY_PPAGE, 0x49, 0x99},        {KEY_NPAGE, 0x51, 0xA1},      {KEY_IC, 0x52, 0xA2},
    {KEY_DC, scan::Delete, 0xA3},   {KEY_F(1), 0x3B, 0x68},       {KEY_F(2), 0x3C, 0x69},
    {KEY_F(3), 0x3D, 0x6A},         {KEY_F(4), 0x3E, 0x6B},       {KEY_F(5), 0x3F, 0x6C},
    {KEY_F(6), 0x40, 0x6D},         {KEY_F(7), 0x41, 0x6E},       {KEY_F(8), 0x42, 0x6F},
    {KEY_F(9), 0x43, 0x70},         {KEY_F(10), 0x44, 0x71},      {KEY_F(11), 0x85, 0x8B},
    {KEY_F(12), 0x86, 0x8C},        {KEY_BTAB, 0x0F, 0},          {KEY_B2, 0x4C, 0},
};

// The terminfo names of cursor keys sent with Alt (xterm's ESC [ 1 ; 3 A), with the scan code
// of each under Alt; their ncurses codes are looked up at start.
struct AltCursorKey {
  const char* name;
  int alt_scan;
};
// The order and the count of 10 are tied to alt_key_codes_ in the class: Start fills that array by
// the same index and Pump reads both side by side.
constexpr AltCursorKey kAltCursorKeys[10] = {
    {"kUP3", 0x98},  {"kDN3", 0xA0},  {"kLFT3", 0x9B}, {"kRIT3", 0x9D}, {"kHOM3", 0x97},
    {"kEND3", 0x9F}, {"kPRV3", 0x99}, {"kNXT3", 0xA1}, {"kIC3", 0xA2},  {"kDC3", 0xA3},
};

// Sequences terminals send for these keys whatever their terminfo entry says (normal and
// application cursor mode, the Linux console's function keys, rxvt's Home and End).
struct ExtraSequence {
  const char* bytes;
  int curses;
};
constexpr ExtraSequence kExtraSequences[] = {
    {"\x1b[A", KEY_UP},      {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},
    {"\x1b[D", KEY_LEFT},    {"\x1bOA", KEY_UP},      {"\x1bOB", KEY_DOWN},
    {"\x1bOC", KEY_RIGHT},   {"\x1bOD", KEY_LEFT},    {"\x1b[H", KEY_HOME},
    {"\x1b[F", KEY_END},     {"\x1bOH", KEY_HOME},    {"\x1bOF", KEY_END},
    {"\x1b[1~", KEY_HOME},   {"\x1b[4~", KEY_END},    {"\x1b[7~", KEY_HOME},
    {"\x1b[8~", KEY_END},    {"\x1b[2~", KEY_IC},     {"\x1b[3~", KEY_DC},
    {"\x1b[5~", KEY_PPAGE},  {"\x1b[6~", KEY_NPAGE},  {"\x1bOP", KEY_F(1)},
    {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
    {"\x1b[11~", KEY_F(1)},  {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)},
    {"\x1b[14~", KEY_F(4)},  {"\x1b[15~", KEY_F(5)},  {"\x1b[17~", KEY_F(6)},
    {"\x1b[18~", KEY_F(7)},  {"\x1b[19~", KEY_F(8)},  {"\x1b[20~", KEY_F(9)},
    {"\x1b[21~", KEY_F(10)}, {"\x1b[23~", KEY_F(11)}, {"\x1b[24~", KEY_F(12)},
    {"\x1b[[A", KEY_F(1)},   {"\x1b[[B", KEY_F(2)},   {"\x1b[[C", KEY_F(3)},
    {"\x1b[[D", KEY_F(4)},   {"\x1b[[E", KEY_F(5)},   {"\x1b[Z", KEY_BTAB},
};

// The PC scan code of a character key typed with Alt: the key's own, whichever of its two
// characters was typed (Alt-minus 82h, Alt-equals 83h, Alt-X 2Dh, Alt-1 78h). 0: none.
int AltScanCode(unsigned int character) {
  // Scan codes run on by one along a keyboard row, so a key's code is its row's start plus its
  // position. For X: folded to x, position 2 in the third row, 0x2B + 2 = 0x2D.
  static constexpr std::string_view kRows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static constexpr int kRowStarts[] = {0x10, 0x1E, 0x2B};
  // kShifted and kUnshifted are matched by position, as are the two digit strings below; a
  // character added to one needs its partner at the same place in the other.
  static constexpr std::string_view kShifted = "QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
  static constexpr std::string_view kUnshifted = "qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
  static constexpr std::string_view kDigits = "1234567890-=";
  static constexpr std::string_view kShiftedDigits = "!@#$%^&*()_+";
  // Tested before the cast, which would otherwise cut a wide character down to an unrelated one:
  // U+0141 would pass for A (0x41).
  if (character >= 0x80)
    return 0;
  char c = static_cast<char>(character);
  if (const size_t at = kShifted.find(c); at != std::string_view::npos)
    c = kUnshifted[at];
  if (const size_t at = kShiftedDigits.find(c); at != std::string_view::npos)
    c = kDigits[at];
  // The number row has its own run of Alt codes from 0x78. An underscore becomes a minus above,
  // which stands at position 10 and gives 0x82.
  if (const size_t at = kDigits.find(c); at != std::string_view::npos)
    return 0x78 + static_cast<int>(at);
  for (size_t row = 0; row < std::size(kRows); ++row) {
    if (const size_t at = kRows[row].find(c); at != std::string_view::npos)
      return kRowStarts[row] + static_cast<int>(at);
  }
  switch (c) {
    case 27:
      return 0x01;
    case 8:
    case 127:
      return 0x0E;
    case 9:
      return 0xA5;
    case 13:
    case 10:
      return 0x1C;
    default:
      return 0;
  }
}

// Asks about the locale in force at the moment of the call, so it means something only after
// setlocale.
bool Utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Needs a terminal set up by newterm. A capability that is absent or not a string gives an empty
// result, so callers can join several without checking each.
std::string TerminfoString(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  // NOLINTNEXTLINE(performance-no-int-to-ptr): tigetstr's own mark for "not a string".
  if (value == nullptr || value == reinterpret_cast<char*>(-1))
    return {};
  return value;
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIBBLE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SCRIBBLE_ADDRESS_SANITIZER)
// ncurses keeps one block for the life of the program that no call frees; the leak checker of a
// sanitizer build is told so, here, where every program with a sysop's terminal links it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:new_prescr\n";
}
#endif

std::unique_ptr<SysopTerminal> SysopTerminal::Open(TextScreen& screen, const Options& options,
                                                   std::string* reason) {
  // The constructor is private, so std::make_unique cannot reach it. When Start fails, the
  // destructor clears up whatever part of the setup was done.
  std::unique_ptr<SysopTerminal> terminal(new SysopTerminal(screen, options));
  if (!terminal->Start(reason))
    return nullptr;
  return terminal;
}

SysopTerminal::SysopTerminal(TextScreen& screen, const Options& options)
    : screen_(screen),
      input_fd_(options.input_fd),
      output_fd_(options.output_fd),
      term_(options.term),
      refresh_interval_(options.refresh_interval),
      alt_delay_(options.alt_delay) {}

bool SysopTerminal::Start(std::string* reason) {
  auto fail = [&](std::string why) {
    if (reason != nullptr)
      *reason = std::move(why);
    return false;
  };
  if (!isatty(input_fd_) || !isatty(output_fd_))
    return fail("not a terminal");
  // ncurses puts its own handlers on SIGINT and SIGTERM, which end the program at once with
  // exit code 1, unless the signals are handled already.
  InstallCarrierSignals();
  // The locale has to be settled before newterm, because ncurses takes its character encoding from
  // it.
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale())
    std::setlocale(LC_CTYPE, "C.UTF-8");

  // Read before ncurses changes any mode, so that these are the settings a crash puts back.
  termios saved{};
  const bool have_saved = tcgetattr(output_fd_, &saved) == 0;
  // ncurses works on duplicates, so closing the streams leaves the descriptors given in the
  // options open. The lower bound of 3 keeps the copies off the standard descriptors.
  const int in = fcntl(input_fd_, F_DUPFD_CLOEXEC, 3);
  const int out = fcntl(output_fd_, F_DUPFD_CLOEXEC, 3);
  in_ = in >= 0 ? fdopen(in, "r") : nullptr;
  out_ = out >= 0 ? fdopen(out, "w") : nullptr;
  // A duplicate without a stream is closed here by hand; a stream that did open is left to the
  // destructor.
  if (in_ == nullptr || out_ == nullptr) {
    if (in_ == nullptr && in >= 0)
      close(in);
    if (out_ == nullptr && out >= 0)
      close(out);
    return fail("cannot open the terminal");
  }
  curses_ = newterm(term_.empty() ? nullptr : term_.c_str(), out_, in_);
  if (curses_ == nullptr) {
    const char* type = term_.empty() ? getenv("TERM") : term_.c_str();
    return fail(std::string("unknown terminal type ") + (type != nullptr ? type : "(none)"));
  }
  set_term(curses_);
  // In raw mode Ctrl-C and the like arrive as key codes instead of raising signals.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // Makes wget_wch return ERR at once when nothing is typed, which is how Pump's loop ends without
  // blocking the door.
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  set_escdelay(static_cast<int>(alt_delay_.count()));
  for (const ExtraSequence& sequence : kExtraSequences) {
    // 0 means the sequence is neither bound nor in conflict with a longer one, so bindings from
    // terminfo take precedence over this table.
    if (key_defined(sequence.bytes) == 0)
      define_key(sequence.bytes, sequence.curses);
  }
  for (size_t i = 0; i < std::size(kAltCursorKeys); ++i) {
    const std::string bytes = TerminfoString(kAltCursorKeys[i].name);
    alt_key_codes_[i] = bytes.empty() ? 0 : key_defined(bytes.c_str());
  }

  if (has_colors() && start_color() == OK) {
    // Pairs are numbered 1 + foreground * 8 + background, pair 0 being ncurses' default. Sixteen
    // foregrounds reach 1 + 15 * 8 + 7 = 128 and eight reach 64, hence the two limits.
    bright_colours_ = COLORS >= 16 && COLOR_PAIRS > 128;
    colours_ = COLOR_PAIRS > 64;
    const int foregrounds = bright_colours_ ? 16 : 8;
    for (int foreground = 0; colours_ && foreground < foregrounds; ++foreground) {
      for (int background = 0; background < 8; ++background) {
        // The low three bits are translated and the brightness bit is kept: PC light red 12 is 4
        // plus 8, which gives curses red 1 plus 8 = 9.
        const short curses_foreground =
            static_cast<short>(kPcToCurses[foreground & 7] + (foreground & 8));
        init_pair(static_cast<short>(1 + foreground * 8 + background), curses_foreground,
                  kPcToCurses[background]);
      }
    }
  }

  // What a crash must send to leave the full screen, and the modes to put back.
  const std::string reset = TerminfoString("sgr0") + TerminfoString("cnorm") +
                            TerminfoString("rmkx") + TerminfoString("rmcup");
  if (have_saved)
    crash_ticket_ = CrashRestore::Remember(output_fd_, saved, reset);

  Redraw();
  return true;
}

// The order matters: endwin gives the terminal its modes back, delscreen frees the screen, and
// only then are the streams it wrote through closed. The crash record is kept until the terminal
// is restored.
SysopTerminal::~SysopTerminal() {
  if (curses_ != nullptr) {
    set_term(curses_);
    if (!suspended_)
      endwin();
    delscreen(curses_);
  }
  CrashRestore::Forget(crash_ticket_);
  if (in_ != nullptr)
    fclose(in_);
  if (out_ != nullptr)
    fclose(out_);
}

void SysopTerminal::Refresh() {
  // With an interval of 10 ms, a call 4 ms after the last draw just sets pending_, and Flush draws
  // it later without looking at the interval.
  if (suspended_ || std::chrono::steady_clock::now() - last_draw_ < refresh_interval_) {
    pending_ = true;
    return;
  }
  Draw();
}

void SysopTerminal::Flush() {
  if (pending_ && !suspended_)
    Draw();
}

bool SysopTerminal::CheckSize() {
  winsize size{};
  // A terminal that reports 0 rows or columns does not know its size, so the present one is kept.
  if (ioctl(output_fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return false;
  if (size.ws_row == rows_ && size.ws_col == columns_)
    return false;
  // Changes LINES and COLS but not rows_ and columns_; those are taken over by Redraw, which has
  // to follow when this returns true.
  resize_term(size.ws_row, size.ws_col);
  return true;
}

void SysopTerminal::Redraw() {
  rows_ = LINES;
  columns_ = COLS;
  // Makes ncurses repaint the whole terminal at the next update instead of trusting its picture of
  // what is there.
  clearok(curscr, TRUE);
  screen_.MarkAllDirty();
  // Screen rows count from 1, so 0 matches no cursor position.
  drawn_cursor_row_ = 0;
  Draw();
}

void SysopTerminal::Draw() {
  set_term(curses_);
  // Redraw calls back into Draw, but records the new size first, so the nested check finds nothing
  // changed.
  if (CheckSize())
    return Redraw();
  pending_ = false;
  last_draw_ = std::chrono::steady_clock::now();
  const uint32_t dirty = screen_.DirtyRows();
  const int rows = std::min(TextScreen::kRows, rows_);
  const int columns = std::min(TextScreen::kColumns, columns_);
  const int cursor_row = screen_.CursorRow();
  const int cursor_column = screen_.CursorColumn();
  if (dirty == 0 && cursor_row == drawn_cursor_row_ && cursor_column == drawn_cursor_column_)
    return;

  cchar_t cells[TextScreen::kColumns];
  for (int row = 1; row <= rows; ++row) {
    // Bit 0 stands for row 1.
    if ((dirty & (1u << (row - 1))) == 0)
      continue;
    for (int column = 1; column <= columns; ++column) {
      const uint8_t attribute = screen_.AttributeAt(row, column);
      // Attribute 0x1E is foreground 14 on background 1. With bright colours that is pair 1 + 14 *
      // 8 + 1 = 114; without them the foreground is cut to 6, the pair is 50 and bold stands in
      // for the brightness.
      const int foreground = attribute & (bright_colours_ ? 0x0F : 0x07);
      const int background = (attribute >> 4) & 0x07;
      attr_t attrs = A_NORMAL;
      if ((attribute & 0x08) != 0 && !bright_colours_)
        attrs |= A_BOLD;
      if ((attribute & 0x80) != 0)
        attrs |= A_BLINK;
      short pair = 0;
      // Without colour pairs, any background but black is shown as reverse video.
      if (colours_)
        pair = static_cast<short>(1 + foreground * 8 + background);
      else if (background != 0)
        attrs |= A_REVERSE;
      const wchar_t glyph[2] = {static_cast<wchar_t>(kCp437ToUnicode[screen_.CharAt(row, column)]),
                                L'\0'};
      setcchar(&cells[column - 1], glyph, attrs, pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row - 1, 0, cells, columns);
  }
  // Rows that did not fit lose their mark as well; they are not forgotten, since a larger terminal
  // leads to Redraw, which marks all rows again.
  screen_.ClearDirty();

  // A cursor outside the visible part is hidden rather than shown at a wrong place.
  const bool cursor_fits = cursor_row <= rows && cursor_column <= columns;
  if (cursor_fits != cursor_shown_) {
    curs_set(cursor_fits ? 1 : 0);
    cursor_shown_ = cursor_fits;
  }
  if (cursor_fits)
    wmove(stdscr, cursor_row - 1, cursor_column - 1);
  drawn_cursor_row_ = cursor_row;
  drawn_cursor_column_ = cursor_column;
  wnoutrefresh(stdscr);
  doupdate();
}

void SysopTerminal::Push(int code, bool alt) {
  // When the queue is full the new key is dropped and the older ones stay.
  if (keys_.size() < kKeyBufferLimit)
    keys_.push_back({code, alt});
}

void SysopTerminal::TakeKey(int result, unsigned int key) {
  if (result == KEY_CODE_YES) {
    // Only noted here; Pump redraws once after it has read all waiting input.
    if (key == KEY_RESIZE) {
      resized_ = true;
      return;
    }
    if (key == KEY_BACKSPACE)
      return Push(8, false);
    if (key == KEY_ENTER)
      return Push(13, false);
    for (const ExtendedKey& extended : kExtendedKeys) {
      if (extended.curses == static_cast<int>(key))
        return Push(-extended.scan, false);
    }
    return;
  }
  if (key == '\r' || key == '\n')
    return Push(13, false);
  if (key == 127 || key == 8)
    return Push(8, false);
  if (key == 0)
    return Push(-0x03, false);  // Ctrl-@ has no character code on the PC
  if (key < 0x80)
    return Push(static_cast<int>(key), false);
  // Codes of 128 and up are queued as positive CP437 bytes: é (U+00E9) becomes 130.
  if (const std::optional<uint8_t> cp437 = UnicodeToCp437(static_cast<char32_t>(key)))
    Push(*cp437, false);
}

void SysopTerminal::Pump() {
  if (suspended_ || curses_ == nullptr)
    return;
  set_term(curses_);
  // Catches a change of size for which ncurses delivers no KEY_RESIZE.
  resized_ = CheckSize();
  for (;;) {
    wint_t key = 0;
    const int result = wget_wch(stdscr, &key);
    if (result == ERR)
      break;
    if (result == OK && key == 27) {
      // ncurses has waited the Alt delay for the rest of a key sequence already, so a key
      // typed with Alt is waiting right behind the ESC; a lone ESC has nothing behind it.
      wint_t next = 0;
      const int next_result = wget_wch(stdscr, &next);
      if (next_result == ERR) {
        Push(27, false);
        break;
      }
      int alt_scan = 0;
      // A function or cursor key behind ESC takes its Alt code from the table: ESC then F1 gives
      // -0x68.
      if (next_result == KEY_CODE_YES) {
        for (const ExtendedKey& extended : kExtendedKeys) {
          if (extended.curses == static_cast<int>(next))
            alt_scan = extended.alt_scan;
        }
        if (next == KEY_BACKSPACE)
          alt_scan = 0x0E;
      } else {
        alt_scan = AltScanCode(next);
      }
      // A pair without an Alt code is dropped whole, ESC included. Space has no scan code in the
      // tables, so it keeps its character code and carries just the Alt mark.
      if (alt_scan != 0)
        Push(-alt_scan, true);
      else if (next == ' ')
        Push(' ', true);
      continue;
    }
    if (result == KEY_CODE_YES) {
      bool alt_cursor = false;
      // Terminals that send Alt with a cursor key as one sequence deliver one code, with no ESC
      // read first. These codes are not in kExtendedKeys, so TakeKey would drop them.
      for (size_t i = 0; i < std::size(kAltCursorKeys); ++i) {
        if (alt_key_codes_[i] != 0 && alt_key_codes_[i] == static_cast<int>(key)) {
          Push(-kAltCursorKeys[i].alt_scan, true);
          alt_cursor = true;
        }
      }
      if (alt_cursor)
        continue;
    }
    TakeKey(result, key);
  }
  if (resized_) {
    resized_ = false;
    Redraw();
  }
}

int SysopTerminal::ReadLocalKey() {
  Pump();
  // 0 stands for no key; Ctrl-@ cannot be mistaken for it, as it is queued as -0x03.
  if (keys_.empty())
    return 0;
  const int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

bool SysopTerminal::LocalKeyWaiting() {
  Pump();
  return !keys_.empty();
}

// A terminal does not report Alt by itself, so the answer comes from the next unread key. Ask
// before ReadLocalKey, which removes that key and its mark.
bool SysopTerminal::AltKeyUp() {
  Pump();
  return keys_.empty() || !keys_.front().alt;
}

// Until Resume, Refresh only notes that a draw is due and Pump leaves the input to the shell; keys
// queued earlier can still be read.
void SysopTerminal::Suspend() {
  if (suspended_)
    return;
  set_term(curses_);
  endwin();
  suspended_ = true;
}

void SysopTerminal::Resume() {
  if (!suspended_)
    return;
  suspended_ = false;
  set_term(curses_);
  reset_prog_mode();
  // The result is not needed because Redraw follows in any case, but the call must come first so
  // that Redraw picks up a size changed during the shell.
  CheckSize();
  Redraw();
}

}  // namespace scribble
