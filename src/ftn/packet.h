#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ftn_address.h"

namespace scribble {

// When a packet was made, as its header gives it (month 0 to 11).
struct PacketTime {
  int year = 0;
  int month = 0;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct PacketHeader {
  static constexpr size_t kSize = 58;
  static constexpr size_t kPasswordWidth = 8;

  FtnAddress origin;
  FtnAddress destination;
  PacketTime created;
  // As stored, without its NUL padding. A secret: compared, never shown.
  std::string password;
  // The FSC-0048 fields were read (or are to be written).
  bool type_2_plus = true;
};

// One packed message (FTS-0001): the header's fields and the text, CR-separated lines.
struct PackedMessage {
  static constexpr size_t kDateWidth = 20;
  // The longest names and subject, without their NUL.
  static constexpr size_t kMaxNameLength = 35;
  static constexpr size_t kMaxSubjectLength = 71;

  uint16_t orig_node = 0;
  uint16_t dest_node = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date_time;  // "DD Mon YY  HH:MM:SS"
  std::string to;
  std::string from;
  std::string subject;
  std::string text;
};

struct Packet {
  PacketHeader header;
  std::vector<PackedMessage> messages;
  // Where the bytes after the packet's end begin (when read).
  size_t end_offset = 0;
};

// A packed message as read, its texts pointing into the packet's bytes.
struct PackedMessageView {
  uint16_t orig_node = 0;
  uint16_t dest_node = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string_view date_time;
  std::string_view to;
  std::string_view from;
  std::string_view subject;
  std::string_view text;
};

struct PacketView {
  PacketHeader header;
  std::vector<PackedMessageView> messages;
  size_t end_offset = 0;
};

struct PacketViewReading {
  std::optional<PacketView> packet;
  std::string error;
};

// Reads a packet's bytes without copying its texts: the views live as long as the bytes.
PacketViewReading ReadPacketView(std::span<const uint8_t> bytes);

// A packet read whole, or why it is malformed (truncated, of another type, a field without
// its terminator).
struct PacketReading {
  std::optional<Packet> packet;
  std::string error;
};

// Reads a packet's bytes. Every field is bounded; bytes after the closing message type of 0
// are ignored.
PacketReading ReadPacket(std::span<const uint8_t> bytes);

// Reads only the header: nothing when the bytes are too short or not of type 2.
std::optional<PacketHeader> ReadPacketHeader(std::span<const uint8_t> bytes);

// The 58 bytes of a type-2+ header (FSC-0048: a point's origin net is 65535, its net in the
// auxiliary net). The password is cut to 8 bytes.
std::string PacketHeaderBytes(const PacketHeader& header);

// Appends one packed message; names and subject are cut to their fields, and NUL bytes in
// the text (which would end it) are left out.
void AppendPackedMessage(std::string& packet, const PackedMessage& message);

// The two bytes that end a packet.
inline constexpr std::string_view kPacketEnd{"\0\0", 2};

// The whole packet: header, messages, end.
std::string PacketBytes(const Packet& packet);

// "DD Mon YY  HH:MM:SS" for a packed message's date field.
std::string PackedDateTime(const PacketTime& time);

// The time a packed message's date field gives, on the writer's clock (a two-digit year below
// 80 is of the 2000s); nothing for a field of another shape.
std::optional<PacketTime> ReadPackedDateTime(std::string_view field);

// The moment a packed message's date field gives, in UTC, for a writer whose clock is
// `utc_offset_minutes` east of UTC (its TZUTC); nothing when either is missing.
std::optional<std::time_t> PackedDateTimeUtc(std::string_view field,
                                             std::optional<int> utc_offset_minutes);

}  // namespace scribble
