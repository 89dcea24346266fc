/*
 * Runs programs in the windows of a private tmux server, so that tests can check the screen a
 * terminal emulator draws from their output. Each action is a separate tmux command sent through
 * Run, and Start has to come first because it creates the session that the other calls address by
 * window name. Screens come back from capture-pane, either as plain rows or with colour sequences
 * that ParseRow turns into cells. Waiting means asking again every 50 ms until a deadline.
 */
#include "support/tmux.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace scribble::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Searches PATH itself because RunProgram uses execv, which does not; empty when no directory
// holds an executable tmux.
std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}

// The colour of an SGR colour parameter as a PC colour number (tmux writes the 16 colours as
// 30-37, 90-97 or 38;5;N).
int PcColour(int ansi) {
  // ANSI has red in bit 0 and blue in bit 2, the PC the other way round; bit 3, brightness, is
  // kept. Bright red 9 becomes 8 | 4 = 12.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (ansi & 8) | kAnsiToPc[ansi & 7];
}

// The attributes `capture-pane -e` has set so far: they carry from one row to the next.
struct Pen {
  // -1 is the terminal's default colour, turned into 7 or 0 only when a cell is made.
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool reverse = false;
};

// Reads one row of `capture-pane -e` into cells.
TerminalRow ParseRow(std::string_view line, size_t width, Pen& pen) {
  TerminalRow row;
  int& foreground = pen.foreground;
  int& background = pen.background;
  bool& bold = pen.bold;
  bool& reverse = pen.reverse;
  // No step in the loop header: each branch moves i past the bytes it used, a whole escape
  // sequence or a whole UTF-8 character.
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // Only sequences ending in m change the pen; the others are skipped, and one without a final
      // letter ends the row.
      const size_t end = line.find_first_of("ABCDEFGHJKmsu", i + 2);
      if (end == std::string_view::npos)
        break;
      if (line[end] == 'm') {
        std::vector<int> params;
        std::stringstream stream(std::string(line.substr(i + 2, end - i - 2)));
        std::string param;
        while (std::getline(stream, param, ';'))
          params.push_back(param.empty() ? 0 : std::atoi(param.c_str()));
        // A sequence with no parameters means a reset, the same as 0.
        if (params.empty())
          params.push_back(0);
        // Codes apply from left to right: 0;1;31 resets, turns bold on, then sets foreground 1.
        for (size_t p = 0; p < params.size(); ++p) {
          const int code = params[p];
          if (code == 0) {
            foreground = background = -1;
            bold = reverse = false;
          } else if (code == 1) {
            bold = true;
          } else if (code == 22) {
            bold = false;
          } else if (code == 7) {
            reverse = true;
          } else if (code == 27) {
            reverse = false;
          } else if (code >= 30 && code <= 37) {
            foreground = code - 30;
          } else if (code >= 90 && code <= 97) {
            foreground = code - 90 + 8;
          } else if (code == 39) {
            foreground = -1;
          } else if (code >= 40 && code <= 47) {
            background = code - 40;
          } else if (code >= 100 && code <= 107) {
            background = code - 100 + 8;
          } else if (code == 49) {
            background = -1;
          } else if ((code == 38 || code == 48) && p + 2 < params.size() && params[p + 1] == 5) {
            (code == 38 ? foreground : background) = params[p + 2];
            // Steps over the 5 and the colour number, which would otherwise be read as codes: the
            // 1 in 38;5;1 would turn bold on.
            p += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    // The lead byte tells how many bytes the character has, so a box-drawing character of three
    // bytes fills one cell.
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    TerminalCell cell;
    cell.glyph = std::string(line.substr(i, length));
    int shown_foreground = foreground < 0 ? 7 : foreground;
    // Bold shows as the bright colour, and this comes before the swap: bold red is 1 + 8 = 9, PC
    // colour 12. Reversed, that 9 becomes the background, where the mask below drops the
    // brightness and leaves PC colour 4.
    if (bold && shown_foreground < 8)
      shown_foreground += 8;
    int shown_background = background < 0 ? 0 : background;
    if (reverse)
      std::swap(shown_foreground, shown_background);
    cell.foreground = PcColour(shown_foreground & 15);
    cell.background = PcColour(shown_background & 7);
    // A blank shows no foreground.
    if (cell.glyph == " ")
      cell.foreground = 7;
    row.push_back(cell);
    i += length;
  }
  // Short rows are filled up with default cells and longer ones cut, so a row has exactly width
  // cells.
  row.resize(width);
  return row;
}

}  // namespace

bool TmuxServer::Available() {
  return !FindTmux().empty();
}

TmuxServer::TmuxServer() : socket_(dir_.File("tmux.socket")) {
  // remain-on-exit keeps a window after its program ends, so that its last screen and exit status
  // can still be read.
  dir_.Write("tmux.conf",
             "set -g status off\n"
             "set -g default-terminal tmux-256color\n"
             "set -g remain-on-exit on\n"
             "set -g history-limit 0\n"
             "set -g default-size 80x25\n");
}

TmuxServer::~TmuxServer() {
  // The members still exist here, so the socket is in place for this last command.
  if (started_)
    Run({"kill-server"});
}

// The socket and configuration options must precede the tmux command. Without tmux the path is
// empty and the result has exit code 127.
ProcessResult TmuxServer::Run(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-S", socket_, "-f", dir_.File("tmux.conf")};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(FindTmux(), all);
}

void TmuxServer::Start(const std::string& name, const std::string& command, int rows, int columns) {
  const std::string size_x = std::to_string(columns);
  const std::string size_y = std::to_string(rows);
  ProcessResult result;
  // The first window creates the session and starts the server. started_ is set only on success,
  // so after a failure the next call tries to create the session again.
  if (!started_) {
    result =
        Run({"new-session", "-d", "-s", "tests", "-n", name, "-x", size_x, "-y", size_y, command});
    started_ = result.exit_code == 0;
  } else {
    result = Run({"new-window", "-d", "-n", name, command});
  }
  if (result.exit_code != 0)
    throw std::runtime_error("tmux: " + result.err);
  // new-window takes no size, so the size is set here for both cases; manual keeps tmux from
  // changing it by itself.
  Run({"set-window-option", "-t", "tests:" + name, "window-size", "manual"});
  Run({"resize-window", "-t", "tests:" + name, "-x", size_x, "-y", size_y});
}

void TmuxServer::Keys(const std::string& name, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "tests:" + name};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void TmuxServer::Type(const std::string& name, const std::string& text) {
  // With -l the text is typed literally: "Enter" is five letters here, but a key press in Keys.
  Run({"send-keys", "-t", "tests:" + name, "-l", text});
}

std::vector<std::string> TmuxServer::Rows(const std::string& name) {
  return Lines(Run({"capture-pane", "-p", "-t", "tests:" + name}).out);
}

// -N keeps trailing blanks, whose background colour counts. Rows come out 80 cells wide whatever
// size the window has.
std::vector<TerminalRow> TmuxServer::Cells(const std::string& name) {
  std::vector<TerminalRow> rows;
  // One pen serves all rows, since tmux does not repeat attributes that carry over a line end.
  Pen pen;
  for (const std::string& line :
       Lines(Run({"capture-pane", "-p", "-e", "-N", "-t", "tests:" + name}).out))
    rows.push_back(ParseRow(line, 80, pen));
  return rows;
}

std::string TmuxServer::Screen(const std::string& name) {
  std::string text;
  for (const std::string& row : Rows(name))
    text += "|" + row + "\n";
  return text;
}

bool TmuxServer::WaitUntil(const std::string& name,
                           const std::function<bool(const std::vector<std::string>&)>& ready,
                           std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so ready runs at least once even with a timeout of zero.
    if (ready(Rows(name)))
      return true;
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The text has to stand within one row; text wrapped onto the next is not found.
bool TmuxServer::WaitFor(const std::string& name, std::string_view text,
                         std::chrono::milliseconds timeout) {
  return WaitUntil(
      name,
      [text](const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
          if (row.find(text) != std::string::npos)
            return true;
        }
        return false;
      },
      timeout);
}

// Gives 0 when tmux prints no number, as for an unknown window.
pid_t TmuxServer::Pid(const std::string& name) {
  return static_cast<pid_t>(
      std::atoi(Run({"display-message", "-p", "-t", "tests:" + name, "#{pane_pid}"}).out.c_str()));
}

bool TmuxServer::Ended(const std::string& name, int* exit_status) {
  const std::string state =
      Run({"display-message", "-p", "-t", "tests:" + name, "#{pane_dead} #{pane_dead_status}"}).out;
  if (!state.starts_with("1"))
    return false;
  // The state reads like "1 3": the flag, a space, then the exit status from offset 2, here 3.
  // While the program runs, exit_status is left alone.
  if (exit_status != nullptr)
    *exit_status = std::atoi(state.c_str() + 2);
  return true;
}

bool TmuxServer::WaitForEnd(const std::string& name, int* exit_status,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Ended(name, exit_status)) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace scribble::testing
