// The packet reader on any bytes an inbound may hold: a packet is read whole or refused, its
// texts lie inside the bytes, the copying reader agrees with the viewing one, a packet read
// and written again reads back with the same messages, and the echomail and text cleaning
// of every message leave no control byte in what would reach the wall.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ftn/echomail.h"
#include "ftn/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace scribble;
  const std::span<const uint8_t> input(bytes, size);
  const PacketViewReading view = ReadPacketView(input);
  const PacketReading copy = ReadPacket(input);
  if (view.packet.has_value() != copy.packet.has_value() || view.error != copy.error)
    __builtin_trap();
  if (!view.packet)
    return 0;
  if (view.packet->end_offset > size ||
      view.packet->messages.size() != copy.packet->messages.size())
    __builtin_trap();

  for (const PackedMessageView& message : view.packet->messages) {
    const EchomailText text = ParseEchomailText(message.text);
    for (const std::string_view line : text.body) {
      for (const char byte : CleanedText(line, text.charset)) {
        const auto code = static_cast<uint8_t>(byte);
        if (code < 32 || code == 127)
          __builtin_trap();
      }
    }
  }

  const std::string again = PacketBytes(*copy.packet);
  const PacketReading reread =
      ReadPacket(std::span(reinterpret_cast<const uint8_t*>(again.data()), again.size()));
  if (!reread.packet || reread.packet->messages.size() != copy.packet->messages.size())
    __builtin_trap();
  for (size_t i = 0; i < copy.packet->messages.size(); ++i) {
    const PackedMessage& a = copy.packet->messages[i];
    const PackedMessage& b = reread.packet->messages[i];
    if (a.to != b.to || a.from != b.from || a.subject != b.subject || a.text != b.text ||
        a.date_time != b.date_time || a.orig_node != b.orig_node || a.dest_net != b.dest_net)
      __builtin_trap();
  }
  return 0;
}
