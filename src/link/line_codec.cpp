/*
 * Turns wire bytes into the door's bytes and back. Incoming data passes the telnet filter, then at
 * most one UTF-8 decoder, then the Enter rule; outgoing text becomes UTF-8 before it meets the
 * telnet filter. Held input and the Enter state carry over between calls.
 */
#include "link/line_codec.h"

namespace scribble {

void EnterFilter::Filter(std::string_view in, std::string& out) {
  for (const char byte : in) {
    const bool follows_cr = after_cr_;
    // Kept across calls, so a CR that ends one read still drops an LF that opens the next. In CR
    // LF LF the second LF passes, because the first cleared the flag.
    after_cr_ = byte == '\r';
    if (follows_cr && (byte == '\n' || byte == '\0'))
      continue;
    out.push_back(byte);
  }
}

void Cp437ToCallerUtf8(std::string_view cp437, std::string& utf8) {
  for (const char byte : cp437) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80)
      utf8.push_back(byte);
    else
      AppendUtf8(utf8, kCp437ToUnicode[code]);
  }
}

LineCodec::LineCodec(bool telnet, bool utf8, bool utf8_input)
    : telnet_(telnet ? std::make_unique<TelnetFilter>() : nullptr),
      utf8_(utf8),
      utf8_input_(utf8_input && !utf8) {}

void LineCodec::Start(std::string& wire) {
  if (telnet_)
    telnet_->Start(wire);
}

void LineCodec::Decode(std::string_view wire, std::string& door, std::string& reply) {
  std::string_view data = wire;
  if (telnet_) {
    telnet_data_.clear();
    telnet_->Receive(wire, telnet_data_, reply);
    data = telnet_data_;
  }
  if (utf8_) {
    cp437_data_.clear();
    utf8_decoder_.Decode(data, cp437_data_);
    data = cp437_data_;
  } else if (utf8_input_) {
    cp437_data_.clear();
    input_decoder_.Decode(data, cp437_data_);
    data = cp437_data_;
  }
  enter_.Filter(data, door);
}

void LineCodec::ReleaseInput(std::string& door) {
  // Held bytes are already past the telnet filter and need only the Enter rule.
  cp437_data_.clear();
  input_decoder_.Release(cp437_data_);
  enter_.Filter(cp437_data_, door);
}

void LineCodec::Encode(std::string_view door, std::string& wire) {
  if (utf8_) {
    utf8_text_.clear();
    Cp437ToCallerUtf8(door, utf8_text_);
    door = utf8_text_;
  }
  if (telnet_)
    telnet_->Send(door, wire);
  else
    wire.append(door);
}

}  // namespace scribble
