#include "walltools/wall_append.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/wall_dir.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::NumberedEntries;
using testing::StampedEntries;
using testing::TestDate;
using testing::WallFileBytes;

std::string TextOf(const WallEntryRecord& record) {
  return std::string(TrimTrailingBlanks(record.EntryText()));
}

bool Exists(const char* name) {
  struct stat info {};
  return lstat(name, &info) == 0;
}

class WallAppendTest : public testing::InWallDirectory {
 protected:
  AppendedEntry Post(const std::string& text, std::optional<int> keep) {
    WallAppendOptions options;
    options.keep = keep;
    return AppendWallEntry("MAIN.WAL", WallEntryRecord("Writer", text), TestDate(0), options);
  }
};

TEST(KeepLimitTest, AWallHoldsATenthMoreThanItKeepsAtMost) {
  EXPECT_EQ(KeepLimit(1), 2);
  EXPECT_EQ(KeepLimit(10), 11);
  EXPECT_EQ(KeepLimit(100), 110);
  EXPECT_EQ(KeepLimit(101), 112);
  EXPECT_EQ(KeepLimit(1000), 1100);
  EXPECT_EQ(KeepLimit(32000), 32767);
  EXPECT_EQ(KeepLimit(32767), 32767);
}

struct KeepCase {
  int keep;
  int posts;
};

// A wall that keeps N never holds more than N + N/10 (rounded up), never loses one of its
// newest N, trims in batches rather than at every append, and keeps no .BAK of a trim.
TEST_F(WallAppendTest, AWallWithKeepTrimsItsOldestInBatchesUnderTheAppendsLock) {
  for (const KeepCase& c :
       {KeepCase{10, 100}, KeepCase{1, 7}, KeepCase{100, 150}, KeepCase{7, 3}}) {
    SCOPED_TRACE(c.keep);
    unlink("MAIN.WAL");
    unlink("MAIN.WAL.DATES");
    int trims = 0;
    size_t count_before = 0;
    std::vector<uint64_t> serials;
    for (int post = 1; post <= c.posts; ++post) {
      serials.push_back(Post("post " + std::to_string(post), c.keep).serial);
      const std::vector<WallEntryRecord> entries = ListRecords<WallEntryRecord>("MAIN.WAL");
      ASSERT_LE(entries.size(), static_cast<size_t>(KeepLimit(c.keep)));
      if (entries.size() < count_before)
        ++trims;
      count_before = entries.size();
      // The newest N (or all, fewer) are there, in order.
      const int newest = std::min(c.keep, post);
      ASSERT_GE(entries.size(), static_cast<size_t>(newest));
      for (int k = 0; k < newest; ++k)
        ASSERT_EQ(TextOf(entries[entries.size() - 1 - static_cast<size_t>(k)]),
                  "post " + std::to_string(post - k));
    }
    const int batch = KeepLimit(c.keep) - c.keep + 1;
    EXPECT_LE(trims, c.posts / batch + 1);
    EXPECT_EQ(Exists("MAIN.WAL.BAK"), false);
    // Serials follow their entries through the trims.
    const auto stamped = StampedEntries("MAIN.WAL");
    for (const testing::StampedEntry& entry : stamped) {
      ASSERT_TRUE(entry.stamp);
      const int post = std::stoi(TextOf(entry.record).substr(5));
      EXPECT_EQ(entry.stamp->serial, serials[static_cast<size_t>(post - 1)]);
    }
  }
}

// A Keep set on a wall that is already longer trims it at the next append; a batch (a toss)
// larger than the wall keeps keeps only its newest, and a full wall with Keep takes any batch.
TEST_F(WallAppendTest, ABatchOnAWallWithKeepAlwaysHasRoom) {
  dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(kMaxRecordNumber, "Old")));
  std::vector<WallEntryRecord> batch;
  for (int i = 1; i <= 500; ++i)
    batch.emplace_back("Other board", "tossed " + std::to_string(i));
  const std::vector<std::optional<EntryDate>> dates(batch.size(), TestDate(1));
  WallAppendOptions options;
  options.keep = 100;
  AppendWallEntries("MAIN.WAL", batch, dates, options);
  std::vector<WallEntryRecord> entries = ListRecords<WallEntryRecord>("MAIN.WAL");
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(TextOf(entries.front()), "tossed 401");
  EXPECT_EQ(TextOf(entries.back()), "tossed 500");

  // Without Keep, a wall with no room refuses the batch whole.
  dir_.Write("FULL.WAL", WallFileBytes(NumberedEntries(kMaxRecordNumber - 1, "Old")));
  EXPECT_THROW(AppendWallEntries("FULL.WAL", std::span(batch).first(2), std::span(dates).first(2)),
               RecordFileFull);
  EXPECT_EQ(ListRecords<WallEntryRecord>("FULL.WAL").size(), size_t{kMaxRecordNumber - 1});

  // Keep 20 on the wall of 100: the next post trims it to the newest 19 and itself.
  Post("one more", 20);
  entries = ListRecords<WallEntryRecord>("MAIN.WAL");
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(TextOf(entries.front()), "tossed 482");
  EXPECT_EQ(TextOf(entries.back()), "one more");
}

// A trim killed at any of its steps leaves the wall whole, as it was or trimmed, and the
// append that comes next trims it again and writes its line once.
TEST_F(WallAppendTest, ATrimKilledAtAnyStepLeavesTheWallWhole) {
  for (const ChangeStep stop : {ChangeStep::NewFileWritten, ChangeStep::DatesWritten,
                                ChangeStep::Renamed, ChangeStep::DatesRenamed}) {
    SCOPED_TRACE(static_cast<int>(stop));
    unlink("MAIN.WAL");
    unlink("MAIN.WAL.DATES");
    for (int post = 1; post <= 11; ++post)
      Post("post " + std::to_string(post), 10);
    const pid_t child = fork();
    if (child == 0) {
      WallAppendOptions options;
      options.keep = 10;
      options.trim_steps = [stop](ChangeStep step) {
        if (step == stop)
          kill(getpid(), SIGKILL);
      };
      AppendWallEntry("MAIN.WAL", WallEntryRecord("Writer", "killed"), TestDate(0), options);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<WallEntryRecord> entries;
    ASSERT_TRUE(testing::WallFileIsWhole(dir_.File("MAIN.WAL"), &entries));
    EXPECT_EQ(entries.size(), stop >= ChangeStep::Renamed ? 9u : 11u);
    Post("next", 10);
    const auto stamped = StampedEntries("MAIN.WAL");
    std::set<uint64_t> serials;
    std::vector<std::string> texts;
    for (const testing::StampedEntry& entry : stamped) {
      ASSERT_TRUE(entry.stamp) << TextOf(entry.record);
      serials.insert(entry.stamp->serial);
      texts.push_back(TextOf(entry.record));
    }
    EXPECT_EQ(serials.size(), stamped.size());
    EXPECT_EQ(texts.back(), "next");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "killed"), 0);
    EXPECT_LE(texts.size(), 11u);
  }
}

}  // namespace
}  // namespace scribble
