#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ftn_door_dir.h"
#include "ftn/packet_fixtures.h"
#include "records/record_file.h"

namespace scribble::testing {

// Packets of oneliners for the tosser, and board A's door directory with its inbound and
// shared wall.

inline FixtureMessage Oneliner(std::string_view msgid, std::string_view author,
                               std::string_view source, const std::vector<std::string>& lines,
                               std::string_view chrs = "CP437 2",
                               std::string_view area = "FSX_DAT") {
  return {.text = OnelinerFixtureText(area, msgid, chrs, author, source, lines)};
}

inline FixturePacket PacketOf(std::vector<FixtureMessage> messages) {
  FixturePacket packet;
  packet.messages = std::move(messages);
  return packet;
}

inline std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A packet of `count` oneliners from Other BBS, numbered from `first`, each with its MSGID
// unless `with_msgids` is false.
inline FixturePacket Numbered(int first, int count, bool with_msgids = true) {
  std::vector<FixtureMessage> messages;
  messages.reserve(static_cast<size_t>(count));
  for (int n = first; n < first + count; ++n) {
    const std::string number = std::to_string(n);
    messages.push_back(
        Oneliner(with_msgids ? "21:1/102 " + number : "", "Zed", "Other BBS", {"line " + number}));
  }
  return PacketOf(std::move(messages));
}

inline std::vector<std::string> NumberedLines(int first, int count) {
  std::vector<std::string> lines;
  for (int n = first; n < first + count; ++n)
    lines.push_back("Zed @ Other BBS|line " + std::to_string(n));
  return lines;
}

class IbbsTossTest : public FtnDoorDir {
 protected:
  void Arrive(const std::string& name, const FixturePacket& packet) {
    dir_.Write("in/" + name, FixtureBytes(packet));
  }
  // The wall cut to (or grown with empty slots to) `entries` entries.
  void WallOf(int entries) {
    ASSERT_EQ(truncate("IBBS.WAL", int64_t{entries - 1} * kRecordSlotSize + WallEntryRecord::kSize),
              0);
  }
  // The wall as "writer|text" lines, the padding dropped.
  std::vector<std::string> Wall() {
    std::vector<std::string> lines;
    for (const WallEntryRecord& record : ListRecords<WallEntryRecord>("IBBS.WAL")) {
      std::string writer = record.WriterName(), text = record.EntryText();
      writer.erase(writer.find_last_not_of(' ') + 1);
      text.erase(text.find_last_not_of(' ') + 1);
      writer += "|";
      lines.push_back(writer + text);
    }
    return lines;
  }
};

}  // namespace scribble::testing
