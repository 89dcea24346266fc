/*
 * Builds FTN packets and oneliner texts as raw bytes for the reader and tosser tests.
 * FixturePacket and FixtureMessage hold the values, with defaults that make a good packet from the
 * uplink to this board. FixtureBytes lays them out, and OnelinerFixtureText makes the text that
 * goes into a message. Nothing is checked or cut to fit apart from the password, so a test can
 * build a faulty packet by giving a faulty value.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scribble::testing {

// Packets as other boards' posters and tossers write them, built byte by byte here so the
// reader is not checked against our own writer.

struct FixtureMessage {
  std::string to = "IBBS1LINE";
  std::string from = "Zed Zebra";
  std::string subject = "InterBBS Oneliner";
  std::string text;  // CR-separated lines, as in the packet
};

struct FixturePacket {
  uint16_t orig_zone = 21, orig_net = 1, orig_node = 100;
  uint16_t dest_zone = 21, dest_net = 1, dest_node = 101, dest_point = 0;
  std::string password = "SECRET";
  bool type_2_plus = true;
  std::vector<FixtureMessage> messages;
};

// Packet words go low byte first: 101 is written as 65 00 in hex.
inline void Word(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// The header comes to 58 bytes, with the packet type at offset 18 and the first message at 58.
// Tests patch bytes at these offsets, so the order and width of the fields must stay as they are.
inline std::string FixtureBytes(const FixturePacket& p) {
  std::string out;
  Word(out, p.orig_node);
  Word(out, p.dest_node);
  // Months count from 0, so 11 is December.
  for (const uint16_t field : {2026, 11, 24, 9, 30, 0, 0})
    Word(out, field);
  Word(out, 2);
  Word(out, p.orig_net);
  Word(out, p.dest_net);
  out += '\x01';
  out += '\x02';
  std::string password = p.password;
  // Pads a short password with NULs and cuts a long one, as the field is exactly 8 bytes.
  password.resize(8, '\0');
  out += password;
  Word(out, p.orig_zone);
  Word(out, p.dest_zone);
  Word(out, 0);
  // This is the capability word below with its two bytes swapped. A reader compares the pair to
  // tell a type 2+ header from a plain one, where both are 0.
  Word(out, p.type_2_plus ? 0x0100 : 0);
  out += '\0';
  out += '\0';
  Word(out, p.type_2_plus ? 0x0001 : 0);
  Word(out, p.type_2_plus ? p.orig_zone : 0);
  Word(out, p.type_2_plus ? p.dest_zone : 0);
  Word(out, 0);
  Word(out, p.type_2_plus ? p.dest_point : 0);
  out.append(4, '\0');
  for (const FixtureMessage& m : p.messages) {
    Word(out, 2);
    Word(out, p.orig_node);
    Word(out, p.dest_node);
    Word(out, p.orig_net);
    Word(out, p.dest_net);
    Word(out, 0);
    Word(out, 0);
    out += std::string("24 Dec 26  09:30:00") + '\0';
    // Each NUL is added as a char, since a literal "\0" would add nothing. The names are not
    // shortened to their field sizes.
    out += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  }
  // A zero where the next message's type would stand ends the packet.
  Word(out, 0);
  return out;
}

// An oneliner message's text: AREA, the kludges, the body lines, tear, origin and SEEN-BY.
inline std::string OnelinerFixtureText(std::string_view area, std::string_view msgid,
                                       std::string_view chrs, std::string_view author,
                                       std::string_view source,
                                       const std::vector<std::string>& lines,
                                       std::string_view origin = "21:1/102") {
  std::string text = "AREA:" + std::string(area) + "\r";
  // An empty msgid leaves the line out altogether, as some posters do.
  if (!msgid.empty())
    text += "\x01MSGID: " + std::string(msgid) + "\r";
  text += "\x01PID: Poster 2.0\r";
  // The literal is split after \x01 because C is a hex digit and would be read as part of the
  // escape.
  if (!chrs.empty())
    text +=
        "\x01"
        "CHRS: " +
        std::string(chrs) + "\r";
  text += "\x01TZUTC: -0500\r";
  text += "Author: " + std::string(author) + "\r";
  text += "Source: " + std::string(source) + "\r";
  for (const std::string& line : lines)
    text += "Oneliner: " + line + "\r";
  text += "--- Poster 2.0\r * Origin: " + std::string(source) + " (" + std::string(origin) +
          ")\rSEEN-BY: 1/100 101 102\r\x01PATH: 1/102 1/100\r";
  return text;
}

}  // namespace scribble::testing
