#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ftn/ftn_door_dir.h"
#include "ftn/ibbs_sender.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/packet_fixtures.h"
#include "ftn/shared_wall_queue.h"
#include "platform/door_error.h"
#include "records/record_file.h"

namespace scribble {
namespace {

using scribble::testing::FixtureBytes;
using scribble::testing::FixtureMessage;
using scribble::testing::FixturePacket;
using scribble::testing::FtnDoorDir;
using scribble::testing::OnelinerFixtureText;

FixtureMessage Oneliner(std::string_view msgid, std::string_view author, std::string_view source,
                        const std::vector<std::string>& lines, std::string_view chrs = "CP437 2",
                        std::string_view area = "FSX_DAT") {
  return {.text = OnelinerFixtureText(area, msgid, chrs, author, source, lines)};
}

FixturePacket PacketOf(std::vector<FixtureMessage> messages) {
  FixturePacket packet;
  packet.messages = std::move(messages);
  return packet;
}

std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A packet of `count` oneliners from Other BBS, numbered from `first`, each with its MSGID
// unless `with_msgids` is false.
FixturePacket Numbered(int first, int count, bool with_msgids = true) {
  std::vector<FixtureMessage> messages;
  for (int n = first; n < first + count; ++n) {
    const std::string number = std::to_string(n);
    messages.push_back(Oneliner(with_msgids ? "21:1/102 " + number : "", "Zed", "Other BBS",
                                {"line " + number}));
  }
  return PacketOf(std::move(messages));
}

std::vector<std::string> NumberedLines(int first, int count) {
  std::vector<std::string> lines;
  for (int n = first; n < first + count; ++n)
    lines.push_back("Zed @ Other BBS|line " + std::to_string(n));
  return lines;
}

class IbbsTossTest : public FtnDoorDir {
 protected:
  void Arrive(const std::string& name, const FixturePacket& packet) {
    dir_.Write("in/" + name, FixtureBytes(packet));
  }
  // The wall cut to (or grown with empty slots to) `entries` entries.
  void WallOf(int entries) {
    ASSERT_EQ(truncate("IBBS.WAL", int64_t{entries - 1} * kRecordSlotSize + WallEntryRecord::kSize),
              0);
  }
  // The wall as "writer|text" lines, the padding dropped.
  std::vector<std::string> Wall() {
    std::vector<std::string> lines;
    for (const WallEntryRecord& record : ListRecords<WallEntryRecord>("IBBS.WAL")) {
      std::string writer = record.WriterName(), text = record.EntryText();
      writer.erase(writer.find_last_not_of(' ') + 1);
      text.erase(text.find_last_not_of(' ') + 1);
      writer += "|";
      lines.push_back(writer + text);
    }
    return lines;
  }
};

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
  EXPECT_EQ(report.entries, 5);
  EXPECT_TRUE(report.refused.empty());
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
  EXPECT_EQ(report.duplicates, 3);
  EXPECT_EQ(Wall(), (std::vector<std::string>{"Zed @ Other BBS|once"}));

  // The same packet tossed again (a toss stopped before it removed it): nothing doubles.
  Arrive("3.pkt", PacketOf({Oneliner("21:1/102 00000013", "Zed", "Other BBS", {"once"}),
                            Oneliner("", "Zed", "Other BBS", {"once"})}));
  EXPECT_EQ(TossInbound(config_).duplicates, 2);
  EXPECT_EQ(Wall().size(), 1u);
}

TEST_F(IbbsTossTest, WrongPasswordsAndMalformedPacketsAreMovedAsideAndTheRestTossed) {
  FixturePacket wrong = PacketOf({Oneliner("21:1/102 00000020", "Eve", "Evil", {"forged"})});
  wrong.password = "GUESS";
  Arrive("1wrong.pkt", wrong);
  const std::string whole =
      FixtureBytes(PacketOf({Oneliner("21:1/102 00000021", "Eve", "Evil", {"cut"})}));
  dir_.Write("in/2cut.pkt", whole.substr(0, whole.size() - 30));
  FixturePacket lower = PacketOf({Oneliner("21:1/102 00000022", "Zed", "Other BBS", {"fine"})});
  lower.password = "secret";  // compared without regard to case
  Arrive("3good.pkt", lower);
  FixturePacket elsewhere = PacketOf({Oneliner("21:1/102 00000023", "Zed", "Other", {"x"})});
  elsewhere.dest_node = 999;
  Arrive("4elsewhere.pkt", elsewhere);
  dir_.Write("in/readme.txt", "not a packet");

  const TossReport report = TossInbound(config_);
  EXPECT_EQ(report.packets, 1);
  EXPECT_EQ(report.not_for_us, 1);
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].packet, "bad/1wrong.pkt");
  EXPECT_EQ(report.refused[0].reason, "wrong password");
  EXPECT_EQ(report.refused[1].packet, "bad/2cut.pkt");
  EXPECT_EQ(report.refused[1].reason.rfind("malformed: ", 0), 0u) << report.refused[1].reason;
  EXPECT_EQ(Wall(), (std::vector<std::string>{"Zed @ Other BBS|fine"}));
  EXPECT_EQ(Names("bad"), (std::vector<std::string>{"1wrong.pkt", "2cut.pkt"}));
  EXPECT_EQ(Names("in"), (std::vector<std::string>{"4elsewhere.pkt", "readme.txt"}));
}

TEST_F(IbbsTossTest, APacketCutAtAnyFieldPutsNothingOnTheWall) {
  const std::string whole =
      FixtureBytes(PacketOf({Oneliner("21:1/102 00000030", "Zed", "Other BBS", {"one"}),
                             Oneliner("21:1/102 00000031", "Zed", "Other BBS", {"two"})}));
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
  ASSERT_EQ(Wall().size(), 1u);
  EXPECT_EQ(SendQueued(config_, queue, clock).sent, 0);
  EXPECT_TRUE(Names("outb").empty());
}

TEST_F(IbbsTossTest, TwoTossesAtOnceTossEachPacketOnce) {
  for (int p = 0; p < 20; ++p) {
    std::vector<FixtureMessage> messages;
    for (int m = 0; m < 20; ++m) {
      const std::string n = std::to_string(p * 20 + m);
      messages.push_back(Oneliner("21:1/102 " + n, "Zed", "Other BBS", {"line " + n}));
    }
    Arrive(std::to_string(p) + ".pkt", PacketOf(messages));
  }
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
  EXPECT_EQ(Names("in"), std::vector<std::string>{"a.pkt"});
}

}  // namespace
}  // namespace scribble
