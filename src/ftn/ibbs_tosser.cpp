#include "ftn/ibbs_tosser.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory_resource>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include "ftn/bundle.h"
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

// A packet larger than this is refused unread; a bundle larger than this is, too.
constexpr size_t kMaxPacketBytes = 16 * 1024 * 1024;
constexpr size_t kMaxBundleFileBytes = 64 * 1024 * 1024;
// The duplicate check by author, source and text looks this far back on the wall.
constexpr size_t kRecentEntries = 1000;
// The smallest oneliner message takes some 150 bytes of a packet.
constexpr size_t kSmallestMessageBytes = 150;
// A bundle's packet set aside keeps this much of the name the bundle gave it.
constexpr size_t kMaxAsideNameLength = 64;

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
// a wall holds, two different entries share a hash with odds far below one in a billion.
uint64_t HashOf(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The name a bundle's packet gets in bad/: the bundle's, and of the member's own name only
// letters, digits, dots, dashes and underscores.
std::string AsideName(const std::string& bundle, std::string_view member) {
  const size_t separator = member.find_last_of("/\\");
  if (separator != std::string_view::npos)
    member.remove_prefix(separator + 1);
  std::string name = bundle + "-";
  for (const char c : member.substr(0, kMaxAsideNameLength)) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return name;
}

// Where a packet lies while it is tossed, and how reports name it.
struct PacketSource {
  int directory_fd = -1;   // the inbound's, or the work directory's for a bundle's packet
  std::string name;        // its name there
  std::string shown;       // "INBOUND/x.pkt", or "INBOUND/0badf00d.su0: x.pkt"
  std::string aside_name;  // its name in bad/ should it go there
  FileIdentity identity;
  int bundle = -1;  // its bundle's index, or -1
};

struct PlannedPacket {
  PacketSource source;
  int not_placed = 0;  // its new entries that did not fit on the wall
};

// A message whose entries go on the wall, or whose MSGID is new although its oneliners are
// there already.
struct PlannedMessage {
  size_t packet = 0;
  size_t key_at = 0;      // its MSGID's key in the toss's keys, with its line end
  size_t key_length = 0;  // 0 when it has none
  size_t first_entry = 0;
  size_t entries = 0;
  // When it was written (its date field and its TZUTC), for the dates of its entries.
  std::optional<std::time_t> written_utc;
  std::optional<int> utc_offset_minutes;
};

struct TakenBundle {
  PacketSource source;
  bool keep = false;  // a packet of it could be neither tossed nor moved aside
};

enum class Verdict { Planned, NotForUs, Refused };

// One toss: set up under the inbound's lock with the history and the wall read, then every
// file of the inbound taken in turn, the entries put on the wall, and the files disposed of.
class Tosser {
 public:
  Tosser(const InterBbsConfig& config, const TossSteps& steps);

  std::vector<InboundEntry> Inbound();
  void Take(const InboundEntry& entry);
  void PutOnWall();
  TossReport Finish();

 private:
  void LockInbound();
  void ReadWall();
  int WorkDirectory();
  void EmptyWorkDirectory();
  std::string InboundPath(const std::string& name) const { return config_.inbound + "/" + name; }
  void Reached(TossStep step) const {
    if (steps_)
      steps_(step);
  }

  FileHandle OpenInbound(const std::string& name, FileIdentity& identity);
  void TakeLoosePacket(const std::string& name);
  void TakeBundle(const std::string& name);
  void TakeUnpackedPacket(const std::string& file, const std::string& member, int bundle);
  void TakePacketFile(int fd, const PacketSource& source);
  Verdict TakePacketBytes(std::span<const uint8_t> bytes, const PacketSource& source,
                          std::string& reason);
  void PlanMessage(const PackedMessageView& message);
  bool IsOurs(const EchomailText& text) const;
  void ReadOneliner(const PackedMessageView& message);
  size_t SortEntries();
  void Accept(const PackedMessageView& message);

  size_t AppendEntries();
  void KeepOnlyWritten(size_t written);
  size_t PlannedEntries() const { return batch_.size() / WallEntryRecord::kSize; }

  void DisposeOfPackets();
  void RemoveTossed(const PacketSource& source);
  bool SetAside(int fd, const PacketSource& source, const std::string& reason);
  void SetAsideLater(const PacketSource& source, const std::string& reason);
  void LeaveAlone(const std::string& name, const std::string& why);

  const InterBbsConfig& config_;
  const TossSteps& steps_;
  FileHandle inbound_;
  FileHandle work_;
  MsgidHistory history_;
  TossReport report_;
  size_t room_left_ = 0;
  // The wall's Keep (SCRIBBLE.CFG), if it has one.
  const std::optional<int> keep_;
  // The duplicate checks' nodes come from one arena, given back whole when the toss ends: a
  // toss of thousands of messages would otherwise allocate and free each.
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<uint64_t> recent_{&arena_};  // entries on the wall, and this toss's
  std::pmr::unordered_set<uint64_t> keys_{&arena_};    // the keys of this toss's messages
  std::vector<PlannedPacket> packets_;
  std::vector<TakenBundle> bundles_;
  std::vector<PlannedMessage> messages_;
  std::vector<uint8_t> batch_;  // the new entries, whole records one after the other
  std::string keys_text_;       // the new messages' keys, a line each

  // Room used again from message to message.
  EchomailText text_;
  std::string key_, author_, source_, writer_;
  std::vector<std::string> lines_;
  size_t line_count_ = 0;
  std::vector<uint8_t> fresh_;
  std::vector<uint64_t> fresh_hashes_;
};

Tosser::Tosser(const InterBbsConfig& config, const TossSteps& steps)
    : config_(config), steps_(steps), keep_(ReadWallSettings().settings.KeepFor(config.wall)) {
  LockInbound();
  history_ = MsgidHistory::Read(report_.notes);
  ReadWall();
  EmptyWorkDirectory();
}

// One toss of an inbound at a time (a BBS event and a cron line may overlap): two would both
// read the packets before either had put their entries on the wall.
void Tosser::LockInbound() {
  inbound_ = FileHandle(open(config_.inbound.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inbound_.IsOpen())
    throw DoorError::FromErrno("read", config_.inbound, errno);
  while (flock(inbound_.Fd(), LOCK_EX) != 0) {
    if (errno != EINTR)
      throw DoorError::FromErrno("lock", config_.inbound, errno);
  }
}

void Tosser::ReadWall() {
  const std::vector<WallEntryRecord> wall = ListRecords<WallEntryRecord>(config_.wall);
  // A wall that keeps its newest entries makes room for every toss.
  room_left_ = keep_ ? SIZE_MAX
                     : static_cast<size_t>(kMaxRecordNumber) -
                           std::min<size_t>(wall.size(), kMaxRecordNumber);
  // After a toss that stopped half way its entries may be anywhere on the wall, their MSGIDs
  // not yet counted: the whole wall is looked at.
  const size_t from = history_.LastTossUnfinished() || wall.size() <= kRecentEntries
                          ? 0
                          : wall.size() - kRecentEntries;
  for (size_t i = from; i < wall.size(); ++i)
    recent_.insert(HashOf(wall[i].bytes));
}

int Tosser::WorkDirectory() {
  if (!work_.IsOpen())
    work_ = OpenOwnDirectory(kTossWorkDirectory);
  return work_.Fd();
}

// Whatever a toss stopped half way left there, and this toss's unpacked packets.
void Tosser::EmptyWorkDirectory() {
  if (!work_.IsOpen()) {
    struct stat info {};
    if (lstat(kTossWorkDirectory, &info) != 0 || !S_ISDIR(info.st_mode))
      return;
    WorkDirectory();
  }
  for (const InboundEntry& entry : ListInbound(work_.Fd(), kTossWorkDirectory))
    unlinkat(work_.Fd(), entry.name.c_str(), 0);
}

std::vector<InboundEntry> Tosser::Inbound() {
  std::vector<InboundEntry> entries = ListInbound(inbound_.Fd(), config_.inbound);
  size_t bytes = 0;
  for (const InboundEntry& entry : entries)
    bytes += std::min(static_cast<size_t>(entry.size), kMaxPacketBytes);
  const size_t messages = bytes / kSmallestMessageBytes;
  recent_.reserve(recent_.size() + messages);
  keys_.reserve(messages);
  messages_.reserve(messages);
  batch_.reserve(messages * WallEntryRecord::kSize);
  return entries;
}

void Tosser::Take(const InboundEntry& entry) {
  switch (entry.kind) {
    case InboundEntry::Kind::Packet:
      TakeLoosePacket(entry.name);
      break;
    case InboundEntry::Kind::Bundle:
      TakeBundle(entry.name);
      break;
    case InboundEntry::Kind::NotAFile:
      LeaveAlone(entry.name, "not a plain file (a link, a directory or a device), never read");
      break;
  }
}

// The inbound's file, open, when it is a plain file there (a link is never followed).
FileHandle Tosser::OpenInbound(const std::string& name, FileIdentity& identity) {
  FileHandle file = OpenWithoutLinks(inbound_.Fd(), name);
  if (!file.IsOpen()) {
    if (errno == ELOOP)
      LeaveAlone(name, "a link, never followed");
    else if (errno != ENOENT)
      LeaveAlone(name, std::string("cannot be read (") + std::strerror(errno) + ")");
    return file;
  }
  struct stat info {};
  if (fstat(file.Fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LeaveAlone(name, "not a plain file (a link, a directory or a device), never read");
    return {};
  }
  identity = {info.st_dev, info.st_ino};
  return file;
}

void Tosser::TakeLoosePacket(const std::string& name) {
  FileIdentity identity;
  const FileHandle file = OpenInbound(name, identity);
  if (!file.IsOpen())
    return;
  const PacketSource source{inbound_.Fd(), name, InboundPath(name), name, identity, -1};
  TakePacketFile(file.Fd(), source);
}

// A bundle goes only once all its packets are tossed or moved aside (DisposeOfPackets); one
// that cannot be read is moved aside whole, and none of its packets is tossed.
void Tosser::TakeBundle(const std::string& name) {
  FileIdentity identity;
  const FileHandle file = OpenInbound(name, identity);
  if (!file.IsOpen())
    return;
  const PacketSource source{inbound_.Fd(), name, InboundPath(name), name, identity, -1};
  struct stat info {};
  if (fstat(file.Fd(), &info) == 0 && static_cast<size_t>(info.st_size) > kMaxBundleFileBytes) {
    SetAside(file.Fd(), source, "larger than 64 MiB, not read");
    return;
  }
  const int index = static_cast<int>(bundles_.size());
  const BundleContents contents = UnpackBundle(
      file.Fd(), WorkDirectory(), "b" + std::to_string(index + 1) + "-", kMaxPacketBytes);
  for (const std::string& left_out : contents.left_out)
    report_.notes.push_back(source.shown + ": " + left_out);
  if (!contents.refusal.empty()) {
    SetAside(file.Fd(), source, contents.refusal);
    return;
  }
  bundles_.push_back({source, false});
  ++report_.bundles;
  for (const UnpackedPacket& packet : contents.packets)
    TakeUnpackedPacket(packet.file, packet.member, index);
}

void Tosser::TakeUnpackedPacket(const std::string& file_name, const std::string& member,
                                int bundle) {
  TakenBundle& taken = bundles_[static_cast<size_t>(bundle)];
  const FileHandle file = OpenWithoutLinks(work_.Fd(), file_name);
  if (!file.IsOpen()) {
    taken.keep = true;
    report_.notes.push_back(taken.source.shown + ": " + member + ": cannot be read (" +
                            std::strerror(errno) + "); the bundle is left for the next toss");
    return;
  }
  const PacketSource source{work_.Fd(),
                            file_name,
                            taken.source.shown + ": " + member,
                            AsideName(taken.source.name, member),
                            IdentityOf(file.Fd(), file_name),
                            bundle};
  TakePacketFile(file.Fd(), source);
}

void Tosser::TakePacketFile(int fd, const PacketSource& source) {
  FilePrefix bytes;
  try {
    bytes = ReadOpenFileUpTo(fd, source.shown, kMaxPacketBytes);
  } catch (const DoorError& error) {
    SetAside(fd, source, error.Reason());
    return;
  }
  if (bytes.truncated) {
    SetAside(fd, source, "larger than 16 MiB, not read");
    return;
  }
  std::string reason;
  switch (TakePacketBytes(AsBytes(bytes.bytes), source, reason)) {
    case Verdict::Planned:
      break;
    case Verdict::NotForUs:
      // Left in the inbound for whoever it is for; out of a bundle it has nowhere to stay.
      if (source.bundle < 0)
        ++report_.not_for_us;
      else
        SetAside(fd, source, reason);
      break;
    case Verdict::Refused:
      SetAside(fd, source, reason);
      break;
  }
}

// The whole packet is read before any of it is planned: a malformed one gives nothing.
Verdict Tosser::TakePacketBytes(std::span<const uint8_t> bytes, const PacketSource& source,
                                std::string& reason) {
  const std::optional<PacketHeader> header = ReadPacketHeader(bytes);
  if (header && !SameAddress(header->destination, config_.address)) {
    reason = "addressed to " + AddressText(header->destination) + ", not to this board";
    return Verdict::NotForUs;
  }
  if (header && UpperAscii(header->password) != UpperAscii(config_.password)) {
    reason = "wrong password";
    return Verdict::Refused;
  }
  const PacketViewReading reading = ReadPacketView(bytes);
  if (!reading.packet) {
    reason = "malformed: " + reading.error;
    return Verdict::Refused;
  }
  packets_.push_back({source, 0});
  for (const PackedMessageView& message : reading.packet->messages)
    PlanMessage(message);
  return Verdict::Planned;
}

void Tosser::PlanMessage(const PackedMessageView& message) {
  ParseEchomailText(message.text, text_);
  if (!SameNameIgnoringCase(text_.area, config_.area) ||
      !SameNameIgnoringCase(message.to, kOnelinerAddressee)) {
    ++report_.other_messages;
    return;
  }
  if (IsOurs(text_)) {
    ++report_.own;
    return;
  }
  key_.clear();
  uint64_t key_hash = 0;
  if (!text_.msgid.empty()) {
    MsgidKey(text_.msgid, key_);
    key_hash = MsgidHistory::HashOf(key_);
    if (history_.Seen(key_hash) || !keys_.insert(key_hash).second) {
      ++report_.duplicates;
      return;
    }
  }
  ReadOneliner(message);
  const size_t already_there = SortEntries();
  const size_t fresh = fresh_hashes_.size();
  if (fresh > room_left_) {
    // Neither its MSGID nor its entries are remembered: tossed again once the wall has room,
    // it goes on then.
    for (const uint64_t hash : fresh_hashes_)
      recent_.erase(hash);
    if (!key_.empty())
      keys_.erase(key_hash);
    packets_.back().not_placed += static_cast<int>(fresh);
    report_.not_placed += static_cast<int>(fresh);
    return;
  }
  report_.duplicates += static_cast<int>(already_there);
  if (fresh > 0 || !key_.empty())
    Accept(message);
}

bool Tosser::IsOurs(const EchomailText& text) const {
  const std::optional<FtnAddress> msgid_address = MsgidAddress(text.msgid);
  return (msgid_address && SameAddress(*msgid_address, config_.address)) ||
         (text.origin && SameAddress(*text.origin, config_.address));
}

// The writer ("Zed Zebra @ Other BBS") and the Oneliner lines of the message, cleaned.
void Tosser::ReadOneliner(const PackedMessageView& message) {
  author_.clear();
  source_.clear();
  line_count_ = 0;
  for (const std::string_view line : text_.body) {
    if (const auto value = BodyValue(line, "Author")) {
      CleanText(*value, text_.charset, author_);
    } else if (const auto value = BodyValue(line, "Source")) {
      CleanText(*value, text_.charset, source_);
    } else if (const auto value = BodyValue(line, "Oneliner")) {
      if (line_count_ == lines_.size())
        lines_.emplace_back();
      CleanText(*value, text_.charset, lines_[line_count_++]);
    }
  }
  if (author_.empty())
    CleanText(message.from, text_.charset, author_);
  writer_ = author_;
  if (!source_.empty())
    writer_.append(" @ ").append(source_);
}

// The message's entries, as the wall stores them, into fresh_ (and their hashes among those
// seen) when they are neither on the wall nor earlier in this toss; returns how many were.
size_t Tosser::SortEntries() {
  fresh_.clear();
  fresh_hashes_.clear();
  size_t already_there = 0;
  for (size_t i = 0; i < line_count_; ++i) {
    if (lines_[i].empty())
      continue;
    const size_t at = fresh_.size();
    fresh_.resize(at + WallEntryRecord::kSize);
    const std::span<uint8_t> entry(fresh_.data() + at, WallEntryRecord::kSize);
    StoreField(entry.first(WallEntryRecord::kWriterNameWidth), writer_);
    StoreField(entry.last(WallEntryRecord::kEntryTextWidth), lines_[i]);
    const uint64_t hash = HashOf(entry);
    if (!recent_.insert(hash).second) {
      ++already_there;
      fresh_.resize(at);
      continue;
    }
    fresh_hashes_.push_back(hash);
  }
  return already_there;
}

void Tosser::Accept(const PackedMessageView& message) {
  const size_t fresh = fresh_hashes_.size();
  messages_.push_back({packets_.size() - 1, keys_text_.size(), key_.size(), PlannedEntries(), fresh,
                       PackedDateTimeUtc(message.date_time, text_.tzutc_minutes),
                       text_.tzutc_minutes});
  if (!key_.empty())
    keys_text_.append(key_).push_back('\n');
  batch_.insert(batch_.end(), fresh_.begin(), fresh_.end());
  room_left_ -= fresh;
  report_.entries += static_cast<int>(fresh);
}

// The keys are on the disk, marked as coming, before the entries are; they count only once
// the entries are there.
void Tosser::PutOnWall() {
  if (messages_.empty())
    return;
  history_.NoteComing(keys_text_, report_.notes);
  Reached(TossStep::KeysNoted);
  const size_t written = AppendEntries();
  Reached(TossStep::EntriesWritten);
  if (written < PlannedEntries())
    KeepOnlyWritten(written);
  history_.NoteKept(report_.notes);
  Reached(TossStep::KeysKept);
}

// The one place where tossed entries go onto the wall, as every append goes: in the order they
// came, each with its message's date; a wall that keeps its newest entries has room for any
// toss, one without takes as many as fit. How many the wall took.
size_t Tosser::AppendEntries() {
  if (batch_.empty())
    return 0;
  std::vector<WallEntryRecord> entries(PlannedEntries());
  for (size_t i = 0; i < entries.size(); ++i)
    std::memcpy(entries[i].bytes.data(), batch_.data() + i * WallEntryRecord::kSize,
                WallEntryRecord::kSize);
  std::vector<std::optional<EntryDate>> dates(entries.size());
  for (const PlannedMessage& message : messages_) {
    if (!message.written_utc || !message.utc_offset_minutes)
      continue;
    for (size_t i = message.first_entry; i < message.first_entry + message.entries; ++i)
      dates[i] = EntryDate{static_cast<int64_t>(*message.written_utc), *message.utc_offset_minutes};
  }
  WallAppendOptions options;
  options.keep = keep_;
  options.only_what_fits = true;
  return AppendWallEntries(config_.wall, entries, dates, options).taken;
}

// Callers took slots between the wall's reading and the append: the messages that did not
// fit are as if they had not come, and their packets go aside as for a full wall.
void Tosser::KeepOnlyWritten(size_t written) {
  size_t kept = 0;
  for (const PlannedMessage& message : messages_) {
    const size_t end = message.first_entry + message.entries;
    if (end <= written) {
      ++kept;
      continue;
    }
    packets_[message.packet].not_placed +=
        static_cast<int>(end - std::max(written, message.first_entry));
  }
  const auto lost = static_cast<int>(PlannedEntries() - written);
  report_.entries -= lost;
  report_.not_placed += lost;
  if (kept < messages_.size())
    keys_text_.resize(messages_[kept].key_at);
  messages_.resize(kept);
  batch_.resize(written * WallEntryRecord::kSize);
  history_.NoteComing(keys_text_, report_.notes);
}

TossReport Tosser::Finish() {
  DisposeOfPackets();
  if (!messages_.empty()) {
    Reached(TossStep::PacketsGone);
    history_.NoteDone(report_.notes);
    Reached(TossStep::Done);
  }
  EmptyWorkDirectory();
  return std::move(report_);
}

void Tosser::DisposeOfPackets() {
  for (const PlannedPacket& packet : packets_) {
    if (packet.not_placed > 0) {
      SetAsideLater(packet.source, "the wall " + config_.wall +
                                       " is full: " + std::to_string(packet.not_placed) +
                                       " of its entries did not fit");
      continue;
    }
    ++report_.packets;
    if (packet.source.bundle < 0)
      RemoveTossed(packet.source);
  }
  for (const TakenBundle& bundle : bundles_) {
    if (!bundle.keep)
      RemoveTossed(bundle.source);
  }
  if (report_.not_placed > 0)
    report_.notes.push_back("the wall " + config_.wall +
                            " is full: " + std::to_string(report_.not_placed) +
                            " new entries did not fit; their packets are in bad/, to be put "
                            "back in the inbound once the wall has room");
}

void Tosser::RemoveTossed(const PacketSource& source) {
  try {
    if (!RemoveIfSame(source.directory_fd, source.name, source.identity, source.shown))
      report_.notes.push_back(source.shown +
                              ": replaced while it was tossed; the new file is left for the "
                              "next toss");
  } catch (const DoorError& error) {
    report_.notes.push_back(std::string(error.what()) +
                            "; the next toss reads it again and finds its messages there");
  }
}

bool Tosser::SetAside(int fd, const PacketSource& source, const std::string& reason) {
  try {
    report_.refused.push_back({MoveAside(source.directory_fd, source.name, fd, kBadPacketDirectory,
                                         source.aside_name, kMaxBundleFileBytes),
                               reason});
    return true;
  } catch (const DoorError& error) {
    report_.notes.push_back(source.shown + ": " + reason + "; it cannot be moved aside (" +
                            error.Reason() + ") and is left where it is");
    if (source.bundle >= 0)
      bundles_[static_cast<size_t>(source.bundle)].keep = true;
    return false;
  }
}

// Opened again by its name, which must still give the file that was tossed.
void Tosser::SetAsideLater(const PacketSource& source, const std::string& reason) {
  const FileHandle file = OpenWithoutLinks(source.directory_fd, source.name);
  try {
    if (!file.IsOpen() || IdentityOf(file.Fd(), source.shown) != source.identity)
      throw DoorError("move", source.shown, "it was replaced while it was tossed");
  } catch (const DoorError& error) {
    report_.notes.push_back(std::string(error.what()) + "; " + reason);
    return;
  }
  SetAside(file.Fd(), source, reason);
}

void Tosser::LeaveAlone(const std::string& name, const std::string& why) {
  report_.notes.push_back(InboundPath(name) + ": " + why + ", left where it is");
}

}  // namespace

TossReport TossInbound(const InterBbsConfig& config, const TossSteps& steps) {
  Tosser tosser(config, steps);
  for (const InboundEntry& entry : tosser.Inbound())
    tosser.Take(entry);
  tosser.PutOnWall();
  return tosser.Finish();
}

}  // namespace scribble
