#include "ftn/ibbs_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ftn/echomail.h"
#include "ftn/ftn_files.h"
#include "ftn/packet.h"
#include "platform/door_error.h"
#include "platform/text.h"

namespace scribble {
namespace {

// A busy flag older than this was left by a mailer or sender that died.
constexpr std::time_t kStaleBusySeconds = 6 * 60 * 60;
// An outbound packet waiting to go is read back to be added to; one larger is left alone.
constexpr size_t kMaxWaitingPacket = 64 * 1024 * 1024;

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// A stored field as a message line may carry it: a control byte would end the line or start
// a kludge, so it goes as a blank.
std::string LineSafe(std::string text) {
  for (char& byte : text) {
    if (IsControlByte(byte))
      byte = ' ';
  }
  return std::string(TrimBlanks(text));
}

// The node's busy flag, held while its outbound files are touched.
class BusyFlag {
 public:
  explicit BusyFlag(std::string path) : path_(std::move(path)) {}
  ~BusyFlag() {
    if (held_)
      unlink(path_.c_str());
  }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // False when another holds it.
  bool Take(std::time_t now) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      FileHandle flag(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (flag.IsOpen()) {
        held_ = true;  // from here on it is ours to remove, whatever happens
        WriteAll(flag.Fd(), std::to_string(getpid()) + "\n", path_);
        return true;
      }
      if (errno != EEXIST)
        throw DoorError::FromErrno("make", path_, errno);
      struct stat info {};
      if (stat(path_.c_str(), &info) != 0)
        continue;  // gone in between: try again
      if (now - info.st_mtime < kStaleBusySeconds)
        return false;
      unlink(path_.c_str());
    }
    return false;
  }

 private:
  std::string path_;
  bool held_ = false;
};

std::string MessagesBytes(const InterBbsConfig& config, const std::vector<QueuedEntry>& entries,
                          UtcClock& clock) {
  const std::time_t now = clock.Now();
  const PacketTime local = clock.LocalTime(now);
  const std::string tzutc = TzutcText(clock.UtcOffsetSeconds(now));
  std::string bytes;
  for (const QueuedEntry& entry : entries) {
    const std::string author = LineSafe(entry.record.WriterName());
    OnelinerMessage oneliner{.area = config.area,
                             .origin = config.address,
                             .bbs_name = config.bbs_name,
                             .msgid_serial = Hex(entry.serial, 8),
                             .program = kProgramId,
                             .tzutc = tzutc,
                             .author = author,
                             .text = LineSafe(entry.record.EntryText())};
    PackedMessage message;
    message.orig_node = config.address.node;
    message.orig_net = config.address.net;
    message.dest_node = config.uplink.node;
    message.dest_net = config.uplink.net;
    message.date_time = PackedDateTime(local);
    message.to = kOnelinerAddressee;
    message.from = author;
    message.subject = kOnelinerSubject;
    message.text = OnelinerText(oneliner);
    AppendPackedMessage(bytes, message);
  }
  return bytes;
}

PacketHeader HeaderFor(const InterBbsConfig& config, UtcClock& clock) {
  PacketHeader header;
  header.origin = config.address;
  header.destination = config.uplink;
  header.created = clock.LocalTime(clock.Now());
  header.password = config.password;
  return header;
}

}  // namespace

std::string OutboundBase(const std::string& outbound, const FtnAddress& uplink) {
  const std::string node = Hex(uplink.net, 4) + Hex(uplink.node, 4);
  if (uplink.point == 0)
    return outbound + "/" + node;
  return outbound + "/" + node + ".pnt/" + Hex(uplink.point, 8);
}

SendReport SendQueued(const InterBbsConfig& config, SharedWallQueue& queue, UtcClock& clock) {
  SendReport report;
  SharedWallQueue::Held held = queue.Hold();
  const std::vector<QueuedEntry>& entries = held.Entries();
  report.withdrawn = held.WithdrawnCount();
  report.not_on_wall = held.HeldCount() - static_cast<int>(entries.size()) - report.withdrawn;
  if (entries.empty()) {
    if (held.HeldCount() > 0)
      held.Clear();
    return report;
  }
  const std::string messages = MessagesBytes(config, entries, clock);

  if (config.outbound_kind == OutboundKind::PacketDir) {
    // Named after the first MSGID serial: unique, since serials never repeat.
    report.packet = config.outbound + "/" + Hex(entries.front().serial, 8) + ".pkt";
    ReplaceFileDurably(report.packet, PacketHeaderBytes(HeaderFor(config, clock)) + messages +
                                          std::string(kPacketEnd));
  } else {
    const std::string base = OutboundBase(config.outbound, config.uplink);
    // A point's own directory is made as a mailer makes it; the outbound itself must be
    // there, or the packet would wait where no mailer looks.
    if (config.uplink.point != 0) {
      const std::string directory = DirectoryOf(base);
      if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
        throw DoorError::FromErrno("make", directory, errno);
    }
    BusyFlag busy(base + ".bsy");
    if (!busy.Take(clock.Now())) {
      report.busy = true;
      return report;
    }
    report.packet = base + ".out";
    std::string packet;
    if (const auto waiting = ReadWholeFile(report.packet, kMaxWaitingPacket);
        waiting && !waiting->empty()) {
      // A packet still waiting for the mailer: ours go in before its end.
      const PacketReading reading =
          ReadPacket(std::span(reinterpret_cast<const uint8_t*>(waiting->data()), waiting->size()));
      if (!reading.packet || reading.packet->end_offset != waiting->size())
        throw DoorError(
            "add to", report.packet,
            "it is not a whole packet (" +
                (reading.error.empty() ? std::string("bytes after its end") : reading.error) +
                "); it is left as it is");
      packet = waiting->substr(0, waiting->size() - kPacketEnd.size());
    } else {
      packet = PacketHeaderBytes(HeaderFor(config, clock));
    }
    packet += messages;
    packet += kPacketEnd;
    ReplaceFileDurably(report.packet, packet);
  }
  report.sent = static_cast<int>(entries.size());
  held.Clear();
  return report;
}

}  // namespace scribble
