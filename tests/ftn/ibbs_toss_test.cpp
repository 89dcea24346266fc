#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ftn/ibbs_sender.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/packet_fixtures.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/toss_fixture.h"
#include "platform/door_error.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using scribble::testing::FixtureBytes;
using scribble::testing::FixtureMessage;
using scribble::testing::FixturePacket;
using scribble::testing::IbbsTossTest;
using scribble::testing::Names;
using scribble::testing::Numbered;
using scribble::testing::NumberedLines;
using scribble::testing::Oneliner;
using scribble::testing::PacketOf;

TEST_F(IbbsTossTest, OnelinersFromOtherBoardsPostersLandOnTheWall) {
  Arrive("a.pkt",
         PacketOf(
             {Oneliner("21:1/102 00000001", "Zed Zebra", "Other BBS", {"|14Hi |03there"}),
              Oneliner("21:3/7 00000002", "J\xC3\xBCrgen", "Caf\xC3\xA9 BBS",
                       {"\xE2\x94\x80 gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "second line"}, "UTF-8 4"),
              Oneliner("21:3/8 00000003", "Ren\xE9", "Latin",
                       {"\x1B[1;31mr\xE9"
                        "d\x1B[0m"},
                       "LATIN-1 2"),
              Oneliner("21:3/9 00000004", std::string(30, 'A'), std::string(30, 'S'),
                       {std::string(80, 'x')})}));
  const TossReport report = TossInbound(config_);
  EXPECT_EQ(report.packets, 1);
  // Each Oneliner line becomes an entry of its own: four messages, one of them with two lines,
  // give five.
  EXPECT_EQ(report.entries, 5);
  EXPECT_TRUE(report.refused.empty());
  // Text arrives in the charset its CHRS line names and lands in CP437: \xC3\xBC in UTF-8 becomes
  // \x81, and the euro sign, which CP437 lacks, becomes a question mark. Colour codes and escape
  // sequences are dropped. The long writer is cut at 40 characters, 30 plus 3 for the separator
  // plus 7 of the source, and the long text at 75. The "d" stands apart because \x82d would be
  // read as one escape.
  EXPECT_EQ(Wall(),
            (std::vector<std::string>{
                "Zed Zebra @ Other BBS|Hi there",
                "J\x81rgen @ Caf\x82 BBS|\xC4 gr\x81\xE1 ?",
                "J\x81rgen @ Caf\x82 BBS|second line",
                std::string("Ren\x82 @ Latin|r\x82") + "d",
                std::string(30, 'A') + " @ " + std::string(7, 'S') + "|" + std::string(75, 'x'),
            }));
  // Tossed packets go, once the entries are on the disk.
  EXPECT_TRUE(Names("in").empty());
}

TEST_F(IbbsTossTest, OtherMessagesOursAndDuplicatesAreSkipped) {
  FixtureMessage other_addressee = Oneliner("21:1/102 00000011", "Zed", "Other BBS", {"x"});
  other_addressee.to = "All";
  Arrive("1.pkt",
         PacketOf({Oneliner("21:1/102 00000010", "Zed", "Other BBS", {"in another area"}, "CP437 2",
                            "FSX_GEN"),
                   other_addressee,
                   Oneliner("21:1/101 00000012", "Anna", "Board A", {"our own, back again"}),
                   Oneliner("21:1/102 00000013", "Zed", "Other BBS", {"once", "once"}),
                   Oneliner("21:1/102 00000013", "Zed", "Other BBS", {"same MSGID"})}));
  // The same oneliner again under a new MSGID, as a poster that sends twice does.
  Arrive("2.pkt", PacketOf({Oneliner("21:1/102 00000014", "Zed", "Other BBS", {"once"})}));
  const TossReport report = TossInbound(config_);
  EXPECT_EQ(report.packets, 2);
  EXPECT_EQ(report.other_messages, 2);
  EXPECT_EQ(report.own, 1);
  // The three are the second "once" within one message, the message that repeats a MSGID although
  // its text is new, and the same text under a new MSGID.
  EXPECT_EQ(report.duplicates, 3);
  EXPECT_EQ(Wall(), (std::vector<std::string>{"Zed @ Other BBS|once"}));

  // The same packet tossed again (a toss stopped before it removed it): nothing doubles.
  Arrive("3.pkt", PacketOf({Oneliner("21:1/102 00000013", "Zed", "Other BBS", {"once"}),
                            Oneliner("", "Zed", "Other BBS", {"once"})}));
  // The first message is known by its MSGID. The second has no MSGID line at all, so it can only
  // be caught by its content.
  EXPECT_EQ(TossInbound(config_).duplicates, 2);
  EXPECT_EQ(Wall().size(), 1u);
}

// The file names start with digits so that the refusals can be expected in name order.
TEST_F(IbbsTossTest, WrongPasswordsAndMalformedPacketsAreMovedAsideAndTheRestTossed) {
  FixturePacket wrong = PacketOf({Oneliner("21:1/102 00000020", "Eve", "Evil", {"forged"})});
  wrong.password = "GUESS";
  Arrive("1wrong.pkt", wrong);
  const std::string whole =
      FixtureBytes(PacketOf({Oneliner("21:1/102 00000021", "Eve", "Evil", {"cut"})}));
  // Thirty bytes from the end falls inside the SEEN-BY line, so the oneliner itself is complete in
  // the file and still must not be used.
  dir_.Write("in/2cut.pkt", whole.substr(0, whole.size() - 30));
  FixturePacket lower = PacketOf({Oneliner("21:1/102 00000022", "Zed", "Other BBS", {"fine"})});
  lower.password = "secret";  // compared without regard to case
  Arrive("3good.pkt", lower);
  FixturePacket elsewhere = PacketOf({Oneliner("21:1/102 00000023", "Zed", "Other", {"x"})});
  // The password is right here, but the node is not ours. Such a packet is counted and left in
  // place for whoever it belongs to.
  elsewhere.dest_node = 999;
  Arrive("4elsewhere.pkt", elsewhere);
  dir_.Write("in/readme.txt", "not a packet");

  const TossReport report = TossInbound(config_);
  // Counts only the packet that was tossed, not the refused ones or the one for another node.
  EXPECT_EQ(report.packets, 1);
  EXPECT_EQ(report.not_for_us, 1);
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].packet, "bad/1wrong.pkt");
  EXPECT_EQ(report.refused[0].reason, "wrong password");
  EXPECT_EQ(report.refused[1].packet, "bad/2cut.pkt");
  // A search backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the reason open.
  EXPECT_EQ(report.refused[1].reason.rfind("malformed: ", 0), 0u) << report.refused[1].reason;
  EXPECT_EQ(Wall(), (std::vector<std::string>{"Zed @ Other BBS|fine"}));
  EXPECT_EQ(Names("bad"), (std::vector<std::string>{"1wrong.pkt", "2cut.pkt"}));
  EXPECT_EQ(Names("in"), (std::vector<std::string>{"4elsewhere.pkt", "readme.txt"}));
}

TEST_F(IbbsTossTest, EveryPasswordButTheOneSetIsRefusedAnEmptyOneToo) {
  for (const std::string password : {"", "GUESS", "SECRE", "SECRETS"}) {
    FixturePacket packet = PacketOf({Oneliner("21:1/102 00000024", "Eve", "Evil", {"forged"})});
    packet.password = password;
    Arrive("p.pkt", packet);
    const TossReport report = TossInbound(config_);
    ASSERT_EQ(report.refused.size(), 1u) << password;
    EXPECT_EQ(report.refused[0].reason, "wrong password");
    EXPECT_TRUE(Wall().empty()) << password;
  }
}

// The history alone keeps a message off the wall: its MSGID again with new text, and again
// once the wall has lost its entry.
TEST_F(IbbsTossTest, AKnownMsgidStaysADuplicateWhateverItsTextAndTheWall) {
  Arrive("1.pkt", PacketOf({Oneliner("21:1/102 000000aa", "Zed", "Other BBS", {"first text"})}));
  EXPECT_EQ(TossInbound(config_).entries, 1);
  Arrive("2.pkt", PacketOf({Oneliner("21:1/102 000000aa", "Zed", "Other BBS", {"new text"})}));
  EXPECT_EQ(TossInbound(config_).duplicates, 1);
  ASSERT_EQ(unlink("IBBS.WAL"), 0);
  Arrive("3.pkt", PacketOf({Oneliner("21:1/102 000000aa", "Zed", "Other BBS", {"first text"})}));
  const TossReport again = TossInbound(config_);
  EXPECT_EQ(again.duplicates, 1);
  EXPECT_EQ(again.entries, 0);
  EXPECT_TRUE(Wall().empty());
}

// 450 messages of 10 KB MSGIDs once pushed the history past what is read of it, and every
// later toss failed: keys are bounded, and a history of any size or shape is read for what
// it holds.
TEST_F(IbbsTossTest, LongMsgidsAndADamagedHistoryNeverStopTheToss) {
  std::vector<FixtureMessage> messages;
  messages.reserve(450);
  for (int n = 0; n < 450; ++n)
    messages.push_back(Oneliner("21:1/102 " + std::to_string(n) + std::string(10000, 'x'), "Zed",
                                "Other BBS", {"long " + std::to_string(n)}));
  Arrive("long.pkt", PacketOf(messages));
  EXPECT_EQ(TossInbound(config_).entries, 450);
  EXPECT_LT(dir_.Read("INTERBBS.DUP").size(), 450u * 20);
  ASSERT_EQ(unlink("IBBS.WAL"), 0);
  Arrive("again.pkt", PacketOf(messages));
  EXPECT_EQ(TossInbound(config_).duplicates, 450);

  // A history of an earlier version, 5 MiB of whole MSGIDs with a known one at its end; one of
  // garbage; one that is a directory.
  const std::string known = "21:1/102 0000beef";
  struct Case {
    std::string history;
    bool directory = false;
    int duplicates;
    std::string note;
  };
  const std::vector<Case> cases = {
      {std::string(5 * 1024 * 1024, 'M') + "\n" + known + "\n", false, 1,
       "INTERBBS.DUP is larger than 4 MiB: its newest part is read, and the file is cut back"},
      {std::string("\0\x01toss\xFF\r\n\n\x01kept\n", 16) + known + "\n\x01", false, 1, ""},
      {"", true, 0, "cannot write INTERBBS.DUP: Is a directory"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("INTERBBS.DUP");
    unlink("IBBS.WAL");
    if (c.directory)
      mkdir("INTERBBS.DUP", 0755);
    else
      dir_.Write("INTERBBS.DUP", c.history);
    Arrive("k.pkt", PacketOf({Oneliner(known, "Zed", "Other BBS", {"known"}),
                              Oneliner("21:1/102 0000f00d", "Zed", "Other BBS", {"new"})}));
    const TossReport report = TossInbound(config_);
    EXPECT_EQ(report.duplicates, c.duplicates) << c.note;
    EXPECT_EQ(report.entries, 2 - c.duplicates) << c.note;
    std::string notes;
    for (const std::string& note : report.notes)
      notes += note + "\n";
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    EXPECT_TRUE(Names("in").empty());
    if (!c.directory) {
      EXPECT_LT(dir_.Read("INTERBBS.DUP").size(), 1024u * 1024);
    }
  }
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

int ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Names in the inbound are never followed: a link (to a packet, or to any file) is left where
// it is, unread, as are a FIFO and a directory; a file too large is moved aside unread; what
// goes aside is mode 0600, copied by its descriptor when the inbound is on another file
// system.
TEST_F(IbbsTossTest, TheInboundNeverFollowsALink) {
  std::vector<std::string> inbounds = {config_.inbound};
  struct stat here {
  }, shm{};
  char other[] = "/dev/shm/scribble-inbound-XXXXXX";
  if (stat(".", &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
      mkdtemp(other) != nullptr)
    inbounds.emplace_back(other);
  else
    std::cout << "[ note ] no second file system at /dev/shm: the copy across is not tried\n";
  dir_.Write(
      "secret.pkt",
      FixtureBytes(PacketOf({Oneliner("21:1/102 00000060", "Zed", "Other BBS", {"linked"})})));
  ASSERT_EQ(chmod("secret.pkt", 0600), 0);
  for (const std::string& inbound : inbounds) {
    SCOPED_TRACE(inbound);
    config_.inbound = inbound;
    std::filesystem::remove_all("bad");
    ASSERT_EQ(symlink(dir_.File("secret.pkt").c_str(), (inbound + "/link.pkt").c_str()), 0);
    ASSERT_EQ(mkfifo((inbound + "/fifo.pkt").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((inbound + "/dir.pkt").c_str(), 0755), 0);
    FixturePacket wrong = PacketOf({Oneliner("21:1/102 00000061", "Eve", "Evil", {"no"})});
    wrong.password = "GUESS";
    WriteFile(inbound + "/big.pkt", "");
    ASSERT_EQ(truncate((inbound + "/big.pkt").c_str(), 17 * 1024 * 1024), 0);
    WriteFile(inbound + "/wrong.pkt", FixtureBytes(wrong));
    const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (inbound + "/big.pkt").c_str(), times, 0), 0);

    const TossReport report = TossInbound(config_);
    EXPECT_TRUE(Wall().empty());
    ASSERT_EQ(report.refused.size(), 2u);
    // Oldest first.
    EXPECT_EQ(report.refused[0].packet, "bad/big.pkt");
    EXPECT_EQ(report.refused[0].reason, "larger than 16 MiB, not read");
    EXPECT_EQ(report.refused[1].packet, "bad/wrong.pkt");
    EXPECT_EQ(ModeOf("bad/wrong.pkt"), 0600);
    EXPECT_EQ(ModeOf("bad/big.pkt"), 0600);
    EXPECT_EQ(report.notes.size(), 3u);
    for (const std::string& note : report.notes)
      EXPECT_NE(note.find("not a plain file (a link, a directory or a device), never read, left "
                          "where it is"),
                std::string::npos)
          << note;
    EXPECT_EQ(Names(inbound), (std::vector<std::string>{"dir.pkt", "fifo.pkt", "link.pkt"}));
    EXPECT_EQ(Names("bad"), (std::vector<std::string>{"big.pkt", "wrong.pkt"}));
  }
  if (inbounds.size() > 1)
    std::filesystem::remove_all(inbounds[1]);
}

TEST_F(IbbsTossTest, APacketCutAtAnyFieldPutsNothingOnTheWall) {
  const std::string whole =
      FixtureBytes(PacketOf({Oneliner("21:1/102 00000030", "Zed", "Other BBS", {"one"}),
                             Oneliner("21:1/102 00000031", "Zed", "Other BBS", {"two"})}));
  // The longer cuts hold the whole first message, and even that must not reach the wall: a packet
  // is read to its end before any entry is added. Each round moves a file of the same name aside,
  // so an earlier cut.pkt in the bad directory must not stop the move. Length 0 covers an empty
  // file.
  for (size_t length = 0; length < whole.size(); length += 7) {
    dir_.Write("in/cut.pkt", whole.substr(0, length));
    const TossReport report = TossInbound(config_);
    ASSERT_EQ(report.refused.size(), 1u) << length;
    EXPECT_TRUE(Wall().empty()) << length;
  }
  EXPECT_TRUE(Names("in").empty());
}

TEST_F(IbbsTossTest, TossedEntriesAreNeverSentOn) {
  FixedUtcClock clock(1798183800, 0);
  SharedWallQueue queue(config_.wall, clock);
  Arrive("a.pkt", PacketOf({Oneliner("21:1/102 00000040", "Zed", "Other BBS", {"theirs"})}));
  TossInbound(config_);
  // Makes sure that the toss put something on the wall, or the zero below would prove nothing.
  ASSERT_EQ(Wall().size(), 1u);
  EXPECT_EQ(SendQueued(config_, queue, clock).sent, 0);
  EXPECT_TRUE(Names("outb").empty());
}

TEST_F(IbbsTossTest, TwoTossesAtOnceTossEachPacketOnce) {
  for (int p = 0; p < 20; ++p) {
    std::vector<FixtureMessage> messages;
    for (int m = 0; m < 20; ++m) {
      // Numbers run from 0 to 399, packet 3 with message 5 giving 65, so no two messages share a
      // MSGID or a text and none can be dropped as a duplicate.
      const std::string n = std::to_string(p * 20 + m);
      messages.push_back(Oneliner("21:1/102 " + n, "Zed", "Other BBS", {"line " + n}));
    }
    Arrive(std::to_string(p) + ".pkt", PacketOf(messages));
  }
  // Each thread writes its own element, and both are read only after the joins. How the 400
  // entries divide between the two is left open.
  int entries[2] = {0, 0};
  std::thread first([&] { entries[0] = TossInbound(config_).entries; });
  std::thread second([&] { entries[1] = TossInbound(config_).entries; });
  first.join();
  second.join();
  EXPECT_EQ(entries[0] + entries[1], 400);
  EXPECT_EQ(Wall().size(), 400u);
}

// What fits on a full wall goes on; the rest is told in one line and its packet goes aside,
// to be tossed again, once the wall has room, for what did not fit.
TEST_F(IbbsTossTest, AFullWallTakesWhatFitsAndSetsTheRestAside) {
  AppendRecord("IBBS.WAL", WallEntryRecord("Anna", "first").bytes);
  WallOf(32760);
  Arrive("a.pkt", Numbered(1, 20));
  const TossReport full = TossInbound(config_);
  EXPECT_EQ(full.entries, 7);
  EXPECT_EQ(full.not_placed, 13);
  EXPECT_EQ(full.packets, 0);
  ASSERT_EQ(full.refused.size(), 1u);
  EXPECT_EQ(full.refused[0].packet, "bad/a.pkt");
  EXPECT_EQ(full.refused[0].reason, "the wall IBBS.WAL is full: 13 of its entries did not fit");
  EXPECT_EQ(full.notes, std::vector<std::string>{
                            "the wall IBBS.WAL is full: 13 new entries did not fit; their packets "
                            "are in bad/, to be put back in the inbound once the wall has room"});
  EXPECT_EQ(Wall().size(), 32767u);
  EXPECT_EQ(Wall().back(), "Zed @ Other BBS|line 7");
  EXPECT_TRUE(Names("in").empty());

  // Full to the last slot: a new packet goes aside too, and nothing fails.
  Arrive("b.pkt", Numbered(100, 1));
  const TossReport still_full = TossInbound(config_);
  EXPECT_EQ(still_full.entries, 0);
  EXPECT_EQ(still_full.not_placed, 1);
  EXPECT_EQ(Names("bad"), (std::vector<std::string>{"a.pkt", "b.pkt"}));

  // Once the sysop has made room and put them back, what did not fit goes on.
  WallOf(32000);
  ASSERT_EQ(rename("bad/a.pkt", "in/a.pkt"), 0);
  ASSERT_EQ(rename("bad/b.pkt", "in/b.pkt"), 0);
  const TossReport room = TossInbound(config_);
  EXPECT_EQ(room.entries, 14);
  EXPECT_EQ(room.duplicates, 7);
  EXPECT_TRUE(room.refused.empty());
  const std::vector<std::string> wall = Wall();
  ASSERT_EQ(wall.size(), 32014u);
  EXPECT_EQ(wall[32000], "Zed @ Other BBS|line 8");
  EXPECT_EQ(wall.back(), "Zed @ Other BBS|line 100");
  EXPECT_TRUE(Names("in").empty());
}

// A toss stopped at each of its steps, in a child that ends there, and then a whole toss:
// each message is on the wall once. 1,500 messages, the first 600 without MSGIDs, so that
// more are on the wall than the last 1,000 entries the check by text looks at.
TEST_F(IbbsTossTest, ATossStoppedAtAnyStepLeavesEachMessageOnce) {
  struct Case {
    TossStep stop;
    int torn_after = -1;  // the wall's write cut after this many entries and half of one more
  };
  const std::vector<Case> cases = {
      {TossStep::KeysNoted}, {TossStep::KeysNoted, 700}, {TossStep::EntriesWritten},
      {TossStep::KeysKept},  {TossStep::PacketsGone},    {TossStep::Done},
  };
  const std::vector<std::string> all = NumberedLines(1, 1500);
  for (const Case& c : cases) {
    SCOPED_TRACE("stopped at step " + std::to_string(static_cast<int>(c.stop)) + ", torn after " +
                 std::to_string(c.torn_after));
    for (const char* file : {"IBBS.WAL", "INTERBBS.DUP"})
      unlink(file);
    Arrive("1.pkt", Numbered(1, 600, false));
    Arrive("2.pkt", Numbered(601, 500));
    Arrive("3.pkt", Numbered(1101, 400));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TossInbound(config_, [&c](TossStep step) {
        if (step == c.stop)
          _exit(0);
      });
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (c.torn_after >= 0) {
      std::string written;
      for (int n = 1; n <= c.torn_after + 1; ++n) {
        const WallEntryRecord record("Zed @ Other BBS", "line " + std::to_string(n));
        written += std::string(reinterpret_cast<const char*>(record.bytes.data()), 115);
        written.resize(n * kRecordSlotSize, '\0');
      }
      dir_.Write("IBBS.WAL", written.substr(0, c.torn_after * kRecordSlotSize + 50));
    }
    TossInbound(config_);
    const std::vector<std::string> wall = Wall();
    EXPECT_EQ(wall.size(), all.size());
    EXPECT_TRUE(wall == all);
    EXPECT_TRUE(Names("in").empty());
    EXPECT_TRUE(Names("bad").empty());
    // And the history is whole again: a packet of the same messages adds nothing.
    Arrive("4.pkt", Numbered(601, 900));
    EXPECT_EQ(TossInbound(config_).entries, 0);
  }
}

// Callers filled the wall between the toss's reading of it and its append: the messages that
// did not fit are not remembered, and go on once the packet is tossed again.
TEST_F(IbbsTossTest, CallersTakingTheLastSlotsMidTossLeaveTheRestForLater) {
  AppendRecord("IBBS.WAL", WallEntryRecord("Anna", "first").bytes);
  WallOf(32760);
  Arrive("a.pkt", Numbered(1, 5));
  const TossReport report = TossInbound(config_, [](TossStep step) {
    if (step == TossStep::KeysNoted) {
      for (int i = 0; i < 4; ++i)
        AppendRecord("IBBS.WAL", WallEntryRecord("Caller", "mine " + std::to_string(i)).bytes);
    }
  });
  EXPECT_EQ(report.entries, 3);
  EXPECT_EQ(report.not_placed, 2);
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_EQ(report.refused[0].reason, "the wall IBBS.WAL is full: 2 of its entries did not fit");
  EXPECT_EQ(Wall().back(), "Zed @ Other BBS|line 3");

  WallOf(32000);
  ASSERT_EQ(rename("bad/a.pkt", "in/a.pkt"), 0);
  const TossReport again = TossInbound(config_);
  EXPECT_EQ(again.entries, 2);
  EXPECT_EQ(again.duplicates, 3);
  EXPECT_EQ(Wall().back(), "Zed @ Other BBS|line 5");
}

TEST_F(IbbsTossTest, AWallWithoutRoomKeepsThePackets) {
  Arrive("a.pkt", PacketOf({Oneliner("21:1/102 00000050", "Zed", "Other BBS", {"theirs"})}));
  mkdir("IBBS.WAL", 0755);  // a directory where the wall should be
  EXPECT_THROW(TossInbound(config_), DoorError);
  // The packet is removed only after its entries are stored, so a failed toss leaves it for the
  // next one.
  EXPECT_EQ(Names("in"), std::vector<std::string>{"a.pkt"});
}

// Each tossed entry keeps the message's own date, read in the zone its TZUTC gives; a
// message without a TZUTC gives an entry without a date.
TEST_F(IbbsTossTest, TossedEntriesKeepTheirMessagesDates) {
  FixtureMessage zoneless = Oneliner("21:1/102 00000002", "Yan", "Board", {"no zone"});
  zoneless.text.erase(zoneless.text.find("\x01TZUTC"), std::string("\x01TZUTC: -0500\r").size());
  Arrive("a.pkt",
         PacketOf({Oneliner("21:1/102 00000001", "Zed", "Board", {"one", "two"}), zoneless}));
  TossInbound(config_);
  const std::vector<WallEntryRecord> records = ListRecords<WallEntryRecord>("IBBS.WAL");
  const std::vector<std::optional<EntryStamp>> stamps = ReadEntryStamps("IBBS.WAL", 1, records);
  ASSERT_EQ(stamps.size(), 3u);
  ASSERT_TRUE(stamps[0] && stamps[1] && stamps[2]);
  // 24 Dec 26 09:30:00 at -0500.
  const EntryDate written{1798122600, -300};
  EXPECT_EQ(stamps[0]->written, written);
  EXPECT_EQ(stamps[1]->written, written);
  EXPECT_EQ(stamps[2]->written, std::nullopt);
  EXPECT_LT(stamps[0]->serial, stamps[1]->serial);
}

// A wall that keeps its newest entries takes any toss: of one packet of 500 the newest 100
// stay, and the next toss trims it again.
TEST_F(IbbsTossTest, ATossOntoAWallWithKeepNeverRunsOutOfRoom) {
  dir_.Write("SCRIBBLE.CFG", "Keep IBBS.WAL 100\n");
  dir_.Write("IBBS.WAL", testing::WallFileBytes(testing::NumberedEntries(kMaxRecordNumber, "Old")));
  std::vector<FixtureMessage> messages;
  for (int i = 1; i <= 500; ++i) {
    char msgid[32];
    std::snprintf(msgid, sizeof msgid, "21:1/102 %08x", i);
    messages.push_back(Oneliner(msgid, "Zed", "Board", {"line " + std::to_string(i)}));
  }
  Arrive("a.pkt", PacketOf(messages));
  const TossReport report = TossInbound(config_);
  EXPECT_EQ(report.entries, 500);
  std::vector<std::string> wall = Wall();
  ASSERT_EQ(wall.size(), 100u);
  EXPECT_EQ(wall.front(), "Zed @ Board|line 401");
  EXPECT_EQ(wall.back(), "Zed @ Board|line 500");
  messages.clear();
  for (int i = 501; i <= 520; ++i) {
    char msgid[32];
    std::snprintf(msgid, sizeof msgid, "21:1/102 %08x", i);
    messages.push_back(Oneliner(msgid, "Zed", "Board", {"line " + std::to_string(i)}));
  }
  Arrive("b.pkt", PacketOf(messages));
  TossInbound(config_);
  wall = Wall();
  EXPECT_LE(wall.size(), 110u);
  EXPECT_GE(wall.size(), 100u);
  EXPECT_EQ(wall.back(), "Zed @ Board|line 520");
}

}  // namespace
}  // namespace scribble
