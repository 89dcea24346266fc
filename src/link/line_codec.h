#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/telnet_filter.h"
#include "platform/cp437.h"

namespace scribble {

// Enter arrives as CR, CR LF or CR NUL depending on the caller's client: an LF or NUL that
// directly follows a CR is dropped, so that it never becomes a key of its own.
class EnterFilter {
 public:
  void Filter(std::string_view in, std::string& out);

 private:
  bool after_cr_ = false;
};

// Everything between the caller's wire and the door's CP437 bytes, in both directions: the
// telnet protocol when the line speaks it, UTF-8 when the caller's terminal does, then the
// Enter rule.
// The door's CP437 as a UTF-8 caller sees it: bytes 128-255 (line drawing, blocks, accented
// letters) become their Unicode characters, ASCII and the control bytes stay as they are.
void Cp437ToCallerUtf8(std::string_view cp437, std::string& utf8);

class LineCodec {
 public:
  // `utf8_input` (without `utf8`): the caller types UTF-8 as well as CP437 and is sent CP437.
  LineCodec(bool telnet, bool utf8, bool utf8_input = false);

  // What the door sends first when the line opens.
  void Start(std::string& wire);
  // The caller's bytes as the door reads them go to `door`; protocol answers go to `reply`.
  void Decode(std::string_view wire, std::string& door, std::string& reply);
  // The door's bytes as they go on the wire.
  void Encode(std::string_view door, std::string& wire);

  // With UTF-8 input: whether the start of a character is held back for its rest, and the
  // held bytes given to `door` as the CP437 they are when the rest is not coming.
  bool HoldingInput() const { return utf8_input_ && input_decoder_.Holding(); }
  void ReleaseInput(std::string& door);
  void DropHeldInput() { input_decoder_.DropHeld(); }

 private:
  std::unique_ptr<TelnetFilter> telnet_;
  const bool utf8_;
  const bool utf8_input_;
  Utf8ToCp437Decoder utf8_decoder_;
  Utf8InputDecoder input_decoder_;
  EnterFilter enter_;
  std::string telnet_data_;
  std::string cp437_data_;
  std::string utf8_text_;
};

}  // namespace scribble
