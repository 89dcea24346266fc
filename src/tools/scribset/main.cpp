/*
 * Starts scribset: turns the command line into a log, a working directory and an export set-up,
 * then hands over to one of three runners. Without a command word the add-wall dialogue runs,
 * 'ibbs' goes to the InterBBS commands, and other words go to RunWallCommand. The log and the
 * change listener are set up once in main and passed down, so the runners note and publish their
 * changes in the same way. The order in main matters: a log path from the command line is made
 * absolute before the directory changes, and the configuration files are read after it.
 */
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "activity/activity_file.h"
#include "export/export_on_change.h"
#include "export/wall_export.h"
#include "ftn/ibbs_command.h"
#include "ftn/interbbs_config.h"
#include "ftn/shared_wall_queue.h"
#include "ftn/utc_clock.h"
#include "platform/activity_log.h"
#include "platform/cp437.h"
#include "platform/door_error.h"
#include "records/record_file.h"
#include "records/wall_settings.h"
#include "tools/scribset/add_wall_dialogue.h"
#include "tools/scribset/wall_commands.h"

namespace {

// The limits in this text (50 characters, 8 characters, 10 walls) are typed by hand, so a change
// of the title's width, of the base name's or of AddWallDialogue::kWallsOffered needs a change
// here too, as does a new command. The backslashes in the printf sample are doubled so that the
// help shows them for the shell's printf to turn into line ends; the empty lines this makes answer
// the two confirmations.
constexpr const char* kUsage =
    "Usage: scribset [--dir DIR] [--log FILE|-]            add a wall, asking for it\n"
    "       scribset [--dir DIR] [--log FILE|-] COMMAND ...\n"
    "       scribset --help | --version\n"
    "\n"
    "With no command it adds a wall to the wall directory WALLS.DAT in the current\n"
    "directory (the door's directory). It asks for the wall's name (up to 50\n"
    "characters) and the base name of its file (up to 8 characters; .WAL is added),\n"
    "lets you confirm each, and appends the wall to WALLS.DAT. Answers come from\n"
    "standard input, so it can be scripted:\n"
    "\n"
    "    printf 'My Wall\\n\\nMYWALL\\n\\n' | scribset\n"
    "\n"
    "Callers are offered the first 10 walls of the directory.\n"
    "\n"
    "WALL is a wall's number in WALLS.DAT or its file name (MAIN, MAIN.WAL, any\n"
    "case).\n"
    "  walls                         every wall: number, title, file, entries, size,\n"
    "                                last change\n"
    "  check                         SCRIBBLE.CFG's wrong lines, by number\n"
    "  show WALL [--last N] [--json] the entries, numbered, newest last, with their\n"
    "                                dates where known\n"
    "  delete WALL N [N...]          remove these entries\n"
    "  purge WALL --writer NAME      remove every entry of this writer (any case)\n"
    "  keep WALL --last N            remove all but the newest N entries\n"
    "  post WALL WRITER TEXT         append the entry TEXT signed WRITER, as the door\n"
    "                                appends a caller's line\n"
    "  add TITLE FILE                add a wall without the questions (a title, and a\n"
    "                                file no other wall of WALLS.DAT uses)\n"
    "  remove-wall WALL              take a wall out of WALLS.DAT (its file stays)\n"
    "  rename-wall WALL TITLE        give a wall a new title\n"
    "  move-wall WALL POSITION       move a wall to this place in the callers' list\n"
    "  export [DIR]                  write every wall's web page, feed and JSON into\n"
    "                                DIR (default: Export of SCRIBBLE.CFG)\n"
    "  ibbs ...                      share a wall with other boards over FTN echomail\n"
    "                                ('scribset ibbs' for more)\n"
    "\n"
    "delete, purge and keep print what they removed and keep the wall as it was in\n"
    "<file>.BAK; with --dry-run they only show what would go. Every change is safe\n"
    "while callers are writing. SCRIBBLE.CFG's Keep keeps a wall to its newest\n"
    "entries at every append, door's, post's and toss's alike (man scribset); with\n"
    "its Export DIR, every change writes the wall's web files in DIR again.\n"
    "\n"
    "  --dir DIR     the door's directory (default: the current one)\n"
    "  --log FILE    the activity log (default: SCRIBBLE.LOG there; - for none)\n"
    "  --dry-run     show what delete, purge or keep would remove, and change nothing\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

constexpr const char* kVersion = "scribset (Scribbleboard) v 1.00\n";

// Gives back the exit status, so that a caller can end with return Refuse(...). The reasons passed
// here concern how the program was called, which is why the pointer to --help follows.
int Refuse(const std::string& reason) {
  std::cerr << "scribset: " << reason << '\n' << "Try 'scribset --help' for more information.\n";
  return 1;
}

// A terminal shows UTF-8 when the locale says so; pipes and files get UTF-8 always.
bool OutputShowsUtf8() {
  // isatty gives 1 for a terminal, so a pipe, a file or a failed test leaves here and the locale
  // is not consulted.
  if (isatty(STDOUT_FILENO) != 1)
    return true;
  // A program starts in the "C" locale whatever the environment says, and nl_langinfo would
  // describe that one without this call. LC_CTYPE alone is set, which leaves number and date
  // formats as they were.
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Ties the dialogue to the wall directory, the log and the web export, of which the dialogue
// itself knows nothing: it calls the first lambda to learn whether a wall may be added and the
// second to add it. The exit status is 0 after a finished dialogue and 1 after a std::exception.
int RunDialogue(scribble::ActivityLog& log, scribble::WallChanges& changes) {
  // The two ends are tested apart because they can differ: with answers piped in and the output on
  // a terminal, clear_screen is true and input_echoed is false.
  const scribble::DialogueOptions options{.clear_screen = isatty(STDOUT_FILENO) == 1,
                                          .input_echoed = isatty(STDIN_FILENO) == 1};
  scribble::AddWallDialogue dialogue(
      std::cin, std::cout, options,
      [](const scribble::WallDirectoryRecord& record) {
        // The directory is read afresh at each check, so a wall added elsewhere while the sysop
        // was typing counts too. The append can still throw WallRefused after a check that found
        // nothing.
        return scribble::WallAddRefusal(scribble::ReadWallDirectory(), record);
      },
      [&log, &changes](const scribble::WallDirectoryRecord& record) {
        // The append comes first because the log line needs the number it gives, and because a
        // throw from it must leave neither a log line nor an export behind.
        const scribble::AddedWall added = scribble::AddWall(record);
        log.Note(scribble::WallAddedEvent(added.number, record));
        try {
          changes.WallChanged(scribble::WallFileNameToOpen(record));
        } catch (const scribble::DoorError&) {
          // A name no file can have has no web files either.
        }
        return added;
      });
  try {
    dialogue.Run();
  } catch (const std::exception& error) {
    // Input can end while a prompt stands on an unfinished line; the line end keeps the error
    // message from being joined to it.
    if (!dialogue.AtLineStart())
      std::cout << std::endl;
    // A refusal names a wall by its CP437 title.
    const bool refused = dynamic_cast<const scribble::WallRefused*>(&error) != nullptr;
    // The conversion is for a WallRefused text alone; applied to the others it would garble any
    // UTF-8 in them.
    std::cerr << "scribset: " << (refused ? scribble::Cp437ToUtf8(error.what()) : error.what())
              << '\n';
    return 1;
  }
  return 0;
}

// The walls' web export as SCRIBBLE.CFG sets it up, the board named as INTERBBS.CFG names it
// when BoardName does not.
scribble::ExportSettings ReadExportSettings(
    const std::optional<scribble::ConfigReading>& interbbs) {
  std::optional<std::string> bbs_name;
  if (interbbs && interbbs->config && !interbbs->config->bbs_name.empty())
    bbs_name = interbbs->config->bbs_name;
  return scribble::ExportSettingsOf(scribble::ReadWallSettings().settings, bbs_name);
}

void TellSysop(std::string_view note) {
  std::cerr << "scribset: " << note << '\n';
}

// `scribset ibbs ...`: the InterBBS commands, after --dir and --log as every command; a toss's
// oneliners reach the web files as any other change does.
int RunIbbs(const scribble::ScribsetArguments& arguments, scribble::ActivityLog& log,
            scribble::WallChanges& changes) {
  // The parser takes these options with any command, and RunWallCommand checks them against its
  // table. 'ibbs' does not pass through that table, so they are refused here.
  if (arguments.dry_run || arguments.json || arguments.last || arguments.writer)
    return Refuse("--dry-run, --json, --last and --writer do not go with 'ibbs'");
  scribble::SystemUtcClock clock;
  // The first word is 'ibbs' itself and is dropped: 'scribset ibbs check' hands on just {check}.
  return scribble::RunIbbsCommand({arguments.words.begin() + 1, arguments.words.end()}, std::cout,
                                  std::cerr, log, clock, &changes);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace scribble;
  ScribsetArguments arguments;
  try {
    arguments = ParseScribsetArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    return Refuse(error.what());
  }
  if (arguments.help) {
    // Help and version are answered before the directory changes or a log is set up, so a wrong
    // --dir does not stand in their way. 'scribset ibbs --help' has ibbs as its first word and
    // gets that command's own text.
    const bool ibbs = !arguments.words.empty() && arguments.words.front() == "ibbs";
    std::cout << (ibbs ? scribble::kIbbsUsage : kUsage);
    return 0;
  }
  if (arguments.version) {
    std::cout << kVersion;
    return 0;
  }
  // A log named on the command line is where the sysop meant it, --dir or not.
  std::optional<std::string> log_path = std::string(kActivityLogFile);
  if (arguments.log) {
    // Resolved against the directory the program was started in, so this has to come before chdir:
    // from /home/sysop, '--dir /bbs --log my.log' logs to /home/sysop/my.log. The default name
    // stays relative and so lands in the door's directory. '-' empties log_path, and then no log
    // file is made.
    log_path = *arguments.log == "-" ? std::nullopt
                                     : std::optional(std::filesystem::absolute(*arguments.log));
  }
  // From here on relative names such as WALLS.DAT and SCRIBBLE.CFG mean the files in the door's
  // directory, so none of them may be read earlier.
  if (arguments.directory && chdir(arguments.directory->c_str()) != 0)
    return Refuse("cannot use the directory " + *arguments.directory + ": " + std::strerror(errno));

  // Past a file-size limit the write then fails with EFBIG and is reported like any other
  // failure, instead of the signal ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);

  if (arguments.words.empty() &&
      (arguments.dry_run || arguments.json || arguments.last || arguments.writer)) {
    // Without this check 'scribset --dry-run' would start the dialogue and really add a wall.
    return Refuse("an option of a command, without the command");
  }
  NoActivityLog no_log;
  std::optional<ActivityFile> log_file;
  if (log_path) {
    log_file.emplace(*log_path,
                     [](std::string_view note) { std::cerr << "scribset: " << note << '\n'; });
    log_file->SetCaller("-", "scribset");
  }
  // The two arms have different types, and the cast gives them their common base. Both objects
  // live until main returns, so the reference stays valid in the runners.
  ActivityLog& log = log_file ? static_cast<ActivityLog&>(*log_file) : no_log;
  // There may be no reading at all, or a reading without a config when the file has errors. It is
  // read once and serves both the board's name in the export and the shared wall below.
  const std::optional<ConfigReading> interbbs = ReadInterBbsConfig();
  const ExportSettings web = ReadExportSettings(interbbs);
  const WallExport exporter(web);
  ExportOnChange export_changes(exporter, log, TellSysop);
  NoWallChanges no_changes;
  WallChanges& changes =
      web.directory.empty() ? static_cast<WallChanges&>(no_changes) : export_changes;
  if (arguments.words.empty())
    return RunDialogue(log, changes);
  if (arguments.words.front() == "ibbs")
    return RunIbbs(arguments, log, changes);
  // A post to the wall shared with other boards goes out to them too, as a caller's line does.
  SystemUtcClock calendar;
  // Stays null when there is no reading or the file has errors, and RunWallCommand then gets a
  // null journal. With errors a post is still made on this board, after the warning below.
  std::unique_ptr<SharedWallQueue> shared_wall;
  if (interbbs) {
    if (interbbs->config)
      shared_wall = std::make_unique<SharedWallQueue>(interbbs->config->wall, calendar);
    else if (arguments.words.front() == "post")
      std::cerr << "scribset: " << kInterBbsConfigFile
                << " has errors ('scribset ibbs check' shows them): the post is not sent to "
                   "other boards\n";
  }
  // A long listing goes out through the stream's own buffer, not a stdio call per item.
  std::ios::sync_with_stdio(false);
  return RunWallCommand(arguments,
                        {.out = std::cout, .err = std::cerr, .utf8_terminal = OutputShowsUtf8()},
                        log, shared_wall.get(), &changes, &web);
}
