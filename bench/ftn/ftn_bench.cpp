// The InterBBS wall's two figures. Tossing 10,000 oneliner messages (100 packets of 100) onto
// an empty wall, against reading the same packets' bytes and appending the same entries in
// one batch (target: at most 3 times as long); and the synced file writes of one `send`,
// for 1, 100 and 1,000 queued entries (target: at most 1, whatever the number). Each time is
// the median of 5 runs. Run: build/bench/ftn/ftn_bench
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ftn/echomail.h"
#include "ftn/ftn_files.h"
#include "ftn/ibbs_sender.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/packet.h"
#include "ftn/shared_wall_queue.h"
#include "records/record_file.h"
#include "support/run_figures.h"

namespace {

// Shared by the two sync functions below, which raise it, and SendFigure, which sets it to zero
// before each send and reads it after.
int synced_file_writes = 0;

void CountSync(int fd) {
  struct stat info {};
  // A directory's sync makes names durable; it writes no file.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    ++synced_file_writes;
}

}  // namespace

// Every sync of the programs' code in this binary comes through here, counted, then goes on
// to the kernel.
extern "C" int fdatasync(int fd) {
  CountSync(fd);
  // The raw system call, because calling fdatasync by name would enter this function again without
  // end. syscall returns -1 and sets errno on failure, so callers see the same results as from the
  // library's own function.
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
  CountSync(fd);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace scribble {
namespace {

constexpr int kPackets = 100;
constexpr int kMessagesPerPacket = 100;
// Odd, so that the median is one of the measured times.
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

InterBbsConfig BoardConfig(const std::string& directory) {
  InterBbsConfig config;
  // The address, uplink and password here are those in the packet headers of OtherBoardsPackets;
  // change them together.
  config.address = {21, 1, 101, 0};
  config.bbs_name = "Board A";
  config.uplink = {21, 1, 100, 0};
  config.password = "SECRET";
  config.outbound = directory + "/outb";
  config.inbound = directory + "/in";
  config.area = "FSX_DAT";
  // A relative name, unlike the two directories above, so the wall is found through the current
  // directory that FreshBoard sets.
  config.wall = "IBBS.WAL";
  return config;
}

// Packets as another board (21:1/102) sends them, each message one oneliner of its own.
std::vector<std::string> OtherBoardsPackets() {
  std::vector<std::string> packets;
  // Counts on across the packets and is never reset, so each message gets its own id and text. The
  // sixth message of the third packet is 206, with the id 000000ce.
  int serial = 0;
  for (int p = 0; p < kPackets; ++p) {
    Packet packet;
    // The packet comes from the uplink, 100, while the messages in it name the board that wrote
    // them, 102.
    packet.header.origin = {21, 1, 100, 0};
    packet.header.destination = {21, 1, 101, 0};
    packet.header.created = {2026, 11, 25, 8, 0, 0};
    packet.header.password = "SECRET";
    for (int m = 0; m < kMessagesPerPacket; ++m) {
      ++serial;
      char id[16];
      std::snprintf(id, sizeof id, "%08x", serial);
      OnelinerMessage oneliner{.area = "FSX_DAT",
                               .origin = {21, 1, 102, 0},
                               .bbs_name = "Other BBS",
                               .msgid_serial = id,
                               .program = "Poster 2.0",
                               .tzutc = "0000",
                               .author = "Poster " + std::to_string(serial % 50),
                               .text = "|14Oneliner number " + std::to_string(serial) +
                                       " from the network, of a usual length"};
      PackedMessage message;
      message.date_time = "25 Dec 26  08:00:00";
      message.to = "IBBS1LINE";
      message.from = oneliner.author;
      message.subject = "InterBBS Oneliner";
      message.text = OnelinerText(oneliner);
      packet.messages.push_back(std::move(message));
    }
    packets.push_back(PacketBytes(packet));
  }
  return packets;
}

// A fresh door directory, made current, with the packets in its inbound.
std::string FreshBoard(const std::string& root, int run, const std::vector<std::string>& packets) {
  // Each call needs a run number of its own: create_directories accepts a directory that exists,
  // so a repeated number would find the wall of the earlier run.
  std::string directory = root + "/run" + std::to_string(run);
  std::filesystem::create_directories(directory + "/in");
  std::filesystem::create_directories(directory + "/outb");
  for (size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    // Eight hex digits from the index keep the names distinct: packet 10 is 0000000a.pkt.
    std::snprintf(name, sizeof name, "/in/%08zx.pkt", i);
    FILE* file = std::fopen((directory + name).c_str(), "wb");
    if (!file || std::fwrite(packets[i].data(), 1, packets[i].size(), file) != packets[i].size())
      std::abort();
    std::fclose(file);
  }
  if (chdir(directory.c_str()) != 0)
    std::abort();
  return directory;
}

// The baseline: the packets' bytes read, and their entries appended in one batch.
double BaselineMs(const std::string& root, int run, const std::vector<std::string>& packets) {
  const InterBbsConfig config = BoardConfig(FreshBoard(root, run, packets));
  const auto start = Clock::now();
  size_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config.inbound))
    bytes += ReadWholeFile(entry.path().string(), SIZE_MAX)->size();
  std::vector<uint8_t> batch;
  for (int i = 1; i <= kPackets * kMessagesPerPacket; ++i) {
    const WallEntryRecord record(
        "Poster " + std::to_string(i % 50) + " @ Other BBS",
        "Oneliner number " + std::to_string(i) + " from the network, of a usual length");
    batch.insert(batch.end(), record.bytes.begin(), record.bytes.end());
  }
  AppendRecords(config.wall, batch, WallEntryRecord::kSize);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (bytes == 0)
    std::abort();
  return ms;
}

double TossMs(const std::string& root, int run, const std::vector<std::string>& packets) {
  const InterBbsConfig config = BoardConfig(FreshBoard(root, run, packets));
  const auto start = Clock::now();
  const TossReport report = TossInbound(config);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (report.entries != kPackets * kMessagesPerPacket)
    std::abort();
  return ms;
}

// Each figure's runs apart from the other's, and the disk settled after each run, so that no
// run pays for what an earlier one left to write (or left in the heap).
void TossFigure(const std::string& root) {
  const std::vector<std::string> packets = OtherBoardsPackets();
  std::vector<double> toss_ms, baseline_ms;
  for (int run = 0; run < kRuns; ++run) {
    baseline_ms.push_back(BaselineMs(root, run, packets));
    sync();
  }
  for (int run = 0; run < kRuns; ++run) {
    toss_ms.push_back(TossMs(root, kRuns + run, packets));
    sync();
  }
  const double toss = Median(toss_ms), baseline = Median(baseline_ms);
  std::printf(
      "toss of %d messages in %d packets: %.1f ms; reading the packets and appending the "
      "entries: %.1f ms; ratio %.2f (target: at most 3)\n",
      kPackets * kMessagesPerPacket, kPackets, toss, baseline, toss / baseline);
}

void SendFigure(const std::string& root) {
  for (const int entries : {1, 100, 1000}) {
    std::vector<double> send_ms;
    int most_syncs = 0;
    for (int run = 0; run < kRuns; ++run) {
      // The numbers stay clear of TossFigure's 0 to 9 and of each other: 105 to 109 for 1 entry,
      // 600 to 604 for 100, 5100 to 5104 for 1,000.
      const std::string directory =
          FreshBoard(root, 100 + entries * kRuns + run, std::vector<std::string>());
      const InterBbsConfig config = BoardConfig(directory);
      SystemUtcClock clock;
      SharedWallQueue queue(config.wall, clock);
      // Filling the queue is preparation, done one entry at a time and outside the timing.
      for (int i = 0; i < entries; ++i)
        AppendRecord(config.wall, WallEntryRecord("Writer", "Entry " + std::to_string(i)).bytes,
                     &queue);
      // Set to zero only now, so that syncs made while the queue was filled are not charged to the
      // send.
      synced_file_writes = 0;
      const auto start = Clock::now();
      const SendReport report = SendQueued(config, queue, clock);
      send_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // The worst run counts, not the median, since the target is a limit for every send.
      most_syncs = std::max(most_syncs, synced_file_writes);
      if (report.sent != entries)
        std::abort();
    }
    std::printf(
        "send of %4d queued entries: %d synced file write(s) (target: at most 1), %.2f ms\n",
        entries, most_syncs, Median(send_ms));
  }
}

}  // namespace
}  // namespace scribble

int main() {
  // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/scribble-ftn-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const std::string root = pattern;
  char saved[4096];
  // FreshBoard moves the process into the boards' directories, so the starting directory is kept
  // and restored before the tree is removed. The root is an absolute path and stays valid through
  // those moves.
  if (getcwd(saved, sizeof saved) == nullptr)
    return 1;
  scribble::TossFigure(root);
  scribble::SendFigure(root);
  if (chdir(saved) != 0)
    return 1;
  std::filesystem::remove_all(root);
  return 0;
}
