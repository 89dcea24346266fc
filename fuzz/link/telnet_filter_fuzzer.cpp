// The telnet filter on whatever a caller may send: the first byte chooses where the bytes are
// split over two reads, which must not change what the door gets or answers; and any bytes
// the door sends must come back unchanged through a telnet decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/telnet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0)
    return 0;
  const size_t split = bytes[0] % size;
  const std::string_view wire(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  scribble::TelnetFilter whole, pieces;
  std::string whole_data, whole_reply, piece_data, piece_reply;
  whole.Receive(wire, whole_data, whole_reply);
  pieces.Receive(wire.substr(0, split), piece_data, piece_reply);
  pieces.Receive(wire.substr(split), piece_data, piece_reply);
  if (whole_data != piece_data || whole_reply != piece_reply || whole_data.size() > wire.size())
    __builtin_trap();

  scribble::TelnetFilter door, caller;
  std::string sent, received, reply;
  door.Send(wire, sent);
  caller.Receive(sent, received, reply);
  if (received != wire || !reply.empty())
    __builtin_trap();
  return 0;
}
