// A soak of the real door: many scripted calls, eight at a time, over pipes, sockets and
// telnet sockets, into one door directory with three walls. Each caller types random keys on
// every screen (menus, long lines, control bytes, ESC sequences, telnet commands) and hangs
// up at random moments, but never between choosing Yes and seeing "Done": so every line is
// either confirmed or never written. At the end each wall holds exactly the lines confirmed
// on it, whole and each in its own slot, and every door has ended with exit code 0.
//
// 1,000 calls (scripts/soak runs them; CTest, in scripts/test, runs 40). SCRIBBLE_SOAK_CALLS
// and SCRIBBLE_SOAK_SEED change the number of calls and the seed; SCRIBBLE_SOAK_FIRST starts
// the numbering elsewhere. A call is the same for the same seed
// and number, whatever the others do, so one that failed can be run again on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::CallerWire;
using testing::CallerWriterField;
using testing::DoorProcess;
using testing::DoorStart;
using testing::kLineNotSaved;
using testing::kMainMenuShown;
using testing::TelnetEscaped;
using testing::TempDir;
using testing::WallFileIsWhole;
using testing::WithoutTelnetCommands;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultCalls = 1000;
constexpr unsigned kDefaultSeed = 20240601;
constexpr int kCallsAtOnce = 8;

struct Wall {
  std::string_view title;
  std::string_view file;
};
constexpr Wall kWalls[] = {
    {"Main Graffiti Wall", "MAIN.WAL"},
    {"Second Wall", "SECOND.WAL"},
    {"Third Wall", "THIRD.WAL"},
};
constexpr int kWallCount = 3;
constexpr size_t kLineWidth = WallEntryRecord::kEntryTextWidth;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// What the line editor makes of the bytes typed before Enter, as the door's editor does it:
// text bytes added up to the width, BS and DEL take one back, ESC followed by anything but
// "[" or "O" clears the line (and the byte after it counts again), and a cursor-key sequence
// (ESC "[" or ESC "O", parameter bytes, a final byte, at most 32 bytes after the introducer;
// ESC "[" "[" and one more byte) changes nothing.
std::string EditedLine(std::string_view typed) {
  std::string text;
  for (size_t i = 0; i < typed.size(); ++i) {
    const auto byte = static_cast<uint8_t>(typed[i]);
    if (byte == 0x1B) {
      if (i + 1 >= typed.size() || (typed[i + 1] != '[' && typed[i + 1] != 'O')) {
        text.clear();
        continue;
      }
      const bool control = typed[i + 1] == '[';
      size_t at = i + 2;
      for (int taken = 0; taken < 32 && at < typed.size(); ++taken) {
        const auto next = static_cast<uint8_t>(typed[at++]);
        if (control && taken == 0 && next == '[') {
          ++at;
          break;
        }
        if (next < 0x20 || next > 0x3F)
          break;
      }
      i = at - 1;
    } else if (byte == 0x08 || byte == 0x7F) {
      if (!text.empty())
        text.pop_back();
    } else if (byte >= 0x20 && text.size() < kLineWidth) {
      text.push_back(static_cast<char>(byte));
    }
  }
  return text;
}

// Bytes for a failure message: control and upper-half bytes as \xNN.
std::string Visible(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto code = static_cast<uint8_t>(byte);
    if (code >= 0x20 && code < 0x7F && byte != '\\') {
      text.push_back(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      text += escaped;
    }
  }
  return text;
}

// Which keys a screen acts on, so that noise for it holds none of them.
// The pause of a listing is a choice bar that Q, O, N and ESC also answer.
enum class Screen { MainMenu, WallList, Editor, ChoiceBar, Pause };

// The random keys of one call.
class Keys {
 public:
  Keys(std::mt19937& random, bool telnet) : random_(random), telnet_(telnet) {}

  int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    return std::data(choices)[Number(0, static_cast<int>(choices.size()) - 1)];
  }

  // Keys that the screen takes without leaving it: bytes it ignores, cursor keys and other
  // whole ESC sequences, ESC and a byte, and, in the editor, text, long lines and rubouts.
  std::string Noise(Screen screen, int most_tokens) {
    std::string keys;
    const int tokens = Number(0, most_tokens);
    for (int t = 0; t < tokens; ++t) {
      switch (Number(0, 9)) {
        case 0:
        case 1:
          keys += SafeByte(screen);
          break;
        case 2:
          keys += Control();
          break;
        case 3:
          keys += static_cast<char>(Number(0x80, 0xFF));
          break;
        case 4:
        case 5:
          keys += Sequence();
          break;
        case 6:
          // At a pause a lone ESC ends the listing.
          if (screen != Screen::Pause)
            keys += '\x1B';
          keys += SafeByte(screen);
          break;
        case 7:
          // A sequence too long to be a key: the door reads 32 bytes of it and takes the rest
          // as keys.
          keys += "\x1B[" + std::string(40, '5') + "A";
          break;
        default:
          if (screen == Screen::Editor) {
            const int length = Number(1, 100);
            for (int i = 0; i < length; ++i)
              keys += static_cast<char>(Number(0x20, 0x7E));
          } else {
            keys += SafeByte(screen);
          }
          break;
      }
    }
    return keys;
  }

  // The bytes on the wire for keys the caller types: telnet doubles 255 and may carry
  // commands of its own between the keys.
  std::string Wire(std::string_view keys) {
    if (!telnet_)
      return std::string(keys);
    std::string wire;
    if (Chance(0.3))
      wire += TelnetCommand();
    wire += TelnetEscaped(keys);
    if (Chance(0.2))
      wire += TelnetCommand();
    return wire;
  }

  std::string Enter() { return "\r"; }
  std::string Home() { return Pick<std::string>({"\x1B[H", "\x1B[1~", "\x1B[7~", "\x1BOH", "7"}); }
  std::string End() {
    return Pick<std::string>({"\x1B[F", "\x1B[K", "\x1B[4~", "\x1B[8~", "\x1BOF", "1"});
  }
  // The keypad's 2 too, except on the wall list, where digits pick walls.
  std::string Down(Screen screen) {
    if (screen == Screen::WallList)
      return Pick<std::string>({"\x1B[B", "\x1BOB", "\x1B[1;2B"});
    return Pick<std::string>({"\x1B[B", "\x1BOB", "\x1B[1;2B", "2"});
  }

 private:
  // A byte the screen ignores: never Enter or ESC, nor a letter or digit that picks an item.
  char SafeByte(Screen screen) {
    for (;;) {
      const char byte = static_cast<char>(Number(0x20, 0x7E));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
      if (byte == '[' || byte == 'O')
        continue;
      if (screen == Screen::MainMenu &&
          (upper == 'R' || upper == 'W' || upper == 'G' || upper == 'Q'))
        continue;
      if (screen == Screen::WallList && byte >= '1' && byte <= '9')
        continue;
      if (screen == Screen::Pause && (upper == 'Q' || upper == 'O' || upper == 'N'))
        continue;
      return byte;
    }
  }

  char Control() {
    for (;;) {
      const int byte = Pick<int>({0, 1, 3, 7, 8, 9, 10, 12, 21, 24, 26, 31, 0x7F});
      if (byte != '\r' && byte != 0x1B)
        return static_cast<char>(byte);
    }
  }

  std::string Sequence() {
    return Pick<std::string>({"\x1B[A", "\x1B[B", "\x1B[C", "\x1B[D", "\x1BOA", "\x1BOD",
                              "\x1B[1;5C", "\x1B[3~", "\x1B[2~", "\x1B[15~", "\x1B[[A", "\x1BOP",
                              "\x1B[?25h", "\x1B[200~", "\x1B[5;3H"});
  }

  std::string TelnetCommand() {
    using namespace std::string_literals;
    return Pick<std::string>({"\xFF\xF1"s, "\xFF\xFD\x01"s, "\xFF\xFE\x01"s, "\xFF\xFB\x03"s,
                              "\xFF\xFC\x00"s, "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"s,
                              "\xFF\xFD\x63"s, "\xFF\xFB\x18"s});
  }

  std::mt19937& random_;
  bool telnet_;
};

// One line a caller saw "Done" for.
struct Confirmed {
  int wall;
  std::string text;
};

struct CallFigures {
  int writes_confirmed = 0;
  int writes_aborted = 0;
  int reads = 0;
  int pauses = 0;
  int stopped_readings = 0;  // ended at a pause with Q or ESC
  int wall_changes = 0;
  int quits = 0;
  int hangups = 0;
};

struct CallResult {
  std::vector<Confirmed> confirmed;
  CallFigures figures;
  std::string failure;  // empty when the call went as it should
};

// One scripted call from the door's start to its end.
class ScriptedCall {
 public:
  ScriptedCall(int number, unsigned seed, const std::string& directory,
               const std::string& error_file)
      : number_(number),
        random_(seed),
        wire_(static_cast<CallerWire>(number % 3 == 0 ? 0 : 1)),
        telnet_(number % 3 == 2),
        keys_(random_, telnet_) {
    start_.directory = directory;
    start_.wire = wire_;
    if (telnet_)
      start_.args.push_back("--telnet");
    if (wire_ == CallerWire::Pipes && keys_.Chance(0.5))
      start_.args.push_back("--stdio");
    start_.args.push_back("DORINFO1.DEF");
    start_.error_file = error_file;
  }

  CallResult Run() {
    DoorProcess door(start_);
    caller_ = door.caller.get();
    Talk();
    const int exit_code = door.Wait();
    if (exit_code != 0 && result_.failure.empty()) {
      result_.failure = "the door ended with " + std::to_string(exit_code) + " (signal " +
                        std::to_string(door.EndSignal()) + ")";
    }
    return result_;
  }

  std::string Describe() const {
    std::string line = telnet_ ? "telnet socket" : wire_ == CallerWire::Socket ? "socket" : "pipes";
    return "call " + std::to_string(number_) + " on " + line;
  }

 private:
  void Fail(const std::string& why) {
    if (result_.failure.empty()) {
      const std::string& seen = caller_->Received();
      const size_t from = seen.size() > 300 ? seen.size() - 300 : 0;
      const size_t typed_from = sent_.size() > 200 ? sent_.size() - 200 : 0;
      result_.failure = why + "; last bytes from the door: \"" + Visible(seen.substr(from)) +
                        "\"; last keys sent: \"" + Visible(sent_.substr(typed_from)) + "\"";
    }
    caller_->Hangup();
  }

  void Send(std::string_view keys) { Send(keys, keys_); }
  void Send(std::string_view keys, Keys& with) {
    const std::string wire = with.Wire(keys);
    sent_ += wire;
    caller_->Send(wire);
  }

  // Sends part of `keys` (maybe none) and hangs up, one way or the other.
  void HangUpPartWay(std::string_view keys) {
    if (!keys.empty())
      Send(keys.substr(0, static_cast<size_t>(keys_.Number(0, static_cast<int>(keys.size())))));
    ++result_.figures.hangups;
    if (keys_.Chance(0.5)) {
      caller_->StopSending();
    } else {
      caller_->Hangup();
    }
  }

  // The caller's whole visit: a few flows from the main menu, then quitting or hanging up.
  void Talk() {
    if (!caller_->WaitFor(kMainMenuShown))
      return Fail("no main menu");
    const int flows = keys_.Number(1, 6);
    for (int flow = 0; flow < flows; ++flow) {
      if (keys_.Chance(0.08))
        return HangUpPartWay(keys_.Noise(Screen::MainMenu, 6));
      bool went_on = false;
      // Each line written holds the call for a second after "Done", so fewer of those.
      switch (keys_.Number(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
          went_on = ReadWall();
          break;
        case 4:
        case 5:
        case 6:
          went_on = WriteWall();
          break;
        default:
          went_on = ChooseWall();
          break;
      }
      if (!went_on)
        return;
    }
    ++result_.figures.quits;
    Send(MainMenuChoice(4));
    if (!caller_->WaitFor("RETURNING TO BBS"))
      return Fail("no goodbye");
  }

  // Noise, then item `item` of the main menu by its letter, or by Home, Down and Enter.
  std::string MainMenuChoice(int item) {
    std::string keys = keys_.Noise(Screen::MainMenu, 5);
    if (keys_.Chance(0.7)) {
      const char letter = "RWGQ"[item - 1];
      keys += keys_.Chance(0.5) ? letter : static_cast<char>(std::tolower(letter));
    } else {
      keys += keys_.Home();
      for (int i = 1; i < item; ++i)
        keys += keys_.Down(Screen::MainMenu);
      keys += keys_.Enter();
    }
    return keys;
  }

  // Each flow returns false when the call is over (hung up, or failed).
  bool ReadWall() {
    ++result_.figures.reads;
    const std::string choice = MainMenuChoice(1);
    if (keys_.Chance(0.05)) {
      // Gone while the listing is on its way.
      Send(choice);
      HangUpPartWay("");
      return false;
    }
    Send(choice);
    // How long the listing is depends on the other calls: the keys for its pauses come from a
    // generator of their own, so that the rest of this call stays the same whatever they do.
    const int hang_up_at_pause = keys_.Chance(0.25) ? keys_.Number(1, 10) : 0;
    std::mt19937 pause_random(random_());
    Keys pause_keys(pause_random, telnet_);
    for (int pause = 1;; ++pause) {
      const int next = caller_->WaitForAny({"To continue, Press ", kMainMenuShown});
      if (next < 0) {
        Fail("the listing stopped");
        return false;
      }
      if (next == 1)
        return true;
      ++result_.figures.pauses;
      // Now and then the caller stops the listing there, and is back at the menu at once.
      const bool stop = pause_keys.Chance(0.1);
      const std::string keys =
          pause_keys.Noise(Screen::Pause, 3) +
          (stop ? pause_keys.Pick<std::string>({"q", "Q", "\x1B"}) : pause_keys.Enter());
      if (pause == hang_up_at_pause) {
        HangUpPartWay(keys);
        return false;
      }
      Send(keys, pause_keys);
      if (stop) {
        ++result_.figures.stopped_readings;
        if (caller_->WaitForAny({kMainMenuShown}) < 0) {
          Fail("a listing stopped at a pause did not go back to the menu");
          return false;
        }
        return true;
      }
    }
  }

  bool WriteWall() {
    Send(MainMenuChoice(2));
    if (!caller_->WaitFor("What'ch you gona say?")) {
      Fail("no line editor");
      return false;
    }
    // Anything, then room made for the call's own mark at the end, so every line is unique.
    std::string typed = keys_.Noise(Screen::Editor, 8);
    const std::string mark =
        "#" + std::to_string(number_) + "." +
        std::to_string(result_.figures.writes_confirmed + result_.figures.writes_aborted);
    const std::string before = EditedLine(typed);
    for (size_t i = before.size(); i + mark.size() > kLineWidth; --i)
      typed += keys_.Chance(0.5) ? '\x08' : '\x7F';
    typed += mark;
    const std::string line = EditedLine(typed);
    if (keys_.Chance(0.05)) {
      HangUpPartWay(typed);
      return false;
    }
    Send(typed + keys_.Enter());
    const size_t from = caller_->Mark();
    if (!caller_->WaitFor("IS THIS WHAT YOU WANT?") || !caller_->WaitFor("Abort")) {
      Fail("no question after the line");
      return false;
    }
    // The door shows the line it is about to write: the one the keys make.
    std::string preview = caller_->Received().substr(from, caller_->Mark() - from);
    if (telnet_)
      preview = WithoutTelnetCommands(preview);
    const std::string shown = WallEntryRecord("", line).EntryText() + "\r\n";
    if (preview.find(shown) == std::string::npos) {
      Fail("the question shows another line than \"" + line + "\"");
      return false;
    }

    const bool yes = keys_.Chance(0.75);
    const std::string answer =
        keys_.Noise(Screen::ChoiceBar, 4) + (yes ? keys_.Home() : keys_.End()) + keys_.Enter();
    if (keys_.Chance(0.05)) {
      // Gone before the answer is complete: Enter is its last key, so nothing is chosen.
      HangUpPartWay(answer.substr(0, answer.size() - 1));
      return false;
    }
    Send(answer);
    if (!yes) {
      ++result_.figures.writes_aborted;
      return WaitForMenu();
    }
    // Between Yes and "Done" the caller stays on the line.
    const int outcome = caller_->WaitForAny({"Done", kLineNotSaved});
    if (outcome != 0) {
      Fail(outcome == 1 ? "the line was not saved" : "no Done");
      return false;
    }
    ++result_.figures.writes_confirmed;
    result_.confirmed.push_back({wall_, line});
    if (keys_.Chance(0.05)) {
      HangUpPartWay("");
      return false;
    }
    return WaitForMenu();
  }

  bool ChooseWall() {
    Send(MainMenuChoice(3));
    if (!caller_->WaitFor("Walls:") || !caller_->WaitFor(kWalls[kWallCount - 1].title)) {
      Fail("no wall list");
      return false;
    }
    const int chosen = keys_.Number(0, kWallCount - 1);
    std::string keys = keys_.Noise(Screen::WallList, 5);
    if (keys_.Chance(0.6)) {
      keys += static_cast<char>('1' + chosen);
    } else {
      keys += keys_.Home();
      for (int i = 0; i < chosen; ++i)
        keys += keys_.Down(Screen::WallList);
      keys += keys_.Enter();
    }
    if (keys_.Chance(0.05)) {
      HangUpPartWay(keys.substr(0, keys.size() - 1));
      return false;
    }
    Send(keys);
    ++result_.figures.wall_changes;
    wall_ = chosen;
    if (!caller_->WaitFor("Your wall is:   " + std::string(kWalls[chosen].title))) {
      Fail("not on the wall chosen");
      return false;
    }
    return WaitForMenu();
  }

  bool WaitForMenu() {
    if (!caller_->WaitFor(kMainMenuShown)) {
      Fail("no main menu again");
      return false;
    }
    return true;
  }

  const int number_;
  std::mt19937 random_;
  const CallerWire wire_;
  const bool telnet_;
  Keys keys_;
  DoorStart start_;
  Caller* caller_ = nullptr;
  std::string sent_;
  int wall_ = 0;
  CallResult result_;
};

std::string WallDirectory() {
  std::vector<WallDirectoryRecord> walls;
  for (const Wall& wall : kWalls)
    walls.emplace_back(wall.title, wall.file);
  return testing::WallDirectoryBytes(walls);
}

TEST(SoakTest, ManyCallsAtOnceLeaveEachWallWithExactlyItsConfirmedLines) {
  const int calls = EnvironmentNumber("SCRIBBLE_SOAK_CALLS", kDefaultCalls);
  const int first = EnvironmentNumber("SCRIBBLE_SOAK_FIRST", 0);
  const auto seed = static_cast<unsigned>(EnvironmentNumber("SCRIBBLE_SOAK_SEED", kDefaultSeed));
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("WALLS.DAT", WallDirectory());

  std::mutex mutex;
  std::vector<Confirmed> confirmed;
  CallFigures total;
  std::vector<std::string> failures;
  std::atomic<int> next_call{first};
  int calls_done = 0;
  // A long soak says how far it has come, ten times over.
  const int progress_step = std::max(calls / 10, 100);
  const auto start = Clock::now();
  std::vector<std::thread> lines;
  lines.reserve(kCallsAtOnce);
  for (int line = 0; line < kCallsAtOnce; ++line) {
    lines.emplace_back([&, line] {
      const std::string errors = dir.File("errors-" + std::to_string(line) + ".txt");
      for (int number = next_call++; number < first + calls; number = next_call++) {
        ScriptedCall call(number, seed + static_cast<unsigned>(number), dir.Path(), errors);
        CallResult result = call.Run();
        std::lock_guard lock(mutex);
        confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
        const CallFigures& f = result.figures;
        total.writes_confirmed += f.writes_confirmed;
        total.writes_aborted += f.writes_aborted;
        total.reads += f.reads;
        total.pauses += f.pauses;
        total.stopped_readings += f.stopped_readings;
        total.wall_changes += f.wall_changes;
        total.quits += f.quits;
        total.hangups += f.hangups;
        if (!result.failure.empty())
          failures.push_back(call.Describe() + ": " + result.failure + "; door's errors: " +
                             dir.Read("errors-" + std::to_string(line) + ".txt"));
        if (++calls_done % progress_step == 0 && calls_done < calls) {
          std::printf("soak: %d of %d calls, %.0f s, %zu failed\n", calls_done, calls,
                      std::chrono::duration<double>(Clock::now() - start).count(), failures.size());
          std::fflush(stdout);
        }
      }
    });
  }
  for (std::thread& line : lines)
    line.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Every wall holds exactly the lines confirmed on it.
  int mismatched_walls = 0;
  for (int w = 0; w < kWallCount; ++w) {
    SCOPED_TRACE(std::string(kWalls[w].file));
    std::vector<WallEntryRecord> entries;
    ASSERT_TRUE(WallFileIsWhole(dir.File(kWalls[w].file), &entries));
    std::vector<std::string> stored, expected;
    for (const WallEntryRecord& entry : entries) {
      EXPECT_EQ(entry.WriterName(), CallerWriterField());
      stored.push_back(entry.EntryText());
    }
    for (const Confirmed& line : confirmed) {
      if (line.wall == w)
        expected.push_back(WallEntryRecord("", line.text).EntryText());
    }
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end())
        << "a line stored twice";
    if (stored != expected)
      ++mismatched_walls;
    EXPECT_EQ(stored, expected);
  }

  std::printf(
      "soak: %d calls from number %d, %d at a time (pipes, sockets, telnet sockets), seed %u\n"
      "soak: %d lines written and confirmed, %d aborted, %d readings with %d pauses "
      "(%d stopped at one), %d wall changes, %d quits, %d hang-ups\n"
      "soak: %.1f s in all, %.3f s a call, %.1f calls a second\n"
      "soak: %zu failed calls, %d walls not as confirmed\n",
      calls, first, kCallsAtOnce, seed, total.writes_confirmed, total.writes_aborted, total.reads,
      total.pauses, total.stopped_readings, total.wall_changes, total.quits, total.hangups, seconds,
      calls > 0 ? seconds * kCallsAtOnce / calls : 0.0, calls / seconds, failures.size(),
      mismatched_walls);
  std::fflush(stdout);
  for (size_t i = 0; i < failures.size() && i < 10; ++i)
    ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace scribble
