#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/door_tables.h"
#include "door/session.h"

namespace scribble {

// The door's own version, shown by --version and on the title line.
inline constexpr std::string_view kDoorVersion = "v 1.00";

// The built-in settings a sysop may change on the command line.
inline constexpr int16_t kDefaultIdleTimeoutSecs = 120;
inline constexpr int16_t kDefaultLocalMinutes = 20;

// What the sysop sets on the command line over the door's built-in values and the drop
// file's.
struct DoorOptions {
  int16_t idle_timeout_secs = kDefaultIdleTimeoutSecs;
  // The minutes of a local session run without a drop file.
  int16_t local_minutes = kDefaultLocalMinutes;
  // The caller's emulation as an emulation text ("0" plain, "1" ANSI, "2" AVATAR) over the
  // drop file's; empty keeps the drop file's.
  std::string emulation_text;
};

// The session as the options change it: a local session without a drop file gets the
// options' minutes, and every session the options' emulation.
void ApplyDoorOptions(const DoorOptions& options, Session& session);

// The colour codes the messages are built from: ANSI sequences when the caller's emulation
// text sorts at or after "1", otherwise all empty.
struct ColourCodes {
  std::string_view reset, bold, red, green, yellow, magenta, cyan;
};

// The steps of the door's configuration, in the order they run; ConfigureDoor calls them and
// then opens the door with the tables.

// Lower-cases the letters, then upper-cases the first character and each one that follows
// an apostrophe, a blank, a hyphen or a period.
std::string ProperCaseName(std::string_view name);
// The caller's name becomes its proper-case form for everything that follows.
void ProperCaseUserName(Session& session);
// The colour codes the messages are built with, for the drop file's emulation.
ColourCodes ChooseColourCodes(std::string_view emulation_text);
// Every message, from the session (its name already proper-cased) and the colour codes.
DoorMessages BuildDoorMessages(const Session& session, const ColourCodes& codes);
// The door's settings as they are built in, with the inactivity timeout the options give.
DoorSettings BuildDoorSettings(const DoorOptions& options = {});
// The emulation tag over the status top line from column 66; an emulation text
// without a tag leaves the line alone.
void WriteEmulationTag(std::string& status_top_line, std::string_view emulation_text);
// The multitasker tag (the kind DetectMultitasker answers) from column 74.
void WriteMultitaskerTag(std::string& status_top_line, int multitasker);
// The colour codes, messages, settings and status tags together: the tables as the door
// opens with them.
void BuildDoorTables(const Session& session, int multitasker, DoorSettings& settings,
                     DoorMessages& messages, const DoorOptions& options = {});

// The 80-character credit line that message StatusTopLine starts from, blank from column 47.
std::string CreditLine();
// Replaces StatusTopLine in the console's copy once the door is open.
std::string TitleLine();

}  // namespace scribble
