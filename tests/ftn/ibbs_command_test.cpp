/*
 * Runs the check, toss, send and sync commands in a temporary door directory and compares what
 * each leaves behind: the exit status, the two output streams, the log and the walls told of as
 * changed. Each test writes INTERBBS.CFG, puts entries in the queue or packets in the inbound
 * where it needs them, and then gives the command by its word. The statuses held to are 0 for
 * done, even with a warning or a refused packet, 1 for a problem or a failure, and 2 for an
 * unknown command.
 */
#include "ftn/ibbs_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "ftn/ftn_door_dir.h"
#include "ftn/packet_fixtures.h"
#include "ftn/shared_wall_queue.h"
#include "records/record_file.h"
#include "support/recording_log.h"

namespace scribble {
namespace {

using scribble::testing::FixtureBytes;
using scribble::testing::FixturePacket;
using scribble::testing::FtnDoorDir;
using scribble::testing::RecordingLog;

// Newlines pass, because reports end their lines with them, so a raw newline inside a name shows
// only where a test compares the exact text. DEL and the bytes above it count as control bytes
// too.
bool HasControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && c != '\n') || byte >= 127;
  });
}

class IbbsCommandTest : public FtnDoorDir {
 protected:
  // Both streams are emptied first, so a test sees the last command's output only. The log and
  // changes_ are not: they gather over the whole test unless it clears them.
  int Run(const std::string& command) {
    out_.str("");
    err_.str("");
    return RunIbbsCommand({command}, out_, err_, log_, clock_, &changes_);
  }
  std::string Config(const std::string& inbound) const {
    return "Address 21:1/101\nBbsName Board A\nUplink 21:1/100\nPassword SECRET\n"
           "Outbound " +
           config_.outbound + "\nInbound " + inbound + "\nArea FSX_DAT\nWall IBBS.WAL\n";
  }

  FixedUtcClock clock_{1798183800, 0};
  RecordingLog log_;
  std::ostringstream out_, err_;
  // The walls a toss said it changed.
  class : public WallChanges {
   public:
    void WallChanged(const std::string& wall_file) override { walls.push_back(wall_file); }
    std::vector<std::string> walls;
  } changes_;
};

TEST_F(IbbsCommandTest, CheckNamesTheLinesOfPlacesThatAreNotThere) {
  dir_.Write("INTERBBS.CFG", Config(dir_.File("nowhere")));
  EXPECT_EQ(Run("check"), 1);
  // Both problems come out of one run: the check does not stop at the first. The wall is refused
  // here because no record lists it yet.
  EXPECT_EQ(err_.str(),
            "INTERBBS.CFG line 6: Inbound names a directory that does not exist\n"
            "INTERBBS.CFG line 8: Wall is neither MAIN.WAL nor a wall WALLS.DAT lists\n"
            "INTERBBS.CFG: 2 problems: no wall is shared\n");

  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  // The record holds the name with its base padded by blanks to eight characters, and the check
  // must still match it to the IBBS.WAL of the settings.
  AppendRecord(kWallDirectoryFile, WallDirectoryRecord("InterBBS Wall", "IBBS    .WAL").bytes);
  EXPECT_EQ(Run("check"), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "INTERBBS.CFG is right: IBBS.WAL is shared in FSX_DAT as 21:1/101, through "
            "21:1/100\n");
  EXPECT_EQ(out_.str().find("SECRET"), std::string::npos);
}

TEST_F(IbbsCommandTest, CheckNamesWhatIsWrongWithEachPlace) {
  dir_.Write("a-file", "");
  // With the wall listed from the start, Inbound is the one problem left, which also brings out
  // the singular "1 problem".
  AppendRecord(kWallDirectoryFile, WallDirectoryRecord("InterBBS Wall", "IBBS    .WAL").bytes);
  // The last path runs through a plain file, for which the system gives ENOTDIR and not ENOENT; it
  // is still told as a directory that does not exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_.File("nowhere"), "Inbound names a directory that does not exist"},
      {dir_.File("a-file"), "Inbound names a file that is not a directory"},
      {dir_.File("a-file/below"), "Inbound names a directory that does not exist"},
  };
  for (const auto& [inbound, problem] : cases) {
    dir_.Write("INTERBBS.CFG", Config(inbound));
    EXPECT_EQ(Run("check"), 1);
    EXPECT_EQ(err_.str(),
              "INTERBBS.CFG line 6: " + problem + "\nINTERBBS.CFG: 1 problem: no wall is shared\n");
  }
  // A warning is told, and the file still shares the wall.
  std::string text = Config(config_.inbound);
  // 15 is the length of "BbsName Board A". The '#' follows a blank, so the value read is just
  // "The".
  text.replace(text.find("BbsName Board A"), 15, "BbsName The #1 BBS");
  dir_.Write("INTERBBS.CFG", text);
  EXPECT_EQ(Run("check"), 0);
  EXPECT_EQ(err_.str(),
            "INTERBBS.CFG line 2: BbsName ends where a '#' after a blank starts a comment: what "
            "follows the '#' is not part of the value\n");
  EXPECT_EQ(out_.str().rfind("INTERBBS.CFG can be used, but see the warning above: ", 0), 0u)
      << out_.str();
}

// A name from the inbound reaches neither the terminal nor the log raw; what toss and send
// did is in the log.
TEST_F(IbbsCommandTest, ReportsAndTheLogShowNamesEscapedAndTheCounts) {
  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  FixturePacket wrong;
  wrong.password = "GUESS";
  // Raw, this name would set a terminal's title (ESC ] 0; up to BEL) and then start a line of its
  // own in the log that looks like a dated entry. The link's name below would clear the screen.
  dir_.Write("in/\x1b]0;owned\x07\r\n2026 forged.pkt", FixtureBytes(wrong));
  ASSERT_EQ(symlink("/etc/passwd", "in/\x1b[2J.pkt"), 0);
  EXPECT_EQ(Run("toss"), 0) << err_.str();
  EXPECT_FALSE(HasControlBytes(out_.str())) << out_.str();
  EXPECT_NE(out_.str().find("toss: bad/\\x1b]0;owned\\x07\\x0d\\x0a2026 forged.pkt: wrong "
                            "password (moved aside)\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("toss: " + config_.inbound +
                            "/\\x1b[2J.pkt: not a plain file (a link, a directory or a "
                            "device), never read, left where it is\n"),
            std::string::npos)
      << out_.str();
  // One event for the refused packet, one for the link and the counts last. The refused packet is
  // not among the counted ones, hence "0 packets".
  ASSERT_EQ(log_.events.size(), 3u);
  for (const std::string& event : log_.events) {
    EXPECT_FALSE(HasControlBytes(event)) << event;
    EXPECT_EQ(event.rfind("ibbs toss: ", 0), 0u) << event;
  }
  EXPECT_EQ(log_.events.back(),
            "ibbs toss: 0 packets, 0 entries added, 0 duplicate(s), 0 of our own, 0 other "
            "message(s) skipped");
  log_.events.clear();
  EXPECT_EQ(Run("send"), 0);
  EXPECT_EQ(log_.events, std::vector<std::string>{"ibbs send: nothing queued"});
}

// A toss that fails (here the inbound is gone) still lets sync send what is queued.
TEST_F(IbbsCommandTest, SyncSendsAfterATossThatFailed) {
  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  SharedWallQueue queue("IBBS.WAL", clock_);
  // Passing the queue along with the append is what queues the entry; the record alone would only
  // reach the wall.
  AppendRecord("IBBS.WAL", WallEntryRecord("Anna", "queued").bytes, &queue);
  ASSERT_EQ(rmdir("in"), 0);
  EXPECT_EQ(Run("sync"), 1);
  EXPECT_EQ(err_.str(),
            "scribset: cannot read " + config_.inbound + ": No such file or directory\n");
  // The file name is the uplink's net and node in hex, four digits each: net 1 is 0001 and node
  // 100 is 0064.
  EXPECT_EQ(out_.str(), "send: 1 entry for 21:1/100 in " + config_.outbound + "/00010064.out\n");
  EXPECT_EQ(log_.events,
            (std::vector<std::string>{
                "ibbs toss failed: cannot read " + config_.inbound + ": No such file or directory",
                "ibbs send: 1 entry for 21:1/100 in " + config_.outbound + "/00010064.out"}));
}

TEST_F(IbbsCommandTest, SyncTossesThenSendsAndSaysWhatItDid) {
  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  EXPECT_EQ(Run("sync"), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "toss: 0 packets, 0 entries added, 0 duplicate(s), 0 of our own, 0 other message(s) "
            "skipped\n"
            "send: nothing queued\n");
  // An outbound that is gone: the reason, and status 1.
  rmdir("outb");
  SystemUtcClock system_clock;
  SharedWallQueue queue("IBBS.WAL", system_clock);
  AppendRecord("IBBS.WAL", WallEntryRecord("Anna", "queued").bytes, &queue);
  EXPECT_EQ(Run("send"), 1);
  EXPECT_NE(err_.str().find("scribset: cannot "), std::string::npos) << err_.str();
  EXPECT_EQ(Run("toss"), 0);
  // An unknown word prints the usage alone, as the streams were emptied before it ran.
  EXPECT_EQ(Run("mail"), 2);
  EXPECT_EQ(err_.str(), kIbbsUsage);
  EXPECT_TRUE(changes_.walls.empty());
}

// A toss that put oneliners on the shared wall says so, once; one that put none, not at all.
TEST_F(IbbsCommandTest, ATossThatAddsEntriesTellsOfTheWall) {
  dir_.Write("INTERBBS.CFG", Config(config_.inbound));
  testing::FixturePacket packet;
  // One message from another board's address carries two oneliners, so the toss counts 2 entries
  // but names the wall once.
  packet.messages.push_back(
      {.text = testing::OnelinerFixtureText("FSX_DAT", "21:1/102 00000001", "CP437 2", "Zed",
                                            "Other BBS", {"one", "two"})});
  dir_.Write("in/a.pkt", testing::FixtureBytes(packet));
  EXPECT_EQ(Run("toss"), 0) << err_.str();
  EXPECT_NE(out_.str().find("2 entries added"), std::string::npos) << out_.str();
  EXPECT_EQ(changes_.walls, std::vector<std::string>{"IBBS.WAL"});
  dir_.Write("in/b.pkt", testing::FixtureBytes(packet));  // the same again: duplicates
  EXPECT_EQ(Run("sync"), 0) << err_.str();
  // changes_ was not cleared, so the single name is still that of the first toss, and the sync
  // added none.
  EXPECT_EQ(changes_.walls, std::vector<std::string>{"IBBS.WAL"});
}

}  // namespace
}  // namespace scribble
