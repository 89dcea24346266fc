// The sysop cleaning up a wall while callers write to it: doors on several nodes append line
// after line while scribset posts, purges and deletes in a loop. Every line a caller was told
// is "Done" and every post that succeeded is on the wall exactly once, unless the sysop
// removed it, and the wall keeps whole records throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::CallerDropFile;
using testing::CallerWriterField;
using testing::DoorProcess;
using testing::kDoorTimeout;
using testing::kMainMenuShown;
using testing::NumberedEntries;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;
using testing::WallFileBytes;
using testing::WallFileIsWhole;

const std::string kScribset = SCRIBSET_PATH;

constexpr int kDoors = 6;
constexpr int kLinesEach = 8;
// Enough that each change takes a while to write, so appends often wait for it.
constexpr int kSeeds = 3000;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

ProcessResult Scribset(const TempDir& dir, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.directory = dir.Path();
  return RunProgram(kScribset, args, options);
}

// Whether the process has ended and waits to be reaped; its end is then certain.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || text.substr(name_end + 2, 1) == "Z";
}

// How many times each "writer: text" stands on the wall.
std::map<std::string, int> Tally(const std::vector<WallEntryRecord>& entries) {
  std::map<std::string, int> tally;
  for (const WallEntryRecord& entry : entries)
    ++tally[Trimmed(entry.WriterName()) + ": " + Trimmed(entry.EntryText())];
  return tally;
}

TEST(WallToolsRaceTest, AppendsThatRaceDeletesAndPurgesAreNeverLost) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(kSeeds, "Seed")));
  const std::string caller = Trimmed(CallerWriterField());

  std::vector<std::unique_ptr<DoorProcess>> doors;
  doors.reserve(kDoors);
  for (int d = 0; d < kDoors; ++d)
    doors.push_back(
        std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"}));
  for (auto& door : doors)
    ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
  for (int d = 0; d < kDoors; ++d) {
    std::string script;
    for (int e = 0; e < kLinesEach; ++e)
      script += "wNode " + std::to_string(d) + " line " + std::to_string(e) + "\r\r";
    doors[static_cast<size_t>(d)]->caller->Send(script + "q");
  }

  // The oldest entries are seeds while any are left, so deleting entry 1 always takes one.
  int deleted = 0;
  int posts = 0;
  int loops = 0;
  const auto deadline = std::chrono::steady_clock::now() + 4 * kDoorTimeout;
  for (;;) {
    ++loops;
    const std::string n = std::to_string(loops);
    ASSERT_EQ(Scribset(dir, {"post", "MAIN", "Spammer", "junk " + n}).exit_code, 0);
    const ProcessResult post = Scribset(dir, {"post", "main.wal", "Poster", "post " + n});
    ASSERT_EQ(post.exit_code, 0) << post.err;
    ++posts;
    const ProcessResult purge = Scribset(dir, {"purge", "MAIN", "--writer", "spammer"});
    ASSERT_EQ(purge.exit_code, 0) << purge.err;
    EXPECT_NE(purge.out.find("Spammer  junk " + n + "\n"), std::string::npos) << purge.out;
    if (deleted < kSeeds) {
      const ProcessResult del = Scribset(dir, {"delete", "MAIN", "1"});
      ASSERT_EQ(del.exit_code, 0) << del.err;
      ++deleted;
      EXPECT_NE(del.out.find("    1  Seed  Entry " + std::to_string(deleted) + "\n"),
                std::string::npos)
          << del.out;
    }
    ASSERT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL")));
    bool all_ended = true;
    for (auto& door : doors)
      all_ended = all_ended && HasEnded(door->Pid());
    if (all_ended)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  for (auto& door : doors) {
    EXPECT_TRUE(door->caller->WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door->Wait(), 0);
  }
  // Each of the callers' lines was confirmed.
  for (auto& door : doors) {
    const std::string& seen = door->caller->Received();
    size_t done = 0;
    for (size_t at = seen.find("Done"); at != std::string::npos; at = seen.find("Done", at + 1))
      ++done;
    EXPECT_EQ(done, size_t{kLinesEach});
  }

  std::vector<WallEntryRecord> entries;
  ASSERT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
  std::map<std::string, int> expected;
  for (int d = 0; d < kDoors; ++d) {
    for (int e = 0; e < kLinesEach; ++e)
      expected[caller + ": Node " + std::to_string(d) + " line " + std::to_string(e)] = 1;
  }
  for (int p = 1; p <= posts; ++p)
    expected["Poster: post " + std::to_string(p)] = 1;
  for (int s = deleted + 1; s <= kSeeds; ++s)
    expected["Seed: Entry " + std::to_string(s)] = 1;
  EXPECT_EQ(Tally(entries), expected) << loops << " loops";
  EXPECT_GT(loops, 1);
}

// Whether the numbers `present` of a sequence 1..`last` that was appended in order are its
// newest: a wall that drops its oldest keeps a line only with every line after it.
::testing::AssertionResult NewestOfSequence(const std::set<int>& present, int last) {
  for (const int number : present) {
    for (int later = number + 1; later <= last; ++later) {
      if (present.count(later) == 0)
        return ::testing::AssertionFailure() << number << " is there, " << later << " is not";
    }
  }
  return ::testing::AssertionSuccess();
}

// Six doors and scribset post to a wall that keeps its newest 40 while they race: the wall
// never holds more than 44, always the newest lines of every writer (none of the newest 40
// lost), each once, their serials rising in the wall's order.
TEST(WallToolsRaceTest, AppendsRacingOnAWallWithKeepKeepTheNewestOnce) {
  constexpr int kKeep = 40;
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("SCRIBBLE.CFG", "Keep " + std::to_string(kKeep) + "\n");
  dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(60, "Seed")));
  const std::string caller = Trimmed(CallerWriterField());

  std::vector<std::unique_ptr<DoorProcess>> doors;
  doors.reserve(kDoors);
  for (int d = 0; d < kDoors; ++d)
    doors.push_back(
        std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{"DORINFO1.DEF"}));
  for (auto& door : doors)
    ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
  for (int d = 0; d < kDoors; ++d) {
    std::string script;
    for (int e = 1; e <= kLinesEach; ++e)
      script += "wNode " + std::to_string(d) + " line " + std::to_string(e) + "\r\r";
    doors[static_cast<size_t>(d)]->caller->Send(script + "q");
  }
  int posts = 0;
  const auto deadline = std::chrono::steady_clock::now() + 4 * kDoorTimeout;
  for (;;) {
    const ProcessResult post = Scribset(dir, {"post", "MAIN", "Poster", std::to_string(posts + 1)});
    ASSERT_EQ(post.exit_code, 0) << post.err;
    ++posts;
    std::vector<WallEntryRecord> entries;
    ASSERT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
    ASSERT_LE(entries.size(), size_t{kKeep + kKeep / 10});
    bool all_ended = true;
    for (auto& door : doors)
      all_ended = all_ended && HasEnded(door->Pid());
    if (all_ended)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  for (auto& door : doors) {
    EXPECT_TRUE(door->caller->WaitFor("RETURNING TO BBS"));
    EXPECT_EQ(door->Wait(), 0);
  }

  std::vector<WallEntryRecord> entries;
  ASSERT_TRUE(WallFileIsWhole(dir.File("MAIN.WAL"), &entries));
  EXPECT_GE(entries.size(), size_t{kKeep});
  for (const auto& [line, times] : Tally(entries))
    EXPECT_EQ(times, 1) << line;
  std::vector<std::set<int>> door_lines(kDoors);
  std::set<int> poster_lines, seeds;
  for (const WallEntryRecord& entry : entries) {
    const std::string writer = Trimmed(entry.WriterName());
    const std::string text = Trimmed(entry.EntryText());
    if (writer == "Poster") {
      poster_lines.insert(std::stoi(text));
    } else if (writer == "Seed") {
      seeds.insert(std::stoi(text.substr(6)));
    } else {
      ASSERT_EQ(writer, caller);
      const int node = std::stoi(text.substr(5));
      door_lines[static_cast<size_t>(node)].insert(std::stoi(text.substr(text.rfind(' ') + 1)));
    }
  }
  for (int d = 0; d < kDoors; ++d)
    EXPECT_TRUE(NewestOfSequence(door_lines[static_cast<size_t>(d)], kLinesEach)) << d;
  EXPECT_TRUE(NewestOfSequence(poster_lines, posts));
  EXPECT_TRUE(poster_lines.count(posts)) << "the last post";
  EXPECT_TRUE(seeds.empty()) << "the seeds are the oldest of all";
  // Every line on the wall has its serial, in the wall's order.
  const std::vector<std::optional<EntryStamp>> stamps =
      ReadEntryStamps(dir.File("MAIN.WAL"), 1, entries);
  for (size_t i = 0; i < stamps.size(); ++i) {
    ASSERT_TRUE(stamps[i]) << i;
    if (i > 0) {
      EXPECT_GT(stamps[i]->serial, stamps[i - 1]->serial) << i;
    }
  }
}

}  // namespace
}  // namespace scribble
