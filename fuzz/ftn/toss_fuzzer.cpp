// The whole toss on a scratch door directory: the input is cut at each "\n--8<--\n" into the
// MSGID history INTERBBS.DUP, the shared wall's bytes, and then the inbound's files (a part
// that starts "PK" is a ZIP bundle, any other a packet). The toss never fails; the wall keeps
// its whole records and gains exactly the entries reported, none with a control byte; the
// inbound keeps only the packets for another board; and the same files tossed again add
// nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ibbs_tosser.h"
#include "platform/door_error.h"
#include "platform/text.h"
#include "records/record_file.h"

namespace {

using namespace scribble;

constexpr std::string_view kSeparator = "\n--8<--\n";
constexpr const char* kWall = "IBBS.WAL";

// The scratch directory, where the exit handler can still read it once every object is gone.
char scratch_path[64] = "";

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_path, ignored);
}

const std::string& Directory() {
  static const std::string directory = [] {
    for (const char* pattern :
         {"/dev/shm/scribble-toss-fuzz-XXXXXX", "/tmp/scribble-toss-fuzz-XXXXXX"}) {
      std::strcpy(scratch_path, pattern);
      if (mkdtemp(scratch_path) != nullptr) {
        std::atexit(RemoveScratch);
        return std::string(scratch_path);
      }
    }
    __builtin_trap();
  }();
  return directory;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    __builtin_trap();
  close(fd);
}

std::vector<std::string_view> Parts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t cut = input.find(kSeparator);
    parts.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos)
      return parts;
    input.remove_prefix(cut + kSeparator.size());
  }
}

void Arrive(const std::vector<std::string_view>& parts, const std::string& inbound) {
  for (size_t i = 2; i < parts.size(); ++i) {
    const bool bundle = parts[i].substr(0, 2) == "PK";
    WriteFile(inbound + "/" + std::to_string(i) + (bundle ? ".su0" : ".pkt"), parts[i]);
  }
}

TossReport Toss(const InterBbsConfig& config) {
  try {
    return TossInbound(config);
  } catch (const DoorError&) {
    __builtin_trap();
  }
}

size_t FilesIn(const std::string& directory) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
    ++count;
  return count;
}

// Each run works in the scratch directory, as a toss in the door's; libFuzzer reads its
// corpus from where it was started.
class InDirectory {
 public:
  explicit InDirectory(const std::string& directory) : saved_(open(".", O_RDONLY | O_CLOEXEC)) {
    if (saved_ < 0 || chdir(directory.c_str()) != 0)
      __builtin_trap();
  }
  ~InDirectory() {
    if (fchdir(saved_) != 0)
      __builtin_trap();
    close(saved_);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int saved_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& directory = Directory();
  const InDirectory in_scratch(directory);
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    std::filesystem::remove_all(entry.path());
  const std::string inbound = directory + "/in";
  std::filesystem::create_directory(inbound);
  const std::vector<std::string_view> parts =
      Parts(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parts[0].empty())
    WriteFile(kInterBbsSeenFile, parts[0]);
  if (parts.size() > 1 && !parts[1].empty())
    WriteFile(kWall, parts[1]);
  Arrive(parts, inbound);

  InterBbsConfig config;
  config.address = {21, 1, 101, 0};
  config.bbs_name = "Board A";
  config.uplink = {21, 1, 100, 0};
  config.password = "SECRET";
  config.outbound = directory;
  config.inbound = inbound;
  config.area = "FSX_DAT";
  config.wall = kWall;

  const std::vector<WallEntryRecord> before = ListRecords<WallEntryRecord>(kWall);
  const TossReport report = Toss(config);
  const std::vector<WallEntryRecord> after = ListRecords<WallEntryRecord>(kWall);
  if (after.size() != before.size() + static_cast<size_t>(report.entries) || report.entries < 0)
    __builtin_trap();
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < before.size()
            ? !(after[i] == before[i])
            : HasControlBytes(std::string_view(reinterpret_cast<const char*>(after[i].bytes.data()),
                                               after[i].bytes.size())))
      __builtin_trap();
  }
  if (FilesIn(inbound) != static_cast<size_t>(report.not_for_us))
    __builtin_trap();

  for (const auto& entry : std::filesystem::directory_iterator(inbound))
    std::filesystem::remove(entry.path());
  Arrive(parts, inbound);
  if (Toss(config).entries != 0)
    __builtin_trap();
  return 0;
}
