/*
 * Turns a session's fields into text that is unambiguous on a UTF-8 terminal. CheckListing passes
 * each value through EscapeCheckValue, so a line feed inside a value comes out as \x0A and cannot
 * start a line of its own.
 */
#include "door/check_listing.h"

#include "platform/cp437.h"
#include "platform/text.h"

namespace scribble {

std::string EscapeCheckValue(std::string_view cp437) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(cp437.size());
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControlByte(byte)) {
      text += "\\x";
      // The high four bits give the first digit and the low four the second: byte 0x1B becomes
      // \x1B.
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 128) {
      // The index is the unsigned byte; a plain char may be negative from 128 up and would index
      // before the table.
      AppendUtf8(text, kCp437ToUnicode[byte]);
    } else {
      text += c;
    }
  }
  return text;
}

std::string CheckListing(const Session& session) {
  std::string listing;
  auto field = [&](std::string_view name, std::string_view value) {
    listing += name;
    listing += ": ";
    listing += EscapeCheckValue(value);
    listing += '\n';
  };
  field("DropFilePath", session.DropFilePath);
  field("DropFileKind", std::to_string(session.DropFileKind));
  field("UserName", session.UserName);
  field("UserLocation", session.UserLocation);
  field("BaudText", session.BaudText);
  field("PortText", session.PortText);
  field("EmulationText", session.EmulationText);
  field("MinutesLeftText", session.MinutesLeftText);
  field("NodeText", session.NodeText);
  return listing;
}

}  // namespace scribble
