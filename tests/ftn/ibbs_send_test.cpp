/*
 * Follows oneliners from an append on the shared wall, through the queue, into a packet in the
 * outbound, and reads that packet back to check it. An append given the queue as its journal is
 * announced with RecordComing and settled with RecordWritten or RecordNotWritten; SendQueued then
 * compares what is queued with the wall and writes what is still due. The tests also cover the
 * cases where an entry must wait, stay home or go out although its record has moved. The clock
 * stands still, so serials, dates and file names can be given exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftn/echomail.h"
#include "ftn/ftn_door_dir.h"
#include "ftn/ibbs_sender.h"
#include "ftn/packet.h"
#include "ftn/shared_wall_queue.h"
#include "platform/door_error.h"
#include "platform/text.h"
#include "records/entry_stamps.h"
#include "records/record_file.h"
#include "walltools/record_file_change.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

using scribble::testing::FtnDoorDir;

// 2026-12-25 07:30:00 UTC, an hour east.
constexpr std::time_t kNow = 1798183800;

// Sorted because a directory iterator promises no order. Comparing the whole list also shows that
// no flag or other leftover file stays behind.
std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes live only until the return, so the reading handed back must not point into them.
PacketReading ReadPacketFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ReadPacket(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

class IbbsSendTest : public FtnDoorDir {
 protected:
  // Writes to the wall and queues in one step through the journal. The name is in lower case on
  // purpose to the test's effect: the entries must still be matched to the queue's IBBS.WAL.
  int Write(std::string_view writer, std::string_view text) {
    WallAppendOptions options;
    options.journal = &queue_;
    return AppendWallEntry("ibbs.wal", WallEntryRecord(writer, text), EntryDateNow(), options)
        .record_number;
  }

  // Declared before the queue, which is built with it. The base class has already changed into the
  // temporary directory by then, so the relative wall name falls there.
  FixedUtcClock clock_{kNow, 3600};
  SharedWallQueue queue_{"IBBS.WAL", clock_};
};

TEST_F(IbbsSendTest, EveryQueuedEntryGoesAsOneMessageOfOnePacketInTheOutbound) {
  Write("Anna Graff", "First line");
  WallAppendOptions other_wall;
  other_wall.journal = &queue_;
  // The same journal is given for a wall that is not shared: the queue must pass over it by its
  // name, so 2 entries go and not 3.
  AppendWallEntry("MAIN.WAL", WallEntryRecord("Anna Graff", "not shared"), std::nullopt,
                  other_wall);
  Write("Bob", "Second line");
  const SendReport report = SendQueued(config_, queue_, clock_);
  EXPECT_EQ(report.sent, 2);
  // Net 1 and node 100 of the uplink, in hex with four digits each, make 0001 and 0064.
  EXPECT_EQ(report.packet, config_.outbound + "/00010064.out");
  // The busy flag is gone again; the packet is binkd's to send.
  EXPECT_EQ(DirectoryNames(config_.outbound), std::vector<std::string>{"00010064.out"});

  const PacketReading reading = ReadPacketFile(report.packet);
  ASSERT_TRUE(reading.packet) << reading.error;
  const Packet& packet = *reading.packet;
  EXPECT_EQ(packet.header.origin, config_.address);
  EXPECT_EQ(packet.header.destination, config_.uplink);
  EXPECT_EQ(packet.header.password, "SECRET");
  // 07:30 UTC with the clock's offset of 3600 seconds is 08:30, and the same offset gives the 0100
  // of TZUTC below.
  EXPECT_EQ(packet.header.created.hour, 8);
  ASSERT_EQ(packet.messages.size(), 2u);
  const PackedMessage& first = packet.messages[0];
  EXPECT_EQ(first.to, "IBBS1LINE");
  EXPECT_EQ(first.from, "Anna Graff");
  EXPECT_EQ(first.subject, "InterBBS Oneliner");
  EXPECT_EQ(first.date_time, "25 Dec 26  08:30:00");
  EXPECT_EQ(first.orig_node, 101);
  EXPECT_EQ(first.dest_node, 100);
  const EchomailText text = ParseEchomailText(first.text);
  EXPECT_EQ(text.area, "FSX_DAT");
  EXPECT_EQ(text.body, (std::vector<std::string_view>{"Author: Anna Graff", "Source: Board A",
                                                      "Oneliner: First line"}));
  EXPECT_NE(first.text.find("\x01TZUTC: 0100\r"), std::string::npos);
  // The literal is split because C is a hex digit: joined, the escape would run on into the
  // letters of CHRS.
  EXPECT_NE(first.text.find("\x01"
                            "CHRS: CP437 2\r"),
            std::string::npos);
  const EchomailText second = ParseEchomailText(packet.messages[1].text);
  EXPECT_EQ(second.body.back(), "Oneliner: Second line");
  // Serials go up from the time, and never repeat.
  EXPECT_EQ(text.msgid, "21:1/101 6b2e1b78");
  // 1798183800 is 6b2e1b78 in hex, the first line's serial. The second gets the next number, as
  // the clock has not moved and the MAIN.WAL line between them took none.
  EXPECT_EQ(second.msgid, "21:1/101 6b2e1b79");

  // Sent once: the next send has nothing, and writes nothing.
  const SendReport again = SendQueued(config_, queue_, clock_);
  EXPECT_EQ(again.sent, 0);
  EXPECT_EQ(ReadPacketFile(report.packet).packet->messages.size(), 2u);
  Write("Cy", "Third line");
  const PacketReading later = ReadPacketFile(SendQueued(config_, queue_, clock_).packet);
  const EchomailText third = ParseEchomailText(later.packet->messages.back().text);
  // The clock still reads the same second, so 7a shows that the last serial is remembered after
  // its entries were sent.
  EXPECT_EQ(third.msgid, "21:1/101 6b2e1b7a");
}

TEST_F(IbbsSendTest, NothingQueuedWritesNothing) {
  EXPECT_EQ(SendQueued(config_, queue_, clock_).sent, 0);
  EXPECT_TRUE(DirectoryNames(config_.outbound).empty());
  // Looking for entries must not create the queue file either.
  EXPECT_EQ(access(kInterBbsQueueFile, F_OK), -1);
}

TEST_F(IbbsSendTest, APacketWaitingForTheMailerIsAddedTo) {
  Write("Anna Graff", "First line");
  SendQueued(config_, queue_, clock_);
  Write("Bob", "Second line");
  const SendReport report = SendQueued(config_, queue_, clock_);
  EXPECT_EQ(report.sent, 1);
  const PacketReading reading = ReadPacketFile(report.packet);
  ASSERT_TRUE(reading.packet) << reading.error;
  // The first line is still in the file the mailer has not fetched; the second send adds to it
  // rather than replacing it, and reports only its own entry.
  ASSERT_EQ(reading.packet->messages.size(), 2u);
  EXPECT_EQ(ParseEchomailText(reading.packet->messages[1].text).body.back(),
            "Oneliner: Second line");

  // One that is not a whole packet is left as it is, and the entries stay queued.
  dir_.Write("outb/00010064.out", "garbage");
  Write("Cy", "Third line");
  EXPECT_THROW(SendQueued(config_, queue_, clock_), DoorError);
  EXPECT_EQ(dir_.Read("outb/00010064.out"), "garbage");
  unlink("outb/00010064.out");
  // The count of 1 is Cy's line alone: the failed send kept it queued, and the two lines sent
  // before do not come back.
  EXPECT_EQ(SendQueued(config_, queue_, clock_).sent, 1);
}

TEST_F(IbbsSendTest, TheMailersBusyFlagIsHonouredUntilItIsStale) {
  Write("Anna Graff", "First line");
  dir_.Write("outb/00010064.bsy", "binkd\n");
  const SendReport busy = SendQueued(config_, queue_, clock_);
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.sent, 0);
  EXPECT_EQ(DirectoryNames(config_.outbound), std::vector<std::string>{"00010064.bsy"});

  // A flag left a day ago by a mailer that died no longer holds the node.
  clock_.Set(time(nullptr) + 24 * 3600);
  const SendReport sent = SendQueued(config_, queue_, clock_);
  EXPECT_FALSE(sent.busy);
  EXPECT_EQ(sent.sent, 1);
  // The stale flag is gone as well, and the sender has left none of its own.
  EXPECT_EQ(DirectoryNames(config_.outbound), std::vector<std::string>{"00010064.out"});
}

TEST_F(IbbsSendTest, APointUplinkAndAPacketDirectory) {
  config_.uplink = {21, 1, 100, 5};
  Write("Anna Graff", "to a point");
  // A point's packet goes in a directory named for its node, under the point number in eight hex
  // digits.
  EXPECT_EQ(SendQueued(config_, queue_, clock_).packet,
            config_.outbound + "/00010064.pnt/00000005.out");

  config_.outbound_kind = OutboundKind::PacketDir;
  // The empty inbound serves as a second outbound, since the first now holds the point's directory
  // and the list below must show the packet alone.
  config_.outbound = dir_.File("in");
  Write("Bob", "plain packet");
  const SendReport report = SendQueued(config_, queue_, clock_);
  // A packet directory has no name tied to the uplink's address; the file is named by a number,
  // here one past the clock's 6b2e1b78.
  EXPECT_EQ(report.packet, config_.outbound + "/6b2e1b79.pkt");
  EXPECT_EQ(DirectoryNames(config_.outbound), std::vector<std::string>{"6b2e1b79.pkt"});
  ASSERT_TRUE(ReadPacketFile(report.packet).packet);
}

TEST_F(IbbsSendTest, AnEntryWhoseRecordNeverReachedTheWallIsNotSent) {
  // The door killed after queuing, before its record was written: the wall never has the
  // entry's serial, and the append never marked it written.
  {
    // A queue object of its own plays the other door. It goes out of scope with its entry neither
    // confirmed nor taken back.
    SharedWallQueue killed("IBBS.WAL", clock_);
    killed.RecordComing("IBBS.WAL", 1, WallEntryRecord("Anna Graff", "never written").bytes,
                        FreshSerial(1));
  }
  Write("Bob", "written");
  // An older door's entry names its slot: the same line queued twice for it (an append
  // retried after a kill) goes once, and one whose slot holds another line not at all.
  queue_.RecordComing("IBBS.WAL", 1, WallEntryRecord("Bob", "written").bytes, 0);
  queue_.RecordWritten();
  queue_.RecordComing("IBBS.WAL", 1, WallEntryRecord("Cy", "not there").bytes, 0);
  queue_.RecordWritten();
  const SendReport report = SendQueued(config_, queue_, clock_);
  // Four entries are queued. Bob's two go, one found by serial and one by slot; Anna's, whose
  // serial the wall lacks, and Cy's, whose slot holds other bytes, are counted in not_on_wall.
  EXPECT_EQ(report.sent, 2);
  EXPECT_EQ(report.not_on_wall, 2);
  const PacketReading reading = ReadPacketFile(report.packet);
  ASSERT_EQ(reading.packet->messages.size(), 2u);
  EXPECT_EQ(reading.packet->messages[0].from, "Bob");
  EXPECT_EQ(reading.packet->messages[1].from, "Bob");
  EXPECT_NE(ParseEchomailText(reading.packet->messages[0].text).msgid,
            ParseEchomailText(reading.packet->messages[1].text).msgid);
}

struct ChangeCase {
  std::vector<std::string> removed;  // by their texts
  // Decides the fate of a removed line that is still queued: Withdrawn takes it back from the
  // send, Trimmed drops it from this wall only.
  EntryRemoval removal;
  std::vector<std::string> sent;
};

// The sysop's changes renumber the wall; the queue names its entries by serial, so every line
// still waiting goes out as it is, a line deleted or purged before it went stays home, and
// one a keep dropped (it left this wall only) still goes.
TEST_F(IbbsSendTest, TheSysopsChangesKeepTheQueueTrue) {
  const std::vector<ChangeCase> cases = {
      {{"old one"}, EntryRemoval::Withdrawn, {"first", "second", "third"}},
      {{"old one", "second"}, EntryRemoval::Withdrawn, {"first", "third"}},
      {{"old one", "first"}, EntryRemoval::Trimmed, {"first", "second", "third"}},
      {{}, EntryRemoval::Withdrawn, {"first", "second", "third"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.sent.size());
    // Each case starts again from the same four lines, so the wall and its dates go together. The
    // queue is carried over and must have been emptied by the send before.
    unlink("IBBS.WAL");
    unlink("IBBS.WAL.DATES");
    // Appended without a journal, so it is never queued. It comes first so that removing it shifts
    // the waiting lines: "first" moves from record 2 to record 1.
    AppendWallEntry("IBBS.WAL", WallEntryRecord("Sysop", "old one"), std::nullopt);
    for (const char* text : {"first", "second", "third"})
      Write("Anna Graff", text);
    {
      // The block ends the change before SendQueued looks at the wall.
      RecordFileChange change("IBBS.WAL");
      const RecordSlots entries = change.Slots(WallEntryRecord::kSize);
      std::vector<size_t> kept;
      for (size_t i = 0; i < entries.size(); ++i) {
        // The text follows the writer's name, which has a fixed width, and is padded with blanks
        // that must go before it can be compared.
        const std::string text(TrimTrailingBlanks(std::string_view(
            reinterpret_cast<const char*>(entries[i].data()) + WallEntryRecord::kWriterNameWidth,
            WallEntryRecord::kEntryTextWidth)));
        if (std::find(c.removed.begin(), c.removed.end(), text) == c.removed.end())
          kept.push_back(i);
      }
      // kept holds slot positions counted from 0, in wall order. The case that removes nothing
      // still rewrites the wall, and the serials must survive that too.
      change.ReplaceKeeping(entries, kept, c.removal);
    }
    const SendReport report = SendQueued(config_, queue_, clock_);
    std::vector<std::string> sent;
    if (!report.packet.empty()) {
      const PacketReading reading = ReadPacketFile(report.packet);
      // Skips the 10 characters of "Oneliner: " and copies the text, which is needed after the
      // reading is gone.
      for (const PackedMessage& message : reading.packet->messages)
        sent.push_back(std::string(ParseEchomailText(message.text).body.back()).substr(10));
      // A packet left here would be added to by the next case's send, and its lines would be
      // counted twice.
      unlink(report.packet.c_str());
    }
    EXPECT_EQ(sent, c.sent);
    // Three lines were queued, so those not sent were withdrawn: with "second" deleted, 3 - 2
    // gives 1. The trimmed "first" still goes, and that case gives 0.
    EXPECT_EQ(report.withdrawn, static_cast<int>(3 - c.sent.size()));
  }
}

TEST_F(IbbsSendTest, AnAppendThatFailedTakesItsEntryOutOfTheQueue) {
  Write("Anna Graff", "kept");
  queue_.RecordComing("IBBS.WAL", 2, WallEntryRecord("Bob", "not written").bytes, FreshSerial(1));
  queue_.RecordNotWritten();
  // Only "kept" remains: RecordNotWritten takes back the entry just announced and leaves the
  // earlier, written one alone.
  EXPECT_EQ(queue_.Hold().HeldCount(), 1);
}

TEST_F(IbbsSendTest, ControlBytesInAnEntryGoAsBlanks) {
  // In a message a carriage return ends a line and a 0x01 at its start marks a control line, so
  // sent raw these bytes could break up the body. Each becomes one blank, and the oneliner stays
  // on a single line.
  Write("Anna\x01Graff", "cr\rin\x01side");
  const PacketReading reading = ReadPacketFile(SendQueued(config_, queue_, clock_).packet);
  const EchomailText text = ParseEchomailText(reading.packet->messages[0].text);
  EXPECT_EQ(text.body, (std::vector<std::string_view>{"Author: Anna Graff", "Source: Board A",
                                                      "Oneliner: cr in side"}));
}

}  // namespace
}  // namespace scribble
