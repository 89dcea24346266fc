#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/ftn_address.h"

namespace scribble {

// The door's InterBBS settings, in the door's directory: without the file no wall is shared.
inline constexpr const char* kInterBbsConfigFile = "INTERBBS.CFG";

// How a board's packets leave: into a mailer's BinkleyTerm-style outbound, or as plain
// packets into a tosser's inbound.
enum class OutboundKind { Outbound, PacketDir };

struct InterBbsConfig {
  static constexpr size_t kMaxPasswordLength = 8;

  FtnAddress address;
  std::string bbs_name;
  FtnAddress uplink;
  // The packet password; a secret, never shown.
  std::string password;
  OutboundKind outbound_kind = OutboundKind::Outbound;
  std::string outbound;  // the BSO directory of the uplink's zone, or the packet directory
  std::string inbound;
  std::string area;
  std::string wall;  // the shared wall's file name
};

// One wrong line of the file; line 0 for something missing from the whole file.
struct ConfigProblem {
  int line = 0;
  std::string text;
};

struct ConfigReading {
  std::optional<InterBbsConfig> config;  // only when there are no problems
  std::vector<ConfigProblem> problems;
  // What may not be what the sysop meant, without stopping the sharing: a value a comment cut.
  std::vector<ConfigProblem> warnings;
  // Where the settings that name files were read, for the checks of the files themselves.
  int outbound_line = 0;  // Outbound or PacketDir
  int inbound_line = 0;
  int wall_line = 0;
};

// Reads the file's text: one setting a line, `Name value`, names without regard to case, `#`
// starts a comment at a line's start or after a blank. Every wrong line is a problem; any
// problem means no config. No problem repeats a line's value or an unknown line's text.
ConfigReading ParseInterBbsConfig(std::string_view text);

// The file in the current directory: nothing when it is absent; a problem (line 0) when it
// cannot be read.
std::optional<ConfigReading> ReadInterBbsConfig(const std::string& path = kInterBbsConfigFile);

// "INTERBBS.CFG line 3: ..." or "INTERBBS.CFG: ..." for line 0.
std::string ProblemText(const ConfigProblem& problem);

}  // namespace scribble
