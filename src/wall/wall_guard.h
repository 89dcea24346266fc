#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribble {

// The sysop's lists of what may not go on the walls, in the door's directory. Text files of
// one item a line, in UTF-8; blank lines and lines whose first character past the blanks is
// '#' are passed over.
inline constexpr const char* kBlockedPhrasesFile = "BLOCKED.TXT";
inline constexpr const char* kBannedCallersFile = "BANNED.TXT";

// Phrases no line on a wall may hold, and callers who may read the walls but not write on
// them; both matched without regard to case (of ASCII letters and of CP437's own letters). Read
// once when the door starts: a file that is not there (or cannot be read) means nothing is kept
// off.
class WallGuard {
 public:
  WallGuard() = default;
  WallGuard(std::vector<std::string> blocked_phrases,
            const std::vector<std::string>& banned_callers);

  // Reads both files from the current directory.
  static WallGuard Load();

  // The first blocked phrase the CP437 text holds, as the list has it; nothing when none.
  std::optional<std::string> BlockedPhrase(std::string_view text) const;
  // Whether the caller's name (as the door shows it, CP437) is on the banned list; blanks at
  // either end do not count.
  bool Banned(std::string_view user_name) const;

 private:
  std::vector<std::string> blocked_phrases_;  // CP437, as the file has them
  std::vector<std::string> folded_phrases_;   // the same in lower case
  std::vector<std::string> banned_callers_;   // CP437, lower case
};

// The items of a list file's text: each line without its blanks at either end or its CR, in
// CP437; blank lines and comments left out.
std::vector<std::string> ListFileItems(std::string_view utf8);

}  // namespace scribble
