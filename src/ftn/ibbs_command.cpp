#include "ftn/ibbs_command.h"

#include <sys/stat.h>

#include "ftn/ibbs_sender.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "records/record_file.h"

namespace scribble {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the wall is one a caller can reach: MAIN.WAL, or a wall WALLS.DAT lists.
bool WallIsListed(const std::string& wall) {
  if (SameNameIgnoringCase(wall, kMainWallFile))
    return true;
  struct stat info {};
  if (stat(ResolveDosPath(kWallDirectoryFile).c_str(), &info) != 0)
    return false;
  for (const WallDirectoryRecord& record : ListRecords<WallDirectoryRecord>(kWallDirectoryFile)) {
    try {
      if (SameNameIgnoringCase(WallFileNameToOpen(record), wall))
        return true;
    } catch (const DoorError&) {
    }
  }
  return false;
}

// What is wrong with the places a right file names: directories that are not there, a wall
// no caller can reach.
std::vector<ConfigProblem> PlaceProblems(const ConfigReading& reading) {
  const InterBbsConfig& config = *reading.config;
  std::vector<ConfigProblem> problems;
  const char* outbound_name =
      config.outbound_kind == OutboundKind::Outbound ? "Outbound" : "PacketDir";
  if (!IsDirectory(config.outbound))
    problems.push_back({reading.outbound_line, std::string(outbound_name) + " " + config.outbound +
                                                   " is not a directory"});
  if (!IsDirectory(config.inbound))
    problems.push_back({reading.inbound_line, "Inbound " + config.inbound + " is not a directory"});
  if (!WallIsListed(config.wall))
    problems.push_back({reading.wall_line,
                        "Wall " + config.wall + " is neither MAIN.WAL nor a wall WALLS.DAT lists"});
  return problems;
}

// Reads INTERBBS.CFG; reports what is wrong with it and gives nothing then.
std::optional<InterBbsConfig> LoadConfig(std::ostream& err) {
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading) {
    err << "scribset: no " << kInterBbsConfigFile << " here: no wall is shared\n";
    return std::nullopt;
  }
  for (const ConfigProblem& problem : reading->problems)
    err << "scribset: " << ProblemText(problem) << '\n';
  if (!reading->config) {
    err << "scribset: " << kInterBbsConfigFile << " has errors: no wall is shared\n";
    return std::nullopt;
  }
  return reading->config;
}

int Check(std::ostream& out, std::ostream& err) {
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading) {
    out << kInterBbsConfigFile << " is absent: no wall is shared\n";
    return 0;
  }
  std::vector<ConfigProblem> problems = reading->problems;
  if (reading->config) {
    for (ConfigProblem& problem : PlaceProblems(*reading))
      problems.push_back(std::move(problem));
  }
  for (const ConfigProblem& problem : problems)
    err << ProblemText(problem) << '\n';
  if (!problems.empty()) {
    err << kInterBbsConfigFile << ": " << problems.size()
        << (problems.size() == 1 ? " problem" : " problems") << ": no wall is shared\n";
    return 1;
  }
  const InterBbsConfig& config = *reading->config;
  out << kInterBbsConfigFile << " is right: " << Cp437ToUtf8(config.wall) << " is shared in "
      << config.area << " as " << AddressText(config.address) << ", through "
      << AddressText(config.uplink) << '\n';
  return 0;
}

void ReportToss(const TossReport& report, std::ostream& out) {
  for (const TossReport::Refused& refused : report.refused)
    out << "toss: " << refused.packet << ": " << refused.reason << " (moved aside)\n";
  out << "toss: " << report.packets << (report.packets == 1 ? " packet, " : " packets, ")
      << report.entries << (report.entries == 1 ? " entry" : " entries") << " added, "
      << report.duplicates << " duplicate(s), " << report.own << " of our own, "
      << report.other_messages << " other message(s) skipped";
  if (report.not_for_us > 0)
    out << ", " << report.not_for_us << " packet(s) for another address left alone";
  out << '\n';
}

void ReportSend(const SendReport& report, const InterBbsConfig& config, std::ostream& out) {
  if (report.busy) {
    out << "send: the outbound for " << AddressText(config.uplink)
        << " is busy; the entries stay queued for the next send\n";
    return;
  }
  if (report.not_on_wall > 0)
    out << "send: " << report.not_on_wall
        << " queued entry(ies) never reached the wall and were dropped\n";
  if (report.withdrawn > 0)
    out << "send: " << report.withdrawn
        << " queued entry(ies) were taken off the wall before they went, and stay home\n";
  if (report.sent == 0) {
    out << "send: nothing queued\n";
    return;
  }
  out << "send: " << report.sent << (report.sent == 1 ? " entry" : " entries") << " for "
      << AddressText(config.uplink) << " in " << report.packet << '\n';
}

}  // namespace

int RunIbbsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   UtcClock& clock) {
  if (args.size() != 1 ||
      (args[0] != "check" && args[0] != "send" && args[0] != "toss" && args[0] != "sync")) {
    err << kIbbsUsage;
    return 2;
  }
  const std::string& command = args[0];
  if (command == "check")
    return Check(out, err);
  const std::optional<InterBbsConfig> config = LoadConfig(err);
  if (!config)
    return 1;
  try {
    if (command == "toss" || command == "sync")
      ReportToss(TossInbound(*config), out);
    if (command == "send" || command == "sync") {
      SharedWallQueue queue(config->wall, clock);
      ReportSend(SendQueued(*config, queue, clock), *config, out);
    }
  } catch (const DoorError& error) {
    err << "scribset: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace scribble
