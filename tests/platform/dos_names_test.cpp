/*
 * Checks the lookup of DOS-style names on disk without regard to case: first one name in one
 * directory, then whole paths, absolute and relative. Each test builds its files in a fresh
 * TempDir and compares the result as an exact string, so it also shows which spelling was chosen.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"

namespace scribble {
namespace {

using scribble::testing::TempDir;

TEST(DosNamesTest, FindsTheEntryIgnoringCaseAndPrefersTheExactOne) {
  TempDir dir;
  dir.Write("main.wal", "a");
  dir.Write("Walls.dat", "b");
  // Needs a case-sensitive file system, where this does not overwrite Walls.dat.
  dir.Write("WALLS.DAT", "c");
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "MAIN.WAL"), "main.wal");
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "main.wal"), "main.wal");
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "Walls.dat"), "Walls.dat");
  // No exact match: the first in byte order, the same on every call.
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "walls.dat"), "WALLS.DAT");
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "OTHER.WAL"), std::nullopt);
  // One letter short of main.wal: a prefix is no match.
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "MAIN.WA"), std::nullopt);
  EXPECT_EQ(FindEntryIgnoringCase(dir.File("nowhere"), "MAIN.WAL"), std::nullopt);
  // Only ASCII folds: a CP437 or UTF-8 byte is matched as it is.
  dir.Write("caf\xC3\xA9.wal", "d");
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "CAF\xC3\xA9.WAL"), "caf\xC3\xA9.wal");
  // In UTF-8 C3 89 is the capital of C3 A9, but as bytes they differ, so nothing matches.
  EXPECT_EQ(FindEntryIgnoringCase(dir.Path(), "CAF\xC3\x89.WAL"), std::nullopt);
}

TEST(DosNamesTest, ResolvesAPathComponentByComponent) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("bbs/Node1").c_str(), 0755), 0);
  dir.Write("bbs/Node1/door.sys", "x");
  const std::string& top = dir.Path();
  EXPECT_EQ(ResolveDosPath(top + "/BBS/NODE1/DOOR.SYS"), top + "/bbs/Node1/door.sys");
  EXPECT_EQ(ResolveDosPath(top + "/bbs/Node1/door.sys"), top + "/bbs/Node1/door.sys");
  // The doubled slash becomes one, while "." and ".." stay in the result.
  EXPECT_EQ(ResolveDosPath(top + "//BBS/./NODE1/../NODE1/DOOR.SYS"),
            top + "/bbs/./Node1/../Node1/door.sys");
  // From the first component that matches nothing, the rest stays as written.
  EXPECT_EQ(ResolveDosPath(top + "/BBS/NODE2/DOOR.SYS"), top + "/bbs/NODE2/DOOR.SYS");
  EXPECT_EQ(ResolveDosPath(top + "/BBS/NODE1/NEW.WAL"), top + "/bbs/Node1/NEW.WAL");
  EXPECT_EQ(ResolveDosPath(""), "");
}

TEST(DosNamesTest, ResolvesRelativeNamesInTheCurrentDirectory) {
  TempDir dir;
  dir.Write("temp.hld", "x");
  // The working directory belongs to the whole process, so it has to be put back for later tests.
  // The checks between are EXPECTs, which carry on after a failure, so the last chdir is still
  // reached.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(ResolveDosPath("TEMP.HLD"), "temp.hld");
  EXPECT_EQ(ResolveDosPath("./TEMP.HLD"), "./temp.hld");
  EXPECT_EQ(ResolveDosPath("WALLS.DAT"), "WALLS.DAT");
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace scribble
