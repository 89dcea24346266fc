/*
 * Checks when a wall may be added to the WALLS.DAT directory. The refusal rule is tried first on
 * directories held in memory, where the answer is a message, empty when the wall may be added.
 * AddWall is then run on a real WALLS.DAT, where a refusal arrives as WallRefused. AddWall and
 * ReadWallDirectory are given no path, so these tests first change into a temporary directory, and
 * go back at the end.
 */
#include "walltools/wall_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::TempDir;
using testing::WallDirectoryBytes;

TEST(WallAddRefusalTest, ATitleAndAFileOfItsOwn) {
  // File names are compared without regard to case or the blanks before the dot: "chat.WAL" meets
  // "CHAT    .WAL", and "ART     .WAL" meets "art.wal". The message gives the listed entry's
  // spelling, less its padding.
  const std::vector<WallDirectoryRecord> directory = {
      {"Chat Wall", "CHAT    .WAL"}, {"Art Wall", "art.wal"}, {"Broken", "../x.WAL"}};
  const std::string own_file = "; give the new wall a file of its own";
  const struct {
    WallDirectoryRecord wall;
    std::string refusal;
  } cases[] = {
      {{"Games", "GAMES   .WAL"}, ""},
      {{"", "GAMES   .WAL"}, "the wall needs a title"},
      {{"    ", "GAMES   .WAL"}, "the wall needs a title"},
      {{"Talk", "CHAT    .WAL"},
       "WALLS.DAT lists CHAT.WAL already, as wall 1 \"Chat Wall\"" + own_file},
      {{"Talk", "chat.WAL"},
       "WALLS.DAT lists CHAT.WAL already, as wall 1 \"Chat Wall\"" + own_file},
      {{"Pics", "ART     .WAL"},
       "WALLS.DAT lists art.wal already, as wall 2 \"Art Wall\"" + own_file},
      // The main wall is not listed here, so listing it is the one way back to it.
      {{"Main Graffiti Wall", "MAIN    .WAL"}, ""},
      // Names that cannot be opened are no file at all: nothing to share.
      {{"Again", "../x.WAL"}, ""},
      {{"Blank", "        .WAL"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WallAddRefusal(directory, c.wall), c.refusal) << c.wall.WallTitle();
  }
  // The entry with the unusable name still takes a number, so the main wall added after the three
  // is wall 4.
  std::vector<WallDirectoryRecord> with_main = directory;
  with_main.emplace_back(kMainWallTitle, "MAIN.WAL");
  EXPECT_EQ(WallAddRefusal(with_main, {"Main", "main    .WAL"}),
            "WALLS.DAT lists MAIN.WAL already, as wall 4 \"Main Graffiti Wall\"" + own_file);
  EXPECT_FALSE(ListsMainWall(directory));
  EXPECT_TRUE(ListsMainWall(with_main));
  EXPECT_FALSE(ListsMainWall({}));
}

// scribsets adding a wall on one file at the same moment: one adds it, the others are told
// the directory lists it, and WALLS.DAT holds it once.
TEST(AddWallTest, AddsRacingForOneFileListItOnce) {
  TempDir dir;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const std::vector<WallDirectoryRecord> before = {{kMainWallTitle, "MAIN    .WAL"}};
  dir.Write("WALLS.DAT", WallDirectoryBytes(before));

  constexpr int kRounds = 20;
  constexpr int kAdders = 8;
  std::vector<WallDirectoryRecord> expected = before;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = "RACE" + std::to_string(round) + ".WAL";
    // A latch cannot be reset, so each round makes its own. It holds every adder until all eight
    // have arrived, so that their calls overlap.
    std::latch start(kAdders);
    std::atomic<int> added = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> adders;
    adders.reserve(kAdders);
    for (int a = 0; a < kAdders; ++a) {
      // The number is copied because the loop changes it while threads run; what is captured by
      // reference outlives them, as they are joined within the round.
      adders.emplace_back([&, a] {
        start.arrive_and_wait();
        try {
          const AddedWall wall = AddWall({"Adder " + std::to_string(a), file});
          EXPECT_TRUE(wall.main_wall_listed);
          ++added;
        } catch (const WallRefused&) {
          ++refused;
        }
      });
    }
    for (std::thread& adder : adders)
      adder.join();
    ASSERT_EQ(added, 1) << file;
    ASSERT_EQ(refused, kAdders - 1);
    const std::vector<WallDirectoryRecord> now = ReadWallDirectory();
    ASSERT_EQ(now.size(), expected.size() + 1);
    // The expected name also goes through a record, so both sides have the form a record gives
    // back.
    EXPECT_EQ(now.back().WallFileName(), WallDirectoryRecord("", file).WallFileName());
    // The list grows by one each round, from 1 entry to 21 after the last.
    expected.push_back(now.back());
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST(AddWallTest, TellsWhetherTheMainWallIsListed) {
  TempDir dir;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  // No WALLS.DAT was written beforehand, so this wall becomes number 1.
  const AddedWall art = AddWall({"Art Wall", "ART     .WAL"});
  EXPECT_EQ(art.number, 1);
  EXPECT_FALSE(art.main_wall_listed);
  const AddedWall main = AddWall({kMainWallTitle, "MAIN    .WAL"});
  EXPECT_EQ(main.number, 2);
  EXPECT_TRUE(main.main_wall_listed);
  const std::string listed = dir.Read("WALLS.DAT");
  // One add fails for its blank title, the other for a file already listed as wall 1; neither may
  // alter a byte of WALLS.DAT.
  EXPECT_THROW(AddWall({"  ", "EMPTY   .WAL"}), WallRefused);
  EXPECT_THROW(AddWall({"Art Again", "art.wal"}), WallRefused);
  EXPECT_EQ(dir.Read("WALLS.DAT"), listed);
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace scribble
