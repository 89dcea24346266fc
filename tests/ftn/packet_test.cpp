/*
 * Checks how type-2 packets are read from bytes and written to them, and how the date field of a
 * packed message is turned into a time. The reading tests mostly start from the packet of
 * TwoMessages, change one field or byte, and pass the result through Read, which gives either a
 * packet or an error text. One test goes the other way round, from a Packet through PacketBytes
 * and back. Months count from 0 throughout, so 11 is December.
 */
#include "ftn/packet.h"

#include <gtest/gtest.h>

#include <string>

#include "ftn/echomail.h"
#include "ftn/packet_fixtures.h"

namespace scribble {
namespace {

using scribble::testing::FixtureBytes;
using scribble::testing::FixtureMessage;
using scribble::testing::FixturePacket;

// Callers pass temporary strings and use the reading after these are gone, so a PacketReading must
// own its texts and not point into the bytes.
PacketReading Read(const std::string& bytes) {
  return ReadPacket(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The first message leaves its names, subject and date to the fixture's defaults, which the first
// test below spells out; the second sets its own names and subject.
FixturePacket TwoMessages() {
  FixturePacket packet;
  packet.messages.push_back({.text = "AREA:FSX_DAT\rOneliner: one\r"});
  packet.messages.push_back({.to = "All", .from = "Sysop", .subject = "Hi", .text = "two\r"});
  return packet;
}

TEST(PacketTest, ReadsAnotherBoardsType2PlusPacket) {
  FixturePacket fixture = TwoMessages();
  fixture.dest_point = 3;
  const PacketReading reading = Read(FixtureBytes(fixture));
  ASSERT_TRUE(reading.packet) << reading.error;
  const Packet& packet = *reading.packet;
  EXPECT_EQ(packet.header.origin, (FtnAddress{21, 1, 100, 0}));
  EXPECT_EQ(packet.header.destination, (FtnAddress{21, 1, 101, 3}));
  EXPECT_EQ(packet.header.password, "SECRET");
  EXPECT_TRUE(packet.header.type_2_plus);
  ASSERT_EQ(packet.messages.size(), 2u);
  EXPECT_EQ(packet.messages[0].to, "IBBS1LINE");
  EXPECT_EQ(packet.messages[0].from, "Zed Zebra");
  EXPECT_EQ(packet.messages[0].subject, "InterBBS Oneliner");
  EXPECT_EQ(packet.messages[0].date_time, "24 Dec 26  09:30:00");
  EXPECT_EQ(packet.messages[0].text, "AREA:FSX_DAT\rOneliner: one\r");
  EXPECT_EQ(packet.messages[1].from, "Sysop");
  EXPECT_EQ(packet.messages[1].text, "two\r");
}

// The zone must still come out as 21 when the header is not marked as type 2+.
TEST(PacketTest, APlainType2HeaderGivesItsOldZonesAndNoPoints) {
  FixturePacket fixture = TwoMessages();
  fixture.type_2_plus = false;
  const PacketReading reading = Read(FixtureBytes(fixture));
  ASSERT_TRUE(reading.packet) << reading.error;
  EXPECT_FALSE(reading.packet->header.type_2_plus);
  EXPECT_EQ(reading.packet->header.destination, (FtnAddress{21, 1, 101, 0}));
}

TEST(PacketTest, WhatWeWriteReadsBackFromAPoint) {
  Packet packet;
  // A point writing to its own node: both addresses share zone, net and node, and only the 7 tells
  // them apart.
  packet.header.origin = {21, 1, 100, 7};
  packet.header.destination = {21, 1, 100, 0};
  packet.header.created = {2026, 11, 25, 7, 30, 15};
  packet.header.password = "PASSWORD9";  // cut to 8
  PackedMessage message;
  message.date_time = PackedDateTime(packet.header.created);
  message.to = "IBBS1LINE";
  // The name field holds 36 bytes with its terminator, so 35 of the 50 characters come back.
  message.from = std::string(50, 'n');
  message.subject = "InterBBS Oneliner";
  // The length is given so that the string keeps its NUL. A NUL ends the text in a packet, so the
  // writer has to drop it: left in, it would end the message after "with a NUL" and the rest would
  // be taken for what follows.
  message.text = std::string("with a NUL\0inside\r", 18);
  packet.messages.push_back(message);
  const std::string bytes = PacketBytes(packet);
  EXPECT_EQ(bytes.substr(20, 2), "\xFF\xFF");                  // a point's origin net
  EXPECT_EQ(bytes.substr(38, 2), std::string("\x01\x00", 2));  // its net in auxNet
  const PacketReading reading = Read(bytes);
  ASSERT_TRUE(reading.packet) << reading.error;
  EXPECT_EQ(reading.packet->header.origin, packet.header.origin);
  EXPECT_EQ(reading.packet->header.destination, packet.header.destination);
  EXPECT_EQ(reading.packet->header.password, "PASSWORD");
  ASSERT_EQ(reading.packet->messages.size(), 1u);
  EXPECT_EQ(reading.packet->messages[0].date_time, "25 Dec 26  07:30:15");
  EXPECT_EQ(reading.packet->messages[0].from, std::string(35, 'n'));
  EXPECT_EQ(reading.packet->messages[0].text, "with a NULinside\r");
  // The reader has to get through the packet's end marker as well, not just the last message.
  EXPECT_EQ(reading.packet->end_offset, bytes.size());
}

TEST(PacketTest, APacketCutShortAnywhereIsMalformed) {
  const std::string bytes = FixtureBytes(TwoMessages());
  // The longest cut lacks a single byte, so even an incomplete end marker makes the whole packet
  // malformed, although both messages are there.
  for (size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(Read(bytes.substr(0, length)).packet) << "cut at " << length;
}

TEST(PacketTest, FieldsWithoutTheirTerminatorsAndWrongTypesAreMalformed) {
  struct Case {
    FixtureMessage message;
    std::string error;
  };
  // The names have 36 bytes and the subject 72, terminator included, so 36 and 72 characters are
  // each one too many.
  const std::vector<Case> cases = {
      {{.to = std::string(36, 't'), .text = ""},
       "the addressee of message 1 has no terminator within its field"},
      {{.from = std::string(40, 'f'), .text = ""},
       "the sender of message 1 has no terminator within its field"},
      {{.subject = std::string(72, 's'), .text = ""},
       "the subject of message 1 has no terminator within its field"},
  };
  for (const Case& c : cases) {
    FixturePacket fixture;
    fixture.messages.push_back(c.message);
    const PacketReading reading = Read(FixtureBytes(fixture));
    EXPECT_FALSE(reading.packet);
    EXPECT_EQ(reading.error, c.error);
  }
  std::string bytes = FixtureBytes(TwoMessages());
  // The low byte of the packet type, at offset 18 of the header.
  bytes[18] = 3;
  EXPECT_EQ(Read(bytes).error, "not a type-2 packet (type 3)");
  bytes = FixtureBytes(TwoMessages());
  // The header is 58 bytes long, so this is the low byte of the first message's type.
  bytes[58] = 9;
  EXPECT_EQ(Read(bytes).error, "message 1 is of type 9");
}

TEST(PacketTest, APackedDateFieldIsReadOnlyInItsOwnShape) {
  const std::optional<PacketTime> read = ReadPackedDateTime("24 Dec 26  09:30:05");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->year, 2026);
  EXPECT_EQ(read->month, 11);
  EXPECT_EQ(read->day, 24);
  EXPECT_EQ(read->hour, 9);
  EXPECT_EQ(read->minute, 30);
  EXPECT_EQ(read->second, 5);
  // Two-digit years fall on both sides of 2000: 85 is 1985, while 26 above is 2026.
  EXPECT_EQ(ReadPackedDateTime("01 Jan 85  00:00:00")->year, 1985);
  EXPECT_EQ(ReadPackedDateTime(PackedDateTime({2027, 2, 3, 4, 5, 6}))->month, 2);
  // Among these are a single blank before the time, an unknown month name, day 32, hour 24 and a
  // weekday put first.
  for (const char* field : {"", "24 Dec 26 09:30:05", "24 Dez 26  09:30:05", "32 Dec 26  09:30:05",
                            "24 Dec 26  24:30:05", "Tue 24 Dec 26 09:30", "2x Dec 26  09:30:05"})
    EXPECT_FALSE(ReadPackedDateTime(field)) << field;
  // 09:30 at UTC-5 is 14:30 UTC.
  EXPECT_EQ(PackedDateTimeUtc("24 Dec 26  09:30:00", -300), std::time_t{1798122600});
  // Without an offset there is no time at all; the field is not taken to be in UTC.
  EXPECT_FALSE(PackedDateTimeUtc("24 Dec 26  09:30:00", std::nullopt));
}

}  // namespace
}  // namespace scribble
