#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "support/wall_files.h"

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

class IbbsTossTest : public FtnDoorDir {
 protected:
  void Arrive(const std::string& name, const FixturePacket& packet) {
    dir_.Write("in/" + name, FixtureBytes(packet));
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

TEST_F(IbbsTossTest, AWallWithoutRoomKeepsThePackets) {
  Arrive("a.pkt", PacketOf({Oneliner("21:1/102 00000050", "Zed", "Other BBS", {"theirs"})}));
  mkdir("IBBS.WAL", 0755);  // a directory where the wall should be
  EXPECT_THROW(TossInbound(config_), DoorError);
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
