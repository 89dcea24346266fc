#include "link/line_codec.h"

namespace scribble {

void EnterFilter::Filter(std::string_view in, std::string& out) {
  for (const char byte : in) {
    const bool follows_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (follows_cr && (byte == '\n' || byte == '\0'))
      continue;
    out.push_back(byte);
  }
}

LineCodec::LineCodec(bool telnet, bool /*utf8*/)
    : telnet_(telnet ? std::make_unique<TelnetFilter>() : nullptr) {}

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
  enter_.Filter(data, door);
}

void LineCodec::Encode(std::string_view door, std::string& wire) {
  if (telnet_)
    telnet_->Send(door, wire);
  else
    wire.append(door);
}

}  // namespace scribble
