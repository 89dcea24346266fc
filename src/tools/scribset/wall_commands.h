#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "export/exported_wall.h"
#include "platform/activity_log.h"
#include "records/record_file.h"
#include "records/wall_changes.h"

namespace scribble {

// scribset's command line: the options, wherever they stand before a "--", and the words
// left, the first of them the command.
struct ScribsetArguments {
  std::optional<std::string> directory;  // --dir DIR
  std::optional<std::string> log;        // --log FILE, "-" for none
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool json = false;
  std::optional<std::string> last;    // --last N
  std::optional<std::string> writer;  // --writer NAME
  std::vector<std::string> words;
};

// Throws std::invalid_argument with the sysop's message for an unknown option or one whose
// value is missing.
ScribsetArguments ParseScribsetArguments(const std::vector<std::string>& args);

struct WallCommandOutput {
  std::ostream& out;
  std::ostream& err;
  // Standard output shows UTF-8: CP437 goes out as Unicode, otherwise as escapes.
  bool utf8_terminal = true;
};

// The activity log's line for a wall added to WALLS.DAT as record `number`.
std::string WallAddedEvent(int number, const WallDirectoryRecord& record);

// Runs the command the words name, in the current directory, and returns the exit status:
// 0 done, 1 refused (a wrong argument, a missing wall, an entry out of range, a file that
// cannot be written), with the reason on `err` and no file touched. Changes are noted in
// `log`.
// A `journal` is told of each entry posted (the queue of a wall shared with other boards),
// and `changes` of every wall changed. `web` says what `export` writes: its directory is the
// one `export DIR` names, else this one (empty when SCRIBBLE.CFG names none).
int RunWallCommand(const ScribsetArguments& arguments, WallCommandOutput output, ActivityLog& log,
                   AppendJournal* journal = nullptr, WallChanges* changes = nullptr,
                   const ExportSettings* web = nullptr);

}  // namespace scribble
