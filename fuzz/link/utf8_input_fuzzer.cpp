// UTF-8 from a caller, through the line's whole input path (telnet, UTF-8 or UTF-8 input, the
// Enter rule): the split of the bytes over two reads must not change what the door gets. And
// every CP437 text the door sends to a UTF-8 caller must decode back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/line_codec.h"
#include "platform/cp437.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0)
    return 0;
  const size_t split = bytes[0] % size;
  const std::string_view wire(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  // A UTF-8 terminal, and a caller who may type UTF-8 or CP437 (what is held at the end is
  // released, as the line does when no more comes).
  for (const bool utf8 : {true, false}) {
    for (const bool telnet : {false, true}) {
      scribble::LineCodec whole(telnet, utf8, !utf8), pieces(telnet, utf8, !utf8);
      std::string whole_door, whole_reply, piece_door, piece_reply;
      whole.Decode(wire, whole_door, whole_reply);
      pieces.Decode(wire.substr(0, split), piece_door, piece_reply);
      pieces.Decode(wire.substr(split), piece_door, piece_reply);
      whole.ReleaseInput(whole_door);
      pieces.ReleaseInput(piece_door);
      if (whole_door != piece_door || whole_reply != piece_reply ||
          whole_door.size() > wire.size() || whole.HoldingInput())
        __builtin_trap();
    }
  }

  std::string utf8;
  scribble::Cp437ToCallerUtf8(wire, utf8);
  if (scribble::Utf8ToCp437(utf8) != wire)
    __builtin_trap();
  return 0;
}
