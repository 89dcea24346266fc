// A wall that lives for years, run for real: the door over pipes, scribset and its toss. The
// pause keys, newest first, Keep holding through posts and a toss, the new lines of a
// caller's next call, every entry's date, a dates file lost or cut, and what a killed change
// left behind removed when a door starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ftn/packet_fixtures.h"
#include "platform/text.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::DoorProcess;
using testing::kMainMenuShown;
using testing::NumberedEntries;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;
using testing::WallFileBytes;
using testing::WriteLine;
using testing::WriteOutcome;

const std::string kScribset = SCRIBSET_PATH;
const std::string kScribbler = SCRIBBLER_PATH;
// The start of the prompt under a full page of the listing. Tests wait for it to know that a page
// has been shown and that the door is waiting for a key.
constexpr std::string_view kPause = "To continue, Press ";

// Runs scribset with the test directory as its working directory, where it finds the walls and
// configuration files. Checking the exit code is left to the test.
ProcessResult Scribset(const TempDir& dir, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.directory = dir.Path();
  return RunProgram(kScribset, args, options);
}

// DORINFO1.DEF of another caller on COM2.
std::string DropFileOf(const std::string& first, const std::string& last) {
  return "SCRIBBLE TEST BBS\r\nJOHN\r\nSYSOP\r\nCOM2\r\n38400 BAUD,N,8,1\r\n 0\r\n" + first +
         "\r\n" + last + "\r\nSPRINGFIELD, IL\r\n1\r\n50\r\n45\r\n-1\r\n";
}

// Starts a door in dir and returns it once the main menu is shown. drop_file is given relative to
// dir, so callers with different drop files still share the walls there. The wait is an EXPECT:
// after a failure the door is returned all the same.
std::unique_ptr<DoorProcess> Call(const TempDir& dir, const std::string& drop_file) {
  auto door = std::make_unique<DoorProcess>(dir.Path(), std::vector<std::string>{drop_file});
  EXPECT_TRUE(door->caller->WaitFor(kMainMenuShown)) << door->caller->Received();
  return door;
}

// Expects the door to be at its main menu, where "q" leaves it. A test that has a pause open must
// answer it first.
void HangUp(DoorProcess& door) {
  door.caller->Send("q");
  EXPECT_TRUE(door.caller->WaitFor("RETURNING TO BBS"));
  EXPECT_EQ(door.Wait(), 0);
}

// Gives the texts of MAIN.WAL in file order, oldest first, without the blanks that pad them.
std::vector<std::string> Texts(const TempDir& dir) {
  std::vector<std::string> texts;
  for (const WallEntryRecord& entry : ListRecords<WallEntryRecord>(dir.File("MAIN.WAL")))
    texts.emplace_back(TrimTrailingBlanks(entry.EntryText()));
  return texts;
}

// The INTERBBS.CFG of a board sharing MAIN.WAL, its inbound and packet directory made.
void ShareTheWall(const TempDir& dir) {
  mkdir(dir.File("in").c_str(), 0755);
  mkdir(dir.File("pkt").c_str(), 0755);
  dir.Write("INTERBBS.CFG",
            "Address 21:1/101\nBbsName Board A\nUplink 21:1/100\n"
            "Password SECRET\nPacketDir " +
                dir.File("pkt") + "\nInbound " + dir.File("in") +
                "\nArea FSX_DAT\nWall MAIN.WAL\n");
}

// A packet of `count` oneliners from another board, its lines "tossed 1" ... .
void ArriveOneliners(const TempDir& dir, const std::string& name, int first, int count) {
  // The numbers run from first to first + count - 1 and go into both the text and the MSGID, so
  // number 500 has the serial 000001f4. Different numbers keep the messages from being duplicates
  // of each other. The packet is written into "in", which ShareTheWall has to have made.
  testing::FixturePacket packet;
  for (int i = first; i < first + count; ++i) {
    char msgid[32];
    std::snprintf(msgid, sizeof msgid, "21:1/102 %08x", i);
    packet.messages.push_back(
        {.text = testing::OnelinerFixtureText("FSX_DAT", msgid, "CP437 2", "Zed", "Other BBS",
                                              {"tossed " + std::to_string(i)})});
  }
  dir.Write("in/" + name, testing::FixtureBytes(packet));
}

TEST(LastingWallEndToEnd, QAtTheFirstPauseOfASixtyEntryListingIsBackAtTheMenu) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(60, "Writer")));
  auto door = Call(dir, "DORINFO1.DEF");
  door->caller->Send("r");
  ASSERT_TRUE(door->caller->WaitFor(kPause));
  ASSERT_TRUE(door->caller->WaitFor("(Q)uit"));
  // The mark is set once the whole prompt has arrived, so the text after it holds what "q" brought
  // and nothing of the first page.
  const size_t from = door->caller->Mark();
  door->caller->Send("q");
  ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
  const std::string after = door->caller->Received().substr(from);
  // A page of this listing holds six entries, so Entry 7 would be the first of the second page.
  // Neither it nor another pause may come after "q".
  EXPECT_EQ(after.find("Entry 7"), std::string::npos);
  EXPECT_EQ(after.find(kPause), std::string::npos);
  HangUp(*door);
}

TEST(LastingWallEndToEnd, ReadingNewestShowsEntrySixtyOnTheFirstPage) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  dir.Write("SCRIBBLE.CFG", "Reading newest\n");
  dir.Write("MAIN.WAL", WallFileBytes(NumberedEntries(60, "Writer")));
  auto door = Call(dir, "DORINFO1.DEF");
  const size_t from = door->caller->Mark();
  door->caller->Send("r");
  ASSERT_TRUE(door->caller->WaitFor(kPause));
  const std::string page = door->caller->Received().substr(from);
  // Six entries fill the page, from 60 down to 55. The blank after each number matters: without it
  // "Entry 1" could be found in the text of a later entry such as "Entry 10".
  EXPECT_NE(page.find("Entry 60 "), std::string::npos);
  EXPECT_NE(page.find("Entry 55 "), std::string::npos);
  EXPECT_EQ(page.find("Entry 54 "), std::string::npos);
  EXPECT_EQ(page.find("Entry 1 "), std::string::npos);
  door->caller->Send("\r");
  ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
  HangUp(*door);
}

// Keep 100: the wall never holds more than 110 through 150 posts and a toss of 500, and
// always its newest 100.
TEST(LastingWallEndToEnd, KeepHoldsThroughPostsAndAToss) {
  TempDir dir;
  dir.Write("SCRIBBLE.CFG", "Keep 100\n");
  // The size is checked after each post and not just at the end, so a wall that grew too long for
  // a while would be noticed. The limit of 110 allows ten entries above Keep.
  for (int i = 1; i <= 150; ++i) {
    const ProcessResult post =
        Scribset(dir, {"post", "MAIN", "Sysop", "post " + std::to_string(i)});
    ASSERT_EQ(post.exit_code, 0) << post.err;
    ASSERT_LE(Texts(dir).size(), 110u);
  }
  std::vector<std::string> texts = Texts(dir);
  ASSERT_GE(texts.size(), 100u);
  EXPECT_EQ(texts.back(), "post 150");
  // The position is counted from the end because the wall may hold 100 to 110 entries. With 110 of
  // them, index 10 is the 100th from the end, which is post 51, as 150 - 100 + 1 = 51.
  EXPECT_EQ(texts[texts.size() - 100], "post 51");
  EXPECT_EQ(access(dir.File("MAIN.WAL.BAK").c_str(), F_OK), -1) << "a trim keeps no backup";

  ShareTheWall(dir);
  ArriveOneliners(dir, "a.pkt", 1, 500);
  const ProcessResult toss = Scribset(dir, {"ibbs", "toss"});
  ASSERT_EQ(toss.exit_code, 0) << toss.err;
  texts = Texts(dir);
  // After the toss exactly 100 entries remain. The 500 arrivals push out all the posts and their
  // own first 400, leaving 401 to 500.
  ASSERT_EQ(texts.size(), 100u);
  EXPECT_EQ(texts.front(), "tossed 401");
  EXPECT_EQ(texts.back(), "tossed 500");
}

// Anna's first call shows nothing; Bob then writes three lines; Anna's next call says so,
// and her reading starts at the first of them.
TEST(LastingWallEndToEnd, TheNextCallTellsOfTheLinesOthersWrote) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  // Both drop files have to be called DORINFO1.DEF, so Bob's lies in a subdirectory. His door
  // still runs in dir and writes on the same wall.
  mkdir(dir.File("bob").c_str(), 0755);
  dir.Write("bob/DORINFO1.DEF", DropFileOf("BOB", "BIRD"));
  dir.Write("MAIN.WAL", "");
  Scribset(dir, {"post", "MAIN", "Sysop", "Welcome"});
  auto anna = Call(dir, "DORINFO1.DEF");
  // A first call has no earlier one to count from, so the line already on the wall is not
  // announced.
  EXPECT_EQ(anna->caller->Received().find("since your last call"), std::string::npos);
  HangUp(*anna);

  auto bob = Call(dir, "bob/DORINFO1.DEF");
  for (const char* line : {"one from Bob", "two from Bob", "three from Bob"}) {
    ASSERT_EQ(WriteLine(*bob->caller, line), WriteOutcome::Done);
    ASSERT_TRUE(bob->caller->WaitFor(kMainMenuShown));
  }
  HangUp(*bob);

  // Assigning the new door destroys the earlier one, which HangUp has already ended. The three
  // lines are counted from the end of Anna's first call, so "Welcome" is not among them.
  anna = Call(dir, "DORINFO1.DEF");
  EXPECT_NE(anna->caller->Received().find("3 new lines since your last call."), std::string::npos)
      << anna->caller->Received();
  const size_t from = anna->caller->Mark();
  anna->caller->Send("r");
  ASSERT_TRUE(anna->caller->WaitFor(kPause));
  const std::string page = anna->caller->Received().substr(from);
  EXPECT_NE(page.find("one from Bob"), std::string::npos);
  EXPECT_EQ(page.find("Welcome"), std::string::npos);
  anna->caller->Send("\r");
  ASSERT_TRUE(anna->caller->WaitFor(kMainMenuShown));
  HangUp(*anna);
  // The second call has moved her mark past Bob's lines and nobody has written since, so the third
  // call announces nothing.
  anna = Call(dir, "DORINFO1.DEF");
  EXPECT_EQ(anna->caller->Received().find("since your last call"), std::string::npos);
  HangUp(*anna);
}

// A line of the door, a post and a tossed line each have their date; show --json gives them.
TEST(LastingWallEndToEnd, EntriesOfTheDoorAPostAndATossAreDated) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  ShareTheWall(dir);
  // The times before and after enclose all three writes. They are whole seconds, which is why the
  // comparisons below allow equality.
  const std::time_t before = std::time(nullptr);
  auto door = Call(dir, "DORINFO1.DEF");
  ASSERT_EQ(WriteLine(*door->caller, "from the door"), WriteOutcome::Done);
  ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
  HangUp(*door);
  ASSERT_EQ(Scribset(dir, {"post", "MAIN", "Sysop", "from the sysop"}).exit_code, 0);
  ArriveOneliners(dir, "a.pkt", 1, 1);
  ASSERT_EQ(Scribset(dir, {"ibbs", "toss"}).exit_code, 0);
  const std::time_t after = std::time(nullptr);

  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>(dir.File("MAIN.WAL"));
  // The 1 is the number of the first record in the list. The result has one element for each
  // record, empty where no date is known.
  const std::vector<std::optional<EntryStamp>> stamps =
      ReadEntryStamps(dir.File("MAIN.WAL"), 1, records);
  ASSERT_EQ(stamps.size(), 3u);
  // The door's line and the post are dated by the clock at the time of writing, so only a range
  // can be checked. The tossed line comes third and is checked by itself.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(stamps[i] && stamps[i]->written) << i;
    EXPECT_GE(stamps[i]->written->utc_seconds, before);
    EXPECT_LE(stamps[i]->written->utc_seconds, after);
  }
  // The fixture's message: 24 Dec 26 09:30:00 at TZUTC -0500.
  ASSERT_TRUE(stamps[2] && stamps[2]->written);
  // A tossed line keeps the date of its message, not the time of the toss. 09:30 at five hours
  // behind UTC is 14:30 UTC, which is 1798122600 seconds, and the offset is held in minutes as
  // -300.
  EXPECT_EQ(*stamps[2]->written, (EntryDate{1798122600, -300}));
  const ProcessResult json = Scribset(dir, {"show", "MAIN", "--json"});
  EXPECT_NE(json.out.find("\"text\": \"tossed 1\", \"written\": \"2026-12-24T09:30:00-05:00\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"text\": \"from the door\", \"written\": \""), std::string::npos);
}

// A dates file removed, or cut short, never stops the wall from being read, written or
// changed; the next change mends it.
TEST(LastingWallEndToEnd, ADatesFileRemovedOrCutShortIsMended) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "cut short");
    TempDir dir;
    dir.Write("DORINFO1.DEF", CallerDropFile());
    for (int i = 1; i <= 8; ++i)
      ASSERT_EQ(Scribset(dir, {"post", "MAIN", "Sysop", "post " + std::to_string(i)}).exit_code, 0);
    if (removed)
      ASSERT_EQ(unlink(dir.File("MAIN.WAL.DATES").c_str()), 0);
    else
      ASSERT_EQ(truncate(dir.File("MAIN.WAL.DATES").c_str(),
                         kEntryStampsHeaderBytes + 3 * kEntryStampSlotBytes + 7),
                0);

    auto door = Call(dir, "DORINFO1.DEF");
    const std::optional<std::vector<std::string>> shown = testing::ReadWall(*door->caller);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), 8u);
    ASSERT_EQ(WriteLine(*door->caller, "still written"), WriteOutcome::Done);
    ASSERT_TRUE(door->caller->WaitFor(kMainMenuShown));
    HangUp(*door);
    const ProcessResult show = Scribset(dir, {"show", "MAIN"});
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_NE(show.out.find("still written"), std::string::npos);
    // The delete is a change that rewrites the wall, after which the dates file has to match the
    // entries again. It also shifts them, so that post 2 becomes the first.
    ASSERT_EQ(Scribset(dir, {"delete", "MAIN", "1"}).exit_code, 0);

    const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>(dir.File("MAIN.WAL"));
    // Eight posts and the caller's line, less the deleted one, make eight. stamps[0] belongs to
    // post 2, whose slot survived the cut but not the removal of the file.
    ASSERT_EQ(records.size(), 8u);
    const std::vector<std::optional<EntryStamp>> stamps =
        ReadEntryStamps(dir.File("MAIN.WAL"), 1, records);
    for (size_t i = 0; i < stamps.size(); ++i) {
      ASSERT_TRUE(stamps[i]) << i;
      // Serials must rise strictly from entry to entry, also across the point where kept slots
      // meet those that were made anew.
      if (i > 0) {
        EXPECT_GT(stamps[i]->serial, stamps[i - 1]->serial);
      }
    }
    // The posts whose slots were left keep their dates; the caller's line has its own.
    EXPECT_EQ(stamps[0]->written.has_value(), !removed);
    EXPECT_TRUE(stamps.back()->written);
  }
}

// A door that starts clears away what a change killed part way left in its directory.
TEST(LastingWallEndToEnd, ADoorStartingRemovesWhatAKilledChangeLeft) {
  TempDir dir;
  dir.Write("DORINFO1.DEF", CallerDropFile());
  // The test needs the id of a process that no longer runs. The child leaves through _exit, which
  // skips the exit handlers and buffers it inherited from the test program. Until waitpid has
  // collected it, the ended child would still hold its id.
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  dir.Write(".scribble-new-" + std::to_string(gone) + "-Zz9Yy8", "a copy of a wall");
  dir.Write(".scribble-bak-" + std::to_string(gone), "a backup on its way");
  // Call returns when the main menu is shown, so both files have to be gone by then; the checks
  // need no wait of their own.
  auto door = Call(dir, "DORINFO1.DEF");
  EXPECT_EQ(access(dir.File(".scribble-new-" + std::to_string(gone) + "-Zz9Yy8").c_str(), F_OK),
            -1);
  EXPECT_EQ(access(dir.File(".scribble-bak-" + std::to_string(gone)).c_str(), F_OK), -1);
  HangUp(*door);
}

// Only a caller has marks: the sysop's local session leaves none.
TEST(LastingWallEndToEnd, ALocalSessionKeepsNoMarks) {
  TempDir dir;
  ASSERT_EQ(Scribset(dir, {"post", "MAIN", "Sysop", "Welcome"}).exit_code, 0);
  ProcessOptions options;
  options.directory = dir.Path();
  // Started without a drop file, the program runs as a local session on a pseudo-terminal. It
  // reads the wall as a caller would, so the missing marks file is not for want of reading.
  testing::PtyProcess local(kScribbler, {}, options);
  ASSERT_TRUE(local.WaitFor(kMainMenuShown)) << local.Output();
  local.Send("r");
  ASSERT_TRUE(local.WaitFor(kPause));
  local.Send("\r");
  local.Send("q");
  EXPECT_EQ(local.Wait(), 0);
  EXPECT_EQ(access(dir.File("SCRIBBLE.MRK").c_str(), F_OK), -1);

  // The counterpart: in the same directory a caller who merely comes and goes does leave
  // SCRIBBLE.MRK. This shows that the check above looked for the right file.
  dir.Write("DORINFO1.DEF", CallerDropFile());
  auto caller = Call(dir, "DORINFO1.DEF");
  HangUp(*caller);
  EXPECT_EQ(access(dir.File("SCRIBBLE.MRK").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace scribble
