#include "ftn/ibbs_tosser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>
#include <tuple>
#include <utility>

#include "ftn/echomail.h"
#include "ftn/ftn_files.h"
#include "ftn/ibbs_sender.h"
#include "ftn/packet.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "wall/records/record_file.h"

namespace scribble {
namespace {

// A packet larger than this is refused unread.
constexpr size_t kMaxPacketBytes = 16 * 1024 * 1024;
// The duplicate check by author, source and text looks this far back on the wall.
constexpr size_t kRecentEntries = 1000;
// The MSGIDs remembered; the file is cut back to these when it grows to twice as many.
constexpr size_t kRememberedMsgids = 10000;
constexpr size_t kMaxSeenFileBytes = 4 * 1024 * 1024;

struct InboundPacket {
  std::string path;
  std::string name;
  int64_t modified_ns = 0;
};

bool EndsWithPkt(std::string_view name) {
  return name.size() > 4 && SameNameIgnoringCase(name.substr(name.size() - 4), ".pkt");
}

std::vector<InboundPacket> ListPackets(const std::string& inbound) {
  DIR* dir = opendir(inbound.c_str());
  if (!dir)
    throw DoorError::FromErrno("read", inbound, errno);
  std::vector<InboundPacket> packets;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!EndsWithPkt(name))
      continue;
    InboundPacket packet{inbound + "/" + name, name, 0};
    struct stat info {};
    if (stat(packet.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    packet.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    packets.push_back(std::move(packet));
  }
  closedir(dir);
  // Oldest first, as they arrived.
  std::sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) {
    return std::tie(a.modified_ns, a.name) < std::tie(b.modified_ns, b.name);
  });
  return packets;
}

bool SameAddress(const FtnAddress& a, const FtnAddress& b) {
  // A plain type-2 header may carry no zone.
  return (a.zone == 0 || b.zone == 0 || a.zone == b.zone) && a.net == b.net && a.node == b.node &&
         a.point == b.point;
}

std::string FoldedCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// The value of a body line "Name: value", when the line is one.
std::optional<std::string_view> BodyValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !SameNameIgnoringCase(line.substr(0, name.size()), name) ||
      line[name.size()] != ':')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

using EntryKey = std::pair<std::string, std::string>;

EntryKey KeyOf(const WallEntryRecord& record) {
  return {record.WriterName(), record.EntryText()};
}

std::set<std::string> ReadSeenMsgids(std::deque<std::string>& order) {
  std::set<std::string> seen;
  const auto bytes = ReadWholeFile(ResolveDosPath(kInterBbsSeenFile), kMaxSeenFileBytes);
  if (!bytes)
    return seen;
  size_t start = 0;
  while (start < bytes->size()) {
    size_t end = bytes->find('\n', start);
    if (end == std::string::npos)
      end = bytes->size();
    std::string line = bytes->substr(start, end - start);
    if (!line.empty() && seen.insert(line).second)
      order.push_back(std::move(line));
    start = end + 1;
  }
  return seen;
}

void RememberMsgids(std::deque<std::string>& order, const std::vector<std::string>& added) {
  if (added.empty())
    return;
  const std::string path = ResolveDosPath(kInterBbsSeenFile);
  for (const std::string& msgid : added)
    order.push_back(msgid);
  if (order.size() >= 2 * kRememberedMsgids) {
    while (order.size() > kRememberedMsgids)
      order.pop_front();
    std::string text;
    for (const std::string& msgid : order)
      text += msgid + "\n";
    ReplaceFileDurably(path, text);
    return;
  }
  FileHandle file(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.IsOpen())
    throw DoorError::FromErrno("write", path, errno);
  std::string text;
  for (const std::string& msgid : added)
    text += msgid + "\n";
  WriteAll(file.Fd(), text, path);
  if (fdatasync(file.Fd()) != 0)
    throw DoorError::FromErrno("write", path, errno);
}

}  // namespace

std::string NetworkWriterName(std::string_view author, std::string_view source) {
  std::string writer(author);
  if (!source.empty())
    writer += " @ " + std::string(source);
  return writer.substr(0, WallEntryRecord::kWriterNameWidth);
}

TossReport TossInbound(const InterBbsConfig& config) {
  TossReport report;
  const std::string area = FoldedCase(config.area);
  const std::string wall_name = config.wall;

  std::set<EntryKey> recent;
  {
    const std::vector<WallEntryRecord> wall = ListRecords<WallEntryRecord>(wall_name);
    const size_t from = wall.size() > kRecentEntries ? wall.size() - kRecentEntries : 0;
    for (size_t i = from; i < wall.size(); ++i)
      recent.insert(KeyOf(wall[i]));
  }
  std::deque<std::string> msgid_order;
  std::set<std::string> seen_msgids = ReadSeenMsgids(msgid_order);
  std::vector<std::string> new_msgids;

  std::vector<uint8_t> batch;
  std::vector<std::string> tossed;
  auto refuse = [&report](const InboundPacket& packet, std::string reason) {
    report.refused.push_back({MoveFileInto(packet.path, kBadPacketDirectory), std::move(reason)});
  };

  for (const InboundPacket& packet : ListPackets(config.inbound)) {
    std::optional<std::string> bytes;
    try {
      bytes = ReadWholeFile(packet.path, kMaxPacketBytes);
    } catch (const DoorError& error) {
      refuse(packet, error.Reason());
      continue;
    }
    if (!bytes)
      continue;  // taken away in between
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes->data()),
                                        bytes->size());
    const std::optional<PacketHeader> header = ReadPacketHeader(view);
    if (header && !SameAddress(header->destination, config.address)) {
      ++report.not_for_us;
      continue;
    }
    if (header && FoldedCase(header->password) != FoldedCase(config.password)) {
      refuse(packet, "wrong password");
      continue;
    }
    PacketReading reading = ReadPacket(view);
    if (!reading.packet) {
      refuse(packet, "malformed: " + reading.error);
      continue;
    }
    for (const PackedMessage& message : reading.packet->messages) {
      const EchomailText text = ParseEchomailText(message.text);
      if (FoldedCase(text.area) != area || FoldedCase(message.to) != kOnelinerAddressee) {
        ++report.other_messages;
        continue;
      }
      const std::optional<FtnAddress> msgid_address = MsgidAddress(text.msgid);
      if ((msgid_address && SameAddress(*msgid_address, config.address)) ||
          (text.origin && SameAddress(*text.origin, config.address))) {
        ++report.own;
        continue;
      }
      if (!text.msgid.empty()) {
        if (!seen_msgids.insert(text.msgid).second) {
          ++report.duplicates;
          continue;
        }
        new_msgids.push_back(text.msgid);
      }
      std::string author;
      std::string source;
      std::vector<std::string> lines;
      for (const std::string& line : text.body) {
        if (const auto value = BodyValue(line, "Author"))
          author = CleanedText(*value, text.charset);
        else if (const auto value = BodyValue(line, "Source"))
          source = CleanedText(*value, text.charset);
        else if (const auto value = BodyValue(line, "Oneliner"))
          lines.push_back(CleanedText(*value, text.charset));
      }
      if (author.empty())
        author = CleanedText(message.from, text.charset);
      const std::string writer = NetworkWriterName(author, source);
      for (const std::string& line : lines) {
        if (line.empty())
          continue;
        const WallEntryRecord record(writer, line);
        if (!recent.insert(KeyOf(record)).second) {
          ++report.duplicates;
          continue;
        }
        batch.insert(batch.end(), record.bytes.begin(), record.bytes.end());
        ++report.entries;
      }
    }
    tossed.push_back(packet.path);
  }

  if (!batch.empty())
    AppendRecords(wall_name, batch, WallEntryRecord::kSize);
  RememberMsgids(msgid_order, new_msgids);
  // Only now, with the entries on the disk, do the packets go: a toss stopped before this
  // reads them again, and the duplicate checks keep the wall as it is.
  for (const std::string& path : tossed) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      throw DoorError::FromErrno("remove", path, errno);
  }
  if (!tossed.empty())
    SyncDirectory(config.inbound);
  report.packets = static_cast<int>(tossed.size());
  return report;
}

}  // namespace scribble
