/*
 * Checks the command word, reads the configuration and runs the steps asked for, turning what they
 * report into lines for the sysop. The check command alone also looks at the directories and the
 * wall the settings name; send and toss start from a configuration that merely reads right. Each
 * of those two runs through RunStep, which passes the lines from TossLines or SendLines to Tell,
 * or turns a DoorError into a message and a failed status. In a sync the toss comes first, and its
 * failure does not keep the send from running.
 */
#include "ftn/ibbs_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "ftn/ibbs_sender.h"
#include "ftn/ibbs_tosser.h"
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "platform/activity_log.h"
#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "records/record_file.h"

namespace scribble {
namespace {

// What is wrong with a setting that names a directory, when anything is.
std::optional<std::string> DirectoryProblem(std::string_view setting, const std::string& path) {
  // stat follows links, so a link to a directory passes as one.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // ENOTDIR means a part of the path before its last name is a plain file, so the directory
    // cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR)
      return std::string(setting) + " names a directory that does not exist";
    return std::string(setting) + " names a directory that cannot be reached (" +
           std::strerror(errno) + ")";
  }
  if (!S_ISDIR(info.st_mode))
    return std::string(setting) + " names a file that is not a directory";
  return std::nullopt;
}

// A text as one line of plain ASCII: a name from the inbound can neither act on a terminal
// nor forge a line of the log.
std::string Shown(std::string_view text) {
  return VisibleText(text, false);
}

// Whether the wall is one a caller can reach: MAIN.WAL, or a wall WALLS.DAT lists.
bool WallIsListed(const std::string& wall) {
  // The main wall counts even when WALLS.DAT is absent or does not name it.
  if (SameNameIgnoringCase(wall, kMainWallFile))
    return true;
  // Without WALLS.DAT no further wall is listed; that is an ordinary answer here, not an error.
  struct stat info {};
  if (stat(ResolveDosPath(kWallDirectoryFile).c_str(), &info) != 0)
    return false;
  for (const WallDirectoryRecord& record : ListRecords<WallDirectoryRecord>(kWallDirectoryFile)) {
    // A record that yields no usable file name is passed over, so that it cannot hide a good one
    // after it.
    try {
      if (SameNameIgnoringCase(WallFileNameToOpen(record), wall))
        return true;
    } catch (const DoorError&) {
    }
  }
  return false;
}

// What is wrong with the places a right file names: directories that are not there, a wall
// no caller can reach. No value is repeated.
std::vector<ConfigProblem> PlaceProblems(const ConfigReading& reading) {
  // The caller must have seen that the reading holds a config; Check does so before it calls.
  const InterBbsConfig& config = *reading.config;
  std::vector<ConfigProblem> problems;
  const char* outbound_name =
      config.outbound_kind == OutboundKind::Outbound ? "Outbound" : "PacketDir";
  if (auto problem = DirectoryProblem(outbound_name, config.outbound))
    problems.push_back({reading.outbound_line, std::move(*problem)});
  if (auto problem = DirectoryProblem("Inbound", config.inbound))
    problems.push_back({reading.inbound_line, std::move(*problem)});
  if (!WallIsListed(config.wall))
    problems.push_back({reading.wall_line, "Wall is neither MAIN.WAL nor a wall WALLS.DAT lists"});
  return problems;
}

// Reads INTERBBS.CFG; reports what is wrong with it and gives nothing then.
std::optional<InterBbsConfig> LoadConfig(std::ostream& err) {
  // The places are not looked at here: a missing inbound, for one, shows up later as the toss
  // step's DoorError.
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading) {
    err << "scribset: no " << kInterBbsConfigFile << " here: no wall is shared\n";
    return std::nullopt;
  }
  for (const ConfigProblem& problem : reading->problems)
    err << "scribset: " << ProblemText(problem) << '\n';
  // Warnings are told but stop nothing; whether a config was given decides that.
  for (const ConfigProblem& warning : reading->warnings)
    err << "scribset: " << ProblemText(warning) << '\n';
  if (!reading->config) {
    err << "scribset: " << kInterBbsConfigFile << " has errors: no wall is shared\n";
    return std::nullopt;
  }
  return reading->config;
}

// An absent file counts as success, since sharing is optional; one with any problem gives 1.
int Check(std::ostream& out, std::ostream& err) {
  const std::optional<ConfigReading> reading = ReadInterBbsConfig();
  if (!reading) {
    out << kInterBbsConfigFile << " is absent: no wall is shared\n";
    return 0;
  }
  // A copy, so that the problems of the places can join those of the lines and be counted
  // together.
  std::vector<ConfigProblem> problems = reading->problems;
  if (reading->config) {
    for (ConfigProblem& problem : PlaceProblems(*reading))
      problems.push_back(std::move(problem));
  }
  for (const ConfigProblem& problem : problems)
    err << ProblemText(problem) << '\n';
  for (const ConfigProblem& warning : reading->warnings)
    err << ProblemText(warning) << '\n';
  if (!problems.empty()) {
    err << kInterBbsConfigFile << ": " << problems.size()
        << (problems.size() == 1 ? " problem" : " problems") << ": no wall is shared\n";
    return 1;
  }
  // Reached only with no problems, and relies on a reading without problems holding a config.
  const InterBbsConfig& config = *reading->config;
  const size_t warnings = reading->warnings.size();
  out << kInterBbsConfigFile
      << (warnings == 0 ? " is right"
                        : " can be used, but see the warning" +
                              std::string(warnings == 1 ? "" : "s") + " above")
      << ": " << Cp437ToUtf8(config.wall) << " is shared in " << config.area << " as "
      << AddressText(config.address) << ", through " << AddressText(config.uplink) << '\n';
  return 0;
}

// The summary is always there and always last: one packet with three new entries gives "toss: 1
// packet, 3 entries added, 0 duplicate(s), ...", and an empty inbound gives the same line with
// zeros.
std::vector<std::string> TossLines(const TossReport& report) {
  std::vector<std::string> lines;
  for (const TossReport::Refused& refused : report.refused)
    lines.push_back("toss: " + Shown(refused.packet) + ": " + Shown(refused.reason) +
                    " (moved aside)");
  for (const std::string& note : report.notes)
    lines.push_back("toss: " + Shown(note));
  std::string summary =
      "toss: " + std::to_string(report.packets) +
      (report.packets == 1 ? " packet, " : " packets, ") + std::to_string(report.entries) +
      (report.entries == 1 ? " entry" : " entries") + " added, " +
      std::to_string(report.duplicates) + " duplicate(s), " + std::to_string(report.own) +
      " of our own, " + std::to_string(report.other_messages) + " other message(s) skipped";
  // Bundles and packets for others are named only when there were some.
  if (report.bundles > 0)
    summary += ", " + std::to_string(report.bundles) + " bundle(s) unpacked";
  if (report.not_for_us > 0)
    summary +=
        ", " + std::to_string(report.not_for_us) + " packet(s) for another address left alone";
  lines.push_back(std::move(summary));
  return lines;
}

// When the outbound is busy that is the only line: the queue was not cleared, so dropped or
// withdrawn entries are still in it and are told by the send that clears it.
std::vector<std::string> SendLines(const SendReport& report, const InterBbsConfig& config) {
  const std::string uplink = AddressText(config.uplink);
  if (report.busy)
    return {"send: the outbound for " + uplink +
            " is busy; the entries stay queued for the next send"};
  std::vector<std::string> lines;
  if (report.not_on_wall > 0)
    lines.push_back("send: " + std::to_string(report.not_on_wall) +
                    " queued entry(ies) never reached the wall and were dropped");
  if (report.withdrawn > 0)
    lines.push_back("send: " + std::to_string(report.withdrawn) +
                    " queued entry(ies) were taken off the wall before they went, and stay home");
  // This can follow the lines above: of two queued entries, one withdrawn and one never on the
  // wall, none is left to send, so all three lines appear.
  if (report.sent == 0)
    lines.emplace_back("send: nothing queued");
  else
    lines.push_back("send: " + std::to_string(report.sent) +
                    (report.sent == 1 ? " entry" : " entries") + " for " + uplink + " in " +
                    Shown(report.packet));
  return lines;
}

// Each line to the sysop, and into the activity log.
void Tell(const std::vector<std::string>& lines, std::ostream& out, ActivityLog& log) {
  for (const std::string& line : lines) {
    out << line << '\n';
    log.Note("ibbs " + line);
  }
}

// Runs one step of a sync; a failure is told and logged, and the next step still runs.
bool RunStep(const char* name, const std::function<std::vector<std::string>()>& step,
             std::ostream& out, std::ostream& err, ActivityLog& log) {
  // The step finishes before Tell writes anything, so one that throws leaves no lines of its own,
  // only the failure. Exceptions other than DoorError pass through to the caller.
  try {
    Tell(step(), out, log);
    return true;
  } catch (const DoorError& error) {
    err << "scribset: " << Shown(error.what()) << '\n';
    log.Note(std::string("ibbs ") + name + " failed: " + Shown(error.what()));
    return false;
  }
}

}  // namespace

int RunIbbsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   ActivityLog& log, UtcClock& clock, WallChanges* changes) {
  // Exactly one word is taken, and a wrong command line is turned away before any file is read.
  if (args.size() != 1 ||
      (args[0] != "check" && args[0] != "send" && args[0] != "toss" && args[0] != "sync")) {
    err << kIbbsUsage;
    return 2;
  }
  const std::string& command = args[0];
  if (command == "check")
    return Check(out, err);
  // Trouble with the configuration goes to `err` alone; the activity log hears only of steps that
  // ran.
  const std::optional<InterBbsConfig> config = LoadConfig(err);
  if (!config)
    return 1;
  // Starts true so that a command of one step depends on that step alone.
  bool done = true;
  if (command == "toss" || command == "sync") {
    done = RunStep(
        "toss",
        [&config, changes] {
          const TossReport report = TossInbound(*config);
          // Told only after the toss has returned, when the entries are on the wall; the count
          // already leaves out those that did not fit.
          if (report.entries > 0 && changes)
            changes->WallChanged(config->wall);
          return TossLines(report);
        },
        out, err, log);
  }
  if (command == "send" || command == "sync") {
    // RunStep stands left of && so that it runs even when the toss failed; with `done` first, a
    // failed toss would skip the send.
    done = RunStep(
               "send",
               [&config, &clock] {
                 // Made inside the step, so that a DoorError from the queue is reported as a
                 // failed send, and in a sync only after the toss is over.
                 SharedWallQueue queue(config->wall, clock);
                 return SendLines(SendQueued(*config, queue, clock), *config);
               },
               out, err, log) &&
           done;
  }
  return done ? 0 : 1;
}

}  // namespace scribble
