#include "records/entry_stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/wall_append.h"
#include "support/wall_dir.h"

namespace scribble {
namespace {

using testing::StampedEntries;
using testing::TestDate;

// Records in their slots, as a wall file holds them.
std::string SlotsOf(const std::vector<WallEntryRecord>& records) {
  std::string bytes;
  for (const WallEntryRecord& record : records) {
    bytes.resize((bytes.size() + kRecordSlotSize - 1) / kRecordSlotSize * kRecordSlotSize, '\0');
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

class EntryStampsTest : public testing::InWallDirectory {
 protected:
  // Appends as the wall's one way of appending does, under the lock.
  AppendedEntries Append(const std::vector<WallEntryRecord>& entries,
                         const std::vector<std::optional<EntryDate>>& dates,
                         const std::string& wall = "MAIN.WAL") {
    RecordFile file = LockRecordFile(wall);
    return AppendToLockedWall(file, entries, dates);
  }
  AppendedEntries Append(std::string_view text, std::optional<EntryDate> date) {
    return Append({WallEntryRecord("Writer", text)}, {date});
  }

  // The stamp of each entry, in the wall's order.
  std::vector<std::optional<EntryStamp>> Stamps(const std::string& wall = "MAIN.WAL") {
    std::vector<std::optional<EntryStamp>> stamps;
    for (const testing::StampedEntry& entry : StampedEntries(wall))
      stamps.push_back(entry.stamp);
    return stamps;
  }
};

// An append gives each entry a serial above every one before and keeps its date beside the
// wall; the wall itself is byte for byte what an append has always written.
TEST_F(EntryStampsTest, EachEntryHasARisingSerialAndItsDateBesideTheWall) {
  const AppendedEntries first = Append("one", TestDate(0));
  const AppendedEntries rest =
      Append({WallEntryRecord("Writer", "two"), WallEntryRecord("Writer", "three")},
             {TestDate(1), std::nullopt});
  EXPECT_EQ(first.first_record, 1);
  EXPECT_EQ(rest.first_record, 2);
  EXPECT_GT(first.first_serial, 0u);
  EXPECT_GT(rest.first_serial, first.first_serial);

  const std::vector<std::optional<EntryStamp>> stamps = Stamps();
  ASSERT_EQ(stamps.size(), 3u);
  ASSERT_TRUE(stamps[0] && stamps[1] && stamps[2]);
  EXPECT_EQ(stamps[0]->serial, first.first_serial);
  EXPECT_EQ(stamps[1]->serial, rest.first_serial);
  EXPECT_EQ(stamps[2]->serial, rest.first_serial + 1);
  EXPECT_EQ(stamps[0]->written, TestDate(0));
  EXPECT_EQ(stamps[1]->written, TestDate(1));
  EXPECT_EQ(stamps[2]->written, std::nullopt);

  const std::string wall = dir_.Read("MAIN.WAL");
  const WallEntryRecord one("Writer", "one");
  EXPECT_EQ(wall.size(), 2u * 128 + 115);
  EXPECT_EQ(wall.substr(0, 115), std::string(one.bytes.begin(), one.bytes.end()));
  EXPECT_EQ(wall.substr(115, 13), std::string(13, '\0'));
  struct stat dates {};
  EXPECT_EQ(stat("MAIN.WAL.DATES", &dates), 0);
}

// Reading a page reads only its slots, and vouches for each against its record.
TEST_F(EntryStampsTest, APagesStampsAreReadAloneAndOnlyForTheirOwnRecords) {
  for (int i = 0; i < 10; ++i)
    Append("entry " + std::to_string(i), TestDate(i));
  const std::vector<WallEntryRecord> page = {WallEntryRecord("Writer", "entry 7"),
                                             WallEntryRecord("Writer", "entry 8"),
                                             WallEntryRecord("Someone", "else")};
  const std::vector<std::optional<EntryStamp>> stamps = ReadEntryStamps("main.wal", 8, page);
  ASSERT_EQ(stamps.size(), 3u);
  ASSERT_TRUE(stamps[0] && stamps[1]);
  EXPECT_EQ(stamps[0]->written, TestDate(7));
  EXPECT_EQ(stamps[1]->written, TestDate(8));
  EXPECT_FALSE(stamps[2]) << "a slot never vouches for another record";
  EXPECT_EQ(ReadEntryStamps("MAIN.WAL", 11, page), (std::vector<std::optional<EntryStamp>>(3)));
  EXPECT_EQ(ReadEntryStamps("NONE.WAL", 1, page), (std::vector<std::optional<EntryStamp>>(3)));
}

struct DamageCase {
  const char* what;
  std::function<void(const std::string& dates)> damage;
  size_t dates_left;  // of the first four entries', after the damage
};

// A dates file lost, cut short or of another kind never stops the wall: its entries just
// have fewer stamps, and the next append mends it, giving the entries without one a serial
// of their own, without a date, and keeping every stamp that was whole. (A slot torn inside
// the file is mended by the next change, which reads the file whole.)
TEST_F(EntryStampsTest, ADatesFileLostOrTornIsMendedByTheNextAppend) {
  const std::vector<DamageCase> cases = {
      {"removed", [](const std::string& dates) { unlink(dates.c_str()); }, 0},
      {"cut inside its third slot",
       [](const std::string& dates) {
         EXPECT_EQ(truncate(dates.c_str(), kEntryStampsHeaderBytes + 2 * kEntryStampSlotBytes + 10),
                   0);
       },
       2},
      {"of another kind",
       [](const std::string& dates) {
         FILE* file = std::fopen(dates.c_str(), "wb");
         std::fputs("not ours", file);
         std::fclose(file);
       },
       0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    unlink("MAIN.WAL");
    unlink("MAIN.WAL.DATES");
    for (int i = 0; i < 4; ++i)
      Append("entry " + std::to_string(i), TestDate(i));
    const std::vector<std::optional<EntryStamp>> before = Stamps();
    c.damage(dir_.File("MAIN.WAL.DATES"));
    size_t dated = 0;
    for (const std::optional<EntryStamp>& stamp : Stamps())
      dated += stamp ? 1 : 0;
    EXPECT_EQ(dated, c.dates_left);

    const AppendedEntries appended = Append("after", TestDate(9));
    const std::vector<std::optional<EntryStamp>> after = Stamps();
    ASSERT_EQ(after.size(), 5u);
    std::set<uint64_t> serials;
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_TRUE(after[i]) << i;
      serials.insert(after[i]->serial);
      if (i > 0) {
        EXPECT_GT(after[i]->serial, after[i - 1]->serial) << i;
      }
    }
    EXPECT_EQ(serials.size(), 5u);
    size_t kept = 0;
    for (size_t i = 0; i < 4; ++i)
      kept += after[i] == before[i] ? 1 : 0;
    EXPECT_EQ(kept, c.dates_left);
    EXPECT_EQ(after[4]->serial, appended.first_serial);
    EXPECT_EQ(after[4]->written, TestDate(9));
  }
}

// Entries an older door appended have no slots; the next append gives them serials between
// their neighbours' and leaves the others as they were.
TEST_F(EntryStampsTest, EntriesAnOlderDoorAppendedGetSerialsOfTheirOwn) {
  Append("new door", TestDate(0));
  const std::vector<std::optional<EntryStamp>> before = Stamps();
  AppendRecord("MAIN.WAL", WallEntryRecord("Old", "door 1").bytes);
  AppendRecord("MAIN.WAL", WallEntryRecord("Old", "door 2").bytes);
  EXPECT_EQ(Stamps(),
            (std::vector<std::optional<EntryStamp>>{before[0], std::nullopt, std::nullopt}));
  Append("new again", TestDate(5));
  const std::vector<std::optional<EntryStamp>> after = Stamps();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  ASSERT_TRUE(after[1] && after[2] && after[3]);
  EXPECT_GT(after[1]->serial, after[0]->serial);
  EXPECT_GT(after[2]->serial, after[1]->serial);
  EXPECT_GT(after[3]->serial, after[2]->serial);
  EXPECT_FALSE(after[1]->written);
  EXPECT_EQ(after[3]->written, TestDate(5));
}

// The dates file of a change stopped before it took its place still has the old slots in the
// entries' order: every entry the change kept is matched to its own slot again.
TEST_F(EntryStampsTest, TheOldSlotsOfALongerWallAreMatchedToTheEntriesKept) {
  std::vector<WallEntryRecord> old_entries;
  for (int i = 0; i < 6; ++i) {
    old_entries.emplace_back("Writer", "entry " + std::to_string(i));
    Append("entry " + std::to_string(i), TestDate(i));
  }
  const std::vector<std::optional<EntryStamp>> old_stamps = Stamps();
  EntryStampsImage image = ReadEntryStampsImage(WallFilePath("MAIN.WAL"));
  const std::string kept_bytes = SlotsOf({old_entries[1], old_entries[4], old_entries[5]});
  const RecordSlots kept(
      std::span(reinterpret_cast<const uint8_t*>(kept_bytes.data()), kept_bytes.size()),
      WallEntryRecord::kSize);
  const std::vector<EntryStamp> stamps = StampsOfRecords(image, kept);
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[0], *old_stamps[1]);
  EXPECT_EQ(stamps[1], *old_stamps[4]);
  EXPECT_EQ(stamps[2], *old_stamps[5]);
}

struct DateTextCase {
  EntryDate date;
  const char* text;
  const char* short_text;
};

TEST(EntryDateTest, DatesAreShownInTheirOwnZone) {
  const std::vector<DateTextCase> cases = {
      {{1798894800, 0}, "2027-01-02T13:00:00+00:00", "2027-01-02 13:00"},
      {{1798894800, 60}, "2027-01-02T14:00:00+01:00", "2027-01-02 14:00"},
      {{1798894805, -330}, "2027-01-02T07:30:05-05:30", "2027-01-02 07:30"},
      {{1798894800, -30}, "2027-01-02T12:30:00-00:30", "2027-01-02 12:30"},
      {{1798894800, 14 * 60}, "2027-01-03T03:00:00+14:00", "2027-01-03 03:00"},
  };
  for (const DateTextCase& c : cases) {
    EXPECT_EQ(EntryDateText(c.date), c.text);
    EXPECT_EQ(EntryDateShortText(c.date), c.short_text);
  }
}

}  // namespace
}  // namespace scribble
