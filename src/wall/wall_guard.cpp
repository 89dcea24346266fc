/*
 * Turns the sysop's two list files into checks on a text and on a caller's name. Load passes each
 * file through ListFileItems, and the constructor folds the case of the items once. BlockedPhrase
 * and Banned fold their argument with the same FoldCp437Case, so stored and tested text stay
 * comparable.
 */
#include "wall/wall_guard.h"

#include <optional>

#include "platform/cp437.h"
#include "platform/door_error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr char kCommentMark = '#';

// Larger than any list a sysop keeps; a larger file counts as one that cannot be read.
constexpr size_t kMaxListFileBytes = 16 << 20;

std::vector<std::string> ReadListFile(const char* name) {
  try {
    const std::optional<std::string> text = ReadWholeFile(name, kMaxListFileBytes);
    return text ? ListFileItems(*text) : std::vector<std::string>{};
  } catch (const DoorError&) {
    return {};
  }
}

}  // namespace

std::vector<std::string> ListFileItems(std::string_view utf8) {
  std::vector<std::string> items;
  while (!utf8.empty()) {
    const size_t end = utf8.find('\n');
    const std::string_view line = TrimLine(utf8.substr(0, end));
    // With "ab\ncd" the first pass drops three characters, the second finds no newline and drops
    // the remaining two, which ends the loop.
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (line.empty() || line.front() == kCommentMark)
      continue;
    std::string item = Utf8ToCp437(line);
    // An empty phrase would be found in every text and block every line.
    if (!item.empty())
      items.push_back(std::move(item));
  }
  return items;
}

WallGuard::WallGuard(std::vector<std::string> blocked_phrases,
                     const std::vector<std::string>& banned_callers)
    : blocked_phrases_(std::move(blocked_phrases)) {
  // Index i must name the same phrase in both vectors, since BlockedPhrase searches one and
  // returns from the other.
  for (const std::string& phrase : blocked_phrases_)
    folded_phrases_.push_back(FoldCp437Case(phrase));
  for (const std::string& caller : banned_callers)
    banned_callers_.push_back(FoldCp437Case(TrimBlanks(caller)));
}

WallGuard WallGuard::Load() {
  return WallGuard(ReadListFile(kBlockedPhrasesFile), ReadListFile(kBannedCallersFile));
}

std::optional<std::string> WallGuard::BlockedPhrase(std::string_view text) const {
  const std::string folded = FoldCp437Case(text);
  for (size_t i = 0; i < folded_phrases_.size(); ++i) {
    // A phrase matches inside longer words too: "art" blocks "Party".
    if (folded.find(folded_phrases_[i]) != std::string::npos)
      return blocked_phrases_[i];
  }
  return std::nullopt;
}

bool WallGuard::Banned(std::string_view user_name) const {
  const std::string folded = FoldCp437Case(TrimBlanks(user_name));
  for (const std::string& caller : banned_callers_) {
    if (caller == folded)
      return true;
  }
  return false;
}

}  // namespace scribble
