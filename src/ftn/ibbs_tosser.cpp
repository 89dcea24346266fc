#include "ftn/ibbs_tosser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "ftn/echomail.h"
#include "ftn/ftn_files.h"
#include "ftn/ibbs_sender.h"
#include "ftn/packet.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/text.h"
#include "records/record_file.h"
#include "records/wall_append.h"
#include "records/wall_settings.h"
#include "walltools/wall_append.h"

namespace scribble {
namespace {

// A packet larger than this is refused unread.
constexpr size_t kMaxPacketBytes = 16 * 1024 * 1024;
// The duplicate check by author, source and text looks this far back on the wall.
constexpr size_t kRecentEntries = 1000;
// The MSGIDs remembered; the file is cut back to these when it grows to twice as many.
constexpr size_t kRememberedMsgids = 10000;
constexpr size_t kMaxSeenFileBytes = 4 * 1024 * 1024;

// A message of a packet that is in the area, for the oneliners' addressee, and not ours.
struct Candidate {
  size_t message = 0;
  uint64_t msgid_hash = 0;
  bool has_msgid = false;
};

struct InboundPacket {
  std::string path;
  std::string name;
  int64_t modified_ns = 0;
  int64_t size = 0;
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
    std::string path = inbound;
    path += "/";
    path += name;
    InboundPacket packet{std::move(path), name, 0, 0};
    struct stat info {};
    if (stat(packet.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    packet.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    packet.size = info.st_size;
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

// The value of a body line "Name: value", when the line is one.
std::optional<std::string_view> BodyValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !SameNameIgnoringCase(line.substr(0, name.size()), name) ||
      line[name.size()] != ':')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

// Duplicate checks keep 64-bit hashes of what they have seen, not the texts: at the numbers
// a wall holds, two different keys share a hash with odds far below one in a billion. An
// open-addressing table, since a toss may look up every message of thousands.
class SeenHashes {
 public:
  SeenHashes() : slots_(1024, kEmpty) {}

  // Makes room for `count` hashes in all, so the table is not grown as they come.
  void Reserve(size_t count) {
    while (2 * count > slots_.size())
      Grow();
  }

  // Fetches the slot a lookup of `hash` starts at, ahead of the lookup.
  void Prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots_[IndexOf(hash == kEmpty ? 1 : hash, slots_.size() - 1)]);
  }

  // False when the hash was there already.
  bool Insert(uint64_t hash) {
    if (hash == kEmpty)
      hash = 1;
    if (2 * (count_ + 1) > slots_.size())
      Grow();
    if (!Place(slots_, hash))
      return false;
    ++count_;
    return true;
  }

 private:
  static constexpr uint64_t kEmpty = 0;

  // The hash is mixed again, since std::hash of a number is the number itself.
  static size_t IndexOf(uint64_t hash, size_t mask) {
    return ((hash * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  }

  static bool Place(std::vector<uint64_t>& slots, uint64_t hash) {
    const size_t mask = slots.size() - 1;
    for (size_t i = IndexOf(hash, mask);; i = (i + 1) & mask) {
      if (slots[i] == hash)
        return false;
      if (slots[i] == kEmpty) {
        slots[i] = hash;
        return true;
      }
    }
  }

  void Grow() {
    std::vector<uint64_t> bigger(slots_.size() * 2, kEmpty);
    for (const uint64_t hash : slots_) {
      if (hash != kEmpty)
        Place(bigger, hash);
    }
    slots_ = std::move(bigger);
  }

  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};

uint64_t HashOf(std::string_view text) {
  return std::hash<std::string_view>()(text);
}

uint64_t HashOf(const WallEntryRecord& record) {
  return HashOf(
      std::string_view(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()));
}

// The MSGIDs already tossed: the file's text, one a line, and their hashes.
struct MsgidHistory {
  std::string text;
  size_t lines = 0;
  SeenHashes seen;
};

MsgidHistory ReadMsgidHistory() {
  MsgidHistory history;
  if (auto bytes = ReadWholeFile(ResolveDosPath(kInterBbsSeenFile), kMaxSeenFileBytes))
    history.text = std::move(*bytes);
  size_t start = 0;
  while (start < history.text.size()) {
    size_t end = history.text.find('\n', start);
    if (end == std::string::npos)
      end = history.text.size();
    if (end > start) {
      history.seen.Insert(HashOf(std::string_view(history.text).substr(start, end - start)));
      ++history.lines;
    }
    start = end + 1;
  }
  return history;
}

// Adds the new MSGIDs to the file: appended, or the file rewritten with the latest
// kRememberedMsgids once it has grown to twice as many.
void RememberMsgids(MsgidHistory& history, const std::string& added, size_t added_lines) {
  if (added.empty())
    return;
  const std::string path = ResolveDosPath(kInterBbsSeenFile);
  if (history.lines + added_lines >= 2 * kRememberedMsgids) {
    std::string all = history.text;
    if (!all.empty() && all.back() != '\n')
      all += '\n';
    all += added;
    size_t cut = all.size();
    for (size_t kept = 0; kept <= kRememberedMsgids && cut > 0; ++kept)
      cut = all.rfind('\n', cut - 1);
    ReplaceFileDurably(path, cut == std::string::npos ? all : all.substr(cut + 1));
    return;
  }
  FileHandle file(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.IsOpen())
    throw DoorError::FromErrno("write", path, errno);
  // Not synced: MSGIDs lost to a crash cost only this check for those messages, and the check
  // by author, source and text still keeps them off the wall.
  const bool needs_line_end = !history.text.empty() && history.text.back() != '\n';
  WriteAll(file.Fd(), needs_line_end ? "\n" + added : added, path);
}

// The toss's entries (`batch`, records one after the other) onto the wall, each with its
// message's date, as every append goes: a wall that keeps its newest entries has room for
// any toss.
void AppendTossed(const std::string& wall, const std::vector<uint8_t>& batch,
                  const std::vector<std::optional<EntryDate>>& dates) {
  std::vector<WallEntryRecord> entries(batch.size() / WallEntryRecord::kSize);
  for (size_t i = 0; i < entries.size(); ++i)
    std::memcpy(entries[i].bytes.data(), batch.data() + i * WallEntryRecord::kSize,
                WallEntryRecord::kSize);
  WallAppendOptions options;
  options.keep = ReadWallSettings().settings.KeepFor(wall);
  AppendWallEntries(wall, entries, dates, options);
}

}  // namespace

TossReport TossInbound(const InterBbsConfig& config) {
  // One toss of an inbound at a time (a BBS event and a cron line may overlap): two would
  // both read the packets before either had put their entries on the wall.
  FileHandle inbound(open(config.inbound.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inbound.IsOpen())
    throw DoorError::FromErrno("read", config.inbound, errno);
  while (flock(inbound.Fd(), LOCK_EX) != 0) {
    if (errno != EINTR)
      throw DoorError::FromErrno("lock", config.inbound, errno);
  }
  TossReport report;
  const std::string area = UpperAscii(config.area);

  SeenHashes recent;
  {
    // Only the slots of the newest entries are read: a full wall is read no further.
    const RecordFile wall = OpenRecordFile(config.wall);
    const int count = WholeRecordCount(wall);
    const int from = std::max(1, count - static_cast<int>(kRecentEntries) + 1);
    for (const WallEntryRecord& entry : ReadEntryRange(wall, from, count - from + 1))
      recent.Insert(HashOf(entry));
  }
  MsgidHistory history = ReadMsgidHistory();
  std::string new_msgids;
  size_t new_msgid_lines = 0;

  std::vector<uint8_t> batch;
  std::vector<std::optional<EntryDate>> batch_dates;
  std::vector<std::string> tossed;
  auto refuse = [&report](const InboundPacket& packet, std::string reason) {
    report.refused.push_back({MoveFileInto(packet.path, kBadPacketDirectory), std::move(reason)});
  };
  // Room used again from packet to packet.
  std::vector<EchomailText> texts;
  std::vector<Candidate> candidates;
  std::vector<uint64_t> entry_hashes;
  std::string author, source, writer;
  std::vector<std::string> lines;

  const std::vector<InboundPacket> packets = ListPackets(config.inbound);
  // The smallest oneliner message takes some 150 bytes of a packet.
  size_t inbound_bytes = 0;
  for (const InboundPacket& packet : packets)
    inbound_bytes += static_cast<size_t>(std::min<int64_t>(packet.size, kMaxPacketBytes));
  recent.Reserve(kRecentEntries + inbound_bytes / 150);
  history.seen.Reserve(history.lines + inbound_bytes / 150);

  for (const InboundPacket& packet : packets) {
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
    if (header && UpperAscii(header->password) != UpperAscii(config.password)) {
      refuse(packet, "wrong password");
      continue;
    }
    // The whole packet is read before any of it is tossed: a malformed one gives nothing.
    const PacketViewReading reading = ReadPacketView(view);
    if (!reading.packet) {
      refuse(packet, "malformed: " + reading.error);
      continue;
    }
    // The packet is taken in phases, each duplicate check's lookups in the messages' order:
    // the hashes are worked out, and their slots fetched, a phase ahead of the lookups, since
    // a toss of thousands of messages would otherwise wait on memory for every one.
    const std::vector<PackedMessageView>& messages = reading.packet->messages;
    if (texts.size() < messages.size())
      texts.resize(messages.size());
    candidates.clear();
    for (size_t m = 0; m < messages.size(); ++m) {
      EchomailText& text = texts[m];
      ParseEchomailText(messages[m].text, text);
      if (UpperAscii(text.area) != area || UpperAscii(messages[m].to) != kOnelinerAddressee) {
        ++report.other_messages;
        continue;
      }
      const std::optional<FtnAddress> msgid_address = MsgidAddress(text.msgid);
      if ((msgid_address && SameAddress(*msgid_address, config.address)) ||
          (text.origin && SameAddress(*text.origin, config.address))) {
        ++report.own;
        continue;
      }
      Candidate candidate{m, 0, false};
      // A MSGID with a line end in it could not be read back from the file.
      if (!text.msgid.empty() && text.msgid.find('\n') == std::string_view::npos) {
        candidate.has_msgid = true;
        candidate.msgid_hash = HashOf(text.msgid);
        history.seen.Prefetch(candidate.msgid_hash);
      }
      candidates.push_back(candidate);
    }

    const size_t batch_start = batch.size();
    entry_hashes.clear();
    for (const Candidate& candidate : candidates) {
      const EchomailText& text = texts[candidate.message];
      if (candidate.has_msgid) {
        if (!history.seen.Insert(candidate.msgid_hash)) {
          ++report.duplicates;
          continue;
        }
        new_msgids.append(text.msgid);
        new_msgids += '\n';
        ++new_msgid_lines;
      }
      author.clear();
      source.clear();
      size_t line_count = 0;
      for (const std::string_view line : text.body) {
        if (const auto value = BodyValue(line, "Author")) {
          CleanText(*value, text.charset, author);
        } else if (const auto value = BodyValue(line, "Source")) {
          CleanText(*value, text.charset, source);
        } else if (const auto value = BodyValue(line, "Oneliner")) {
          if (line_count == lines.size())
            lines.emplace_back();
          CleanText(*value, text.charset, lines[line_count++]);
        }
      }
      if (author.empty())
        CleanText(messages[candidate.message].from, text.charset, author);
      // "Zed Zebra @ Other BBS", cut to the field as it is stored.
      writer = author;
      if (!source.empty())
        writer.append(" @ ").append(source);
      const std::optional<EntryDate> written =
          MessageDate(messages[candidate.message].date_time, text.tzutc);
      for (size_t i = 0; i < line_count; ++i) {
        if (lines[i].empty())
          continue;
        batch_dates.push_back(written);
        const size_t at = batch.size();
        batch.resize(at + WallEntryRecord::kSize);
        const std::span<uint8_t> entry(batch.data() + at, WallEntryRecord::kSize);
        StoreField(entry.first(WallEntryRecord::kWriterNameWidth), writer);
        StoreField(entry.last(WallEntryRecord::kEntryTextWidth), lines[i]);
        entry_hashes.push_back(
            HashOf(std::string_view(reinterpret_cast<const char*>(entry.data()), entry.size())));
        recent.Prefetch(entry_hashes.back());
      }
    }
    // The packet's entries that are new stay, closed up, in the order they came.
    size_t kept = batch_start;
    for (size_t e = 0; e < entry_hashes.size(); ++e) {
      if (!recent.Insert(entry_hashes[e])) {
        ++report.duplicates;
        continue;
      }
      const size_t at = batch_start + e * WallEntryRecord::kSize;
      if (at != kept) {
        std::memmove(batch.data() + kept, batch.data() + at, WallEntryRecord::kSize);
        batch_dates[kept / WallEntryRecord::kSize] = batch_dates[at / WallEntryRecord::kSize];
      }
      kept += WallEntryRecord::kSize;
      ++report.entries;
    }
    batch.resize(kept);
    batch_dates.resize(kept / WallEntryRecord::kSize);
    tossed.push_back(packet.path);
  }

  if (!batch.empty())
    AppendTossed(config.wall, batch, batch_dates);
  RememberMsgids(history, new_msgids, new_msgid_lines);
  // Only now, with the entries on the disk, do the packets go: a toss stopped before this
  // (or a removal the disk lost) reads them again, and the duplicate checks keep the wall as
  // it is.
  for (const std::string& path : tossed) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      throw DoorError::FromErrno("remove", path, errno);
  }
  report.packets = static_cast<int>(tossed.size());
  return report;
}

}  // namespace scribble
