/*
 * Cuts text at a delimiter up to a limit: "A,B,C" with a limit of 2 gives A and B, while "A," with
 * 3 gives A and an empty part.
 */
#include "platform/split_text.h"

namespace scribble {

void SplitText(std::string_view text, std::vector<std::string>& parts, int& count, char delimiter) {
  const int maximum = count;
  parts.clear();
  size_t start = 0;
  while (static_cast<int>(parts.size()) < maximum) {
    const size_t found = text.find(delimiter, start);
    if (found == std::string_view::npos) {
      break;
    }
    parts.emplace_back(text.substr(start, found - start));
    start = found + 1;
  }
  if (static_cast<int>(parts.size()) < maximum && !text.empty()) {
    parts.emplace_back(text.substr(start));
  }
  count = static_cast<int>(parts.size());
}

}  // namespace scribble
