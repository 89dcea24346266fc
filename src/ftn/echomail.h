#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ftn_address.h"
#include "records/entry_stamps.h"

namespace scribble {

// An echomail message's text taken apart: the area, the kludges this board reads, the body
// lines and where the message says it came from. The views point into the text taken apart,
// which must outlive them.
struct EchomailText {
  std::string_view area;   // from the first line's "AREA:", empty for netmail
  std::string_view msgid;  // the MSGID kludge's value, "21:1/101 0000abcd"
  std::string charset;     // the CHRS kludge's first word, upper case ("UTF-8"); empty if none
  // The TZUTC kludge: the writer's clock's offset from UTC in minutes, east positive.
  std::optional<int> tzutc_minutes;
  std::optional<FtnAddress> origin;    // from the origin line's address
  std::vector<std::string_view> body;  // lines between the kludges and the tear line
};

// Splits the text on CR (an LF after a CR is dropped); kludges are lines starting with 0x01.
EchomailText ParseEchomailText(std::string_view text);
// The same into `parsed`, whose room is used again.
void ParseEchomailText(std::string_view text, EchomailText& parsed);

// The address part of a MSGID value, when it is one.
std::optional<FtnAddress> MsgidAddress(std::string_view msgid);

// What goes into one outgoing oneliner message.
struct OnelinerMessage {
  std::string area;
  FtnAddress origin;
  std::string bbs_name;
  std::string msgid_serial;  // 8 hex digits
  std::string program;       // for PID and the tear line
  std::string tzutc;         // "0100", "-0500"
  std::string author;
  std::string text;
};

// The echomail text of one oneliner: AREA, MSGID, PID, CHRS: CP437 2, TZUTC, the Author,
// Source and Oneliner lines, tear and origin lines, and SEEN-BY and PATH for a node's address
// (a point leaves them to its boss node, which adds its own).
std::string OnelinerText(const OnelinerMessage& message);

// Text as the wall stores it, from a message's bytes in the charset its CHRS names: UTF-8 and
// LATIN-1 are turned into CP437 (what CP437 lacks, or shows only as a control byte's glyph,
// becomes "?"), CP437 is kept; then pipe colour codes |00 to |31 and screen codes (|CL, |PA,
// |DE, |[X05 ...), ANSI sequences, control strings (OSC and the like, body and all) and
// control bytes are removed and the blanks at both ends are dropped.
std::string CleanedText(std::string_view text, std::string_view charset);
// The same into `out`, whose room is used again.
void CleanText(std::string_view text, std::string_view charset, std::string& out);

// The TZUTC value for an offset from UTC in seconds: "0100", "-0500", "0530".
std::string TzutcText(long offset_seconds);

// The offset from UTC in minutes that a TZUTC value gives ("0100" 60, "-0500" -300, "+0530"
// 330); nothing for a value that is none (no real zone is more than 14 hours off).
std::optional<int> TzutcMinutes(std::string_view tzutc);

// When a message was written, as its entries' date: its date field ("DD Mon YY  HH:MM:SS",
// the writer's local time) read in the zone of its TZUTC; nothing when either is unknown.
std::optional<EntryDate> MessageDate(std::string_view date_time, std::optional<int> tzutc_minutes);

}  // namespace scribble
