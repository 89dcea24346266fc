#include "wall/wall_guard.h"

#include <fstream>
#include <iterator>

#include "platform/cp437.h"

namespace scribble {
namespace {

constexpr char kCommentMark = '#';

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::vector<std::string> ReadListFile(const char* name) {
  std::ifstream file(name, std::ios::binary);
  if (!file)
    return {};
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ListFileItems(text);
}

}  // namespace

std::vector<std::string> ListFileItems(std::string_view utf8) {
  std::vector<std::string> items;
  while (!utf8.empty()) {
    const size_t end = utf8.find('\n');
    const std::string_view line = TrimBlanks(utf8.substr(0, end));
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (line.empty() || line.front() == kCommentMark)
      continue;
    std::string item = Utf8ToCp437(line);
    if (!item.empty())
      items.push_back(std::move(item));
  }
  return items;
}

WallGuard::WallGuard(std::vector<std::string> blocked_phrases,
                     const std::vector<std::string>& banned_callers)
    : blocked_phrases_(std::move(blocked_phrases)) {
  for (const std::string& phrase : blocked_phrases_)
    folded_phrases_.push_back(Folded(phrase));
  for (const std::string& caller : banned_callers)
    banned_callers_.push_back(Folded(TrimBlanks(caller)));
}

WallGuard WallGuard::Load() {
  return WallGuard(ReadListFile(kBlockedPhrasesFile), ReadListFile(kBannedCallersFile));
}

std::optional<std::string> WallGuard::BlockedPhrase(std::string_view text) const {
  const std::string folded = Folded(text);
  for (size_t i = 0; i < folded_phrases_.size(); ++i) {
    if (folded.find(folded_phrases_[i]) != std::string::npos)
      return blocked_phrases_[i];
  }
  return std::nullopt;
}

bool WallGuard::Banned(std::string_view user_name) const {
  const std::string folded = Folded(TrimBlanks(user_name));
  for (const std::string& caller : banned_callers_) {
    if (caller == folded)
      return true;
  }
  return false;
}

}  // namespace scribble
