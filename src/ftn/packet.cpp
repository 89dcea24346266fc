/*
 * Translates type-2 packets between their byte layout and structs, and a message's date field
 * between text and time. Reading goes through ReadPacketView, which parses the header and then
 * walks the messages with one running offset; ReadPacket copies that result into strings of its
 * own. Writing goes the other way: PacketBytes puts out the header, each message and the end mark,
 * and the field limits used there are those the reader enforces. The functions share no state
 * beyond constants, and malformed input comes back as an empty optional, with an error text from
 * the two whole-packet readers.
 */
#include "ftn/packet.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace scribble {
namespace {

constexpr uint16_t kPacketType = 2;
constexpr uint16_t kMessageType = 2;
constexpr uint16_t kPointNet = 0xFFFF;
constexpr uint8_t kProductCodeLow = 0xFE;  // no product code registered
constexpr uint16_t kCapabilityWord = 0x0001;
constexpr size_t kPackedHeaderSize = 14;
// One more than the longest name, since TakeString counts the NUL in its limit: 35 bytes of name
// and the NUL make 36.
constexpr size_t kMaxToFromField = PackedMessage::kMaxNameLength + 1;
constexpr size_t kMaxSubjectField = PackedMessage::kMaxSubjectLength + 1;

// The index is PacketTime's month, 0 for Jan. PackedDateTime writes these spellings and
// ReadPackedDateTime matches them by exact case, so a change here alters both.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Low byte first: the bytes 02 01 give 0x0102. There is no bounds check, so the caller must
// already know that offset + 1 lies inside the bytes.
uint16_t Word(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void PutWord(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// A NUL-terminated field of at most `limit` bytes (NUL included) at `offset`; moves past it.
// Nothing when no NUL comes within the limit or the bytes.
std::optional<std::string_view> TakeString(std::span<const uint8_t> bytes, size_t& offset,
                                           size_t limit) {
  if (offset >= bytes.size())
    return std::nullopt;
  // The search stops at the field's limit or the end of the bytes, whichever comes first, so a
  // missing NUL cannot make it run on into later fields or past the buffer.
  const size_t end = std::min(bytes.size(), offset + limit);
  const auto* start = bytes.data() + offset;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, end - offset));
  if (!nul)
    return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(start),
                              static_cast<size_t>(nul - start));
  // The offset moves only on success, by the text and its NUL, so it can reach the end of the
  // bytes but never pass it.
  offset += text.size() + 1;
  return text;
}

std::string Cut(const std::string& text, size_t width) {
  std::string cut = text.substr(0, width);
  // A NUL inside would end the field early; it is never part of a name.
  for (char& byte : cut) {
    // A blank rather than removal keeps the length, so the cut made above still holds.
    if (byte == '\0')
      byte = ' ';
  }
  return cut;
}

}  // namespace

std::optional<PacketHeader> ReadPacketHeader(std::span<const uint8_t> bytes) {
  // The size test has to come first: every fixed offset read below, up to the word at 52, relies
  // on the 58 bytes being there.
  if (bytes.size() < PacketHeader::kSize || Word(bytes, 18) != kPacketType)
    return std::nullopt;
  PacketHeader header;
  header.origin.node = Word(bytes, 0);
  header.destination.node = Word(bytes, 2);
  header.created = {Word(bytes, 4),  Word(bytes, 6),  Word(bytes, 8),
                    Word(bytes, 10), Word(bytes, 12), Word(bytes, 14)};
  header.origin.net = Word(bytes, 20);
  header.destination.net = Word(bytes, 22);
  const auto* password = bytes.data() + 26;
  size_t length = 0;
  // A password that fills all eight bytes has no NUL after it, so the width ends the loop as well.
  while (length < PacketHeader::kPasswordWidth && password[length] != 0)
    ++length;
  header.password.assign(password, password + length);
  const uint16_t capability_copy = Word(bytes, 40);
  const uint16_t capability = Word(bytes, 44);
  const auto swapped = static_cast<uint16_t>((capability_copy >> 8) | (capability_copy << 8));
  // Two zero words also match each other, so the low bit must be set too before the fields from 46
  // on are believed.
  header.type_2_plus = capability == swapped && (capability & 1) != 0;
  if (header.type_2_plus) {
    header.origin.zone = Word(bytes, 46);
    header.destination.zone = Word(bytes, 48);
    header.origin.point = Word(bytes, 50);
    header.destination.point = Word(bytes, 52);
    // A net of 65535 with a point set is only a marker; the real net is then in the auxiliary word
    // at 38.
    if (header.origin.net == kPointNet && header.origin.point != 0)
      header.origin.net = Word(bytes, 38);
  }
  // Plain type 2, or a 2+ writer that left the new zones empty: the old copies.
  if (header.origin.zone == 0)
    header.origin.zone = Word(bytes, 34);
  if (header.destination.zone == 0)
    header.destination.zone = Word(bytes, 36);
  return header;
}

// All or nothing: the packet is set only once the closing type 0 has been reached. Any earlier
// failure returns the error alone, and the messages parsed until then are dropped.
PacketViewReading ReadPacketView(std::span<const uint8_t> bytes) {
  PacketViewReading reading;
  if (bytes.size() < PacketHeader::kSize) {
    reading.error = "truncated in the packet header";
    return reading;
  }
  std::optional<PacketHeader> header = ReadPacketHeader(bytes);
  if (!header) {
    reading.error = "not a type-2 packet (type " + std::to_string(Word(bytes, 18)) + ")";
    return reading;
  }
  PacketView packet;
  packet.header = std::move(*header);
  // Counts from 1 and names the message being read, which is not in the list yet: with two stored,
  // it says "message 3".
  const auto which = [&packet] { return "message " + std::to_string(packet.messages.size() + 1); };
  size_t offset = PacketHeader::kSize;
  for (;;) {
    // The offset never exceeds the size, so this unsigned subtraction cannot wrap round.
    if (bytes.size() - offset < 2) {
      reading.error =
          "truncated: no end of packet after message " + std::to_string(packet.messages.size());
      return reading;
    }
    const uint16_t type = Word(bytes, offset);
    if (type == 0) {
      packet.end_offset = offset + 2;
      break;
    }
    if (type != kMessageType) {
      reading.error = which() + " is of type " + std::to_string(type);
      return reading;
    }
    // 14 bytes of fixed words and 20 of date: this one check covers the Word calls below and the
    // step over the date field.
    if (bytes.size() - offset < kPackedHeaderSize + PackedMessage::kDateWidth) {
      reading.error = "truncated in the header of " + which();
      return reading;
    }
    PackedMessageView message;
    message.orig_node = Word(bytes, offset + 2);
    message.dest_node = Word(bytes, offset + 4);
    message.orig_net = Word(bytes, offset + 6);
    message.dest_net = Word(bytes, offset + 8);
    message.attribute = Word(bytes, offset + 10);
    message.cost = Word(bytes, offset + 12);
    offset += kPackedHeaderSize;
    // The date is read through a copy of the offset because its field is always 20 bytes wide,
    // wherever its NUL falls. Moving the real offset by the text's length would start the
    // addressee inside the padding of a short date.
    size_t date_offset = offset;
    const auto date = TakeString(bytes, date_offset, PackedMessage::kDateWidth);
    if (!date) {
      reading.error = "the date of " + which() + " has no terminator";
      return reading;
    }
    message.date_time = *date;
    offset += PackedMessage::kDateWidth;
    // Each field starts where the one before ended, so one failure leaves all later ones empty.
    // The first empty one is therefore the field to name in the error.
    const auto to = TakeString(bytes, offset, kMaxToFromField);
    const auto from = to ? TakeString(bytes, offset, kMaxToFromField) : std::nullopt;
    const auto subject = from ? TakeString(bytes, offset, kMaxSubjectField) : std::nullopt;
    // The text has no width of its own; only the end of the bytes bounds it.
    const auto text = subject ? TakeString(bytes, offset, bytes.size()) : std::nullopt;
    if (!text) {
      const char* field = !to ? "addressee" : !from ? "sender" : !subject ? "subject" : "text";
      reading.error =
          std::string("the ") + field + " of " + which() + " has no terminator within its field";
      return reading;
    }
    message.to = *to;
    message.from = *from;
    message.subject = *subject;
    message.text = *text;
    packet.messages.push_back(message);
  }
  reading.packet = std::move(packet);
  return reading;
}

// Parses through ReadPacketView, then copies every text, so the result may outlive the bytes it
// was read from.
PacketReading ReadPacket(std::span<const uint8_t> bytes) {
  PacketViewReading view = ReadPacketView(bytes);
  PacketReading reading;
  reading.error = std::move(view.error);
  if (!view.packet)
    return reading;
  Packet packet;
  packet.header = std::move(view.packet->header);
  packet.end_offset = view.packet->end_offset;
  for (const PackedMessageView& m : view.packet->messages) {
    packet.messages.push_back({m.orig_node, m.dest_node, m.orig_net, m.dest_net, m.attribute,
                               m.cost, std::string(m.date_time), std::string(m.to),
                               std::string(m.from), std::string(m.subject), std::string(m.text)});
  }
  reading.packet = std::move(packet);
  return reading;
}

// The offsets ReadPacketHeader uses follow purely from the order and width of the writes here.
// Adding, dropping or reordering one shifts everything after it.
std::string PacketHeaderBytes(const PacketHeader& header) {
  std::string out;
  out.reserve(PacketHeader::kSize);
  const FtnAddress& from = header.origin;
  const FtnAddress& to = header.destination;
  PutWord(out, from.node);
  PutWord(out, to.node);
  const PacketTime& t = header.created;
  for (const int field : {t.year, t.month, t.day, t.hour, t.minute, t.second})
    PutWord(out, static_cast<uint16_t>(field));
  PutWord(out, 0);  // baud
  PutWord(out, kPacketType);
  PutWord(out, from.point != 0 ? kPointNet : from.net);
  PutWord(out, to.net);
  out.push_back(static_cast<char>(kProductCodeLow));
  out.push_back(1);  // revision, major
  std::string password = header.password.substr(0, PacketHeader::kPasswordWidth);
  password.resize(PacketHeader::kPasswordWidth, '\0');
  out += password;
  // The zones go out twice, here at 34 and again at 46, so a reader that knows only the older
  // place finds them as well.
  PutWord(out, from.zone);
  PutWord(out, to.zone);
  PutWord(out, from.point != 0 ? from.net : 0);  // auxNet
  // The capability word with its bytes exchanged: 0x0001 becomes 0x0100, stored as 00 01 at offset
  // 40, against 01 00 at offset 44. ReadPacketHeader swaps this copy back and compares the two.
  PutWord(out, static_cast<uint16_t>((kCapabilityWord >> 8) | (kCapabilityWord << 8)));
  out.push_back(0);  // product code, high byte
  out.push_back(0);  // revision, minor
  PutWord(out, kCapabilityWord);
  PutWord(out, from.zone);
  PutWord(out, to.zone);
  PutWord(out, from.point);
  PutWord(out, to.point);
  out.append(4, '\0');  // product data
  return out;
}

void AppendPackedMessage(std::string& packet, const PackedMessage& message) {
  PutWord(packet, kMessageType);
  PutWord(packet, message.orig_node);
  PutWord(packet, message.dest_node);
  PutWord(packet, message.orig_net);
  PutWord(packet, message.dest_net);
  PutWord(packet, message.attribute);
  PutWord(packet, message.cost);
  // Cutting to 19 bytes before padding to 20 leaves at least one NUL, without which ReadPacketView
  // would refuse the message.
  std::string date = Cut(message.date_time, PackedMessage::kDateWidth - 1);
  date.resize(PackedMessage::kDateWidth, '\0');
  packet += date;
  packet += Cut(message.to, PackedMessage::kMaxNameLength);
  packet.push_back('\0');
  packet += Cut(message.from, PackedMessage::kMaxNameLength);
  packet.push_back('\0');
  packet += Cut(message.subject, PackedMessage::kMaxSubjectLength);
  packet.push_back('\0');
  for (const char byte : message.text) {
    if (byte != '\0')
      packet.push_back(byte);
  }
  packet.push_back('\0');
}

std::string PacketBytes(const Packet& packet) {
  std::string bytes = PacketHeaderBytes(packet.header);
  for (const PackedMessage& message : packet.messages)
    AppendPackedMessage(bytes, message);
  // Two zero bytes read as a message type of 0, which is what ends the loop in ReadPacketView.
  bytes += kPacketEnd;
  return bytes;
}

std::string PackedDateTime(const PacketTime& time) {
  char text[32];
  // A month read from a packet header is not range-checked and can be as large as 65535, so
  // anything outside 0 to 11 becomes Jan instead of indexing past the table.
  const int month = time.month >= 0 && time.month < 12 ? time.month : 0;
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", time.day % 100, kMonths[month],
                time.year % 100, time.hour % 100, time.minute % 100, time.second % 100);
  return text;
}

std::optional<PacketTime> ReadPackedDateTime(std::string_view field) {
  // "24 Dec 26  09:30:00": digits where the shape has 0, the month's name where it has M,
  // and the shape's own blanks and colons.
  constexpr std::string_view kShape = "00 MMM 00  00:00:00";
  // The exact length of 19 is what lets the code below index fixed positions without further
  // checks.
  if (field.size() != kShape.size())
    return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = field[i] >= '0' && field[i] <= '9';
    // A position marked M passes with any byte here, as the name is looked up afterwards. A day
    // padded with a blank, such as " 5 Dec", fails because a digit is required there.
    if (kShape[i] == '0' ? !digit : kShape[i] != 'M' && field[i] != kShape[i])
      return std::nullopt;
  }
  const auto number = [field](size_t at) { return (field[at] - '0') * 10 + (field[at + 1] - '0'); };
  const auto month = std::find_if(kMonths.begin(), kMonths.end(),
                                  [field](const char* name) { return field.substr(3, 3) == name; });
  PacketTime time;
  time.day = number(0);
  // 79 gives 2079 and 80 gives 1980.
  time.year = number(7) + (number(7) < 80 ? 2000 : 1900);
  time.hour = number(11);
  time.minute = number(14);
  time.second = number(17);
  // Second 60 is let through, as in a leap second. The day is held only to 1 to 31, not to the
  // length of its month.
  if (month == kMonths.end() || time.day < 1 || time.day > 31 || time.hour > 23 ||
      time.minute > 59 || time.second > 60)
    return std::nullopt;
  time.month = static_cast<int>(month - kMonths.begin());
  return time;
}

std::optional<std::time_t> PackedDateTimeUtc(std::string_view field,
                                             std::optional<int> utc_offset_minutes) {
  const std::optional<PacketTime> local = ReadPackedDateTime(field);
  if (!local || !utc_offset_minutes)
    return std::nullopt;
  using namespace std::chrono;
  // Chrono counts months from 1, PacketTime from 0. A day beyond the month's end rolls over in the
  // conversion to sys_days: 31 Feb 2026 becomes 3 March.
  const sys_days day = year{local->year} / month{static_cast<unsigned>(local->month + 1)} /
                       static_cast<unsigned>(local->day);
  // The offset is subtracted because clocks east of UTC run ahead: 09:30 at +60 minutes is 08:30
  // UTC, and at -60 it is 10:30.
  const sys_seconds moment = day + hours{local->hour} + minutes{local->minute} +
                             seconds{local->second} - minutes{*utc_offset_minutes};
  return static_cast<std::time_t>(moment.time_since_epoch().count());
}

}  // namespace scribble
