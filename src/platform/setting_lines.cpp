/*
 * Takes the text line by line, cuts each line at its comment, then splits what is left at the
 * first blank or tab into name and value. Nothing is copied, so the text must outlive the
 * settings.
 */
#include "platform/setting_lines.h"

#include "platform/text.h"

namespace scribble {
namespace {

constexpr char kCommentMark = '#';

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Where the line's comment starts, or its length when it has none.
size_t CommentStart(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == kCommentMark && (i == 0 || IsBlank(line[i - 1])))
      return i;
  }
  return line.size();
}

}  // namespace

std::vector<SettingLine> ReadSettingLines(std::string_view text) {
  std::vector<SettingLine> settings;
  int number = 0;
  while (!text.empty()) {
    // Counted before empty lines are skipped, so it stays the line's place in the file.
    ++number;
    const size_t end = text.find('\n');
    const std::string_view whole = TrimLine(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t comment = CommentStart(whole);
    const std::string_view line = TrimLine(whole.substr(0, comment));
    if (line.empty())
      continue;
    SettingLine setting;
    setting.number = number;
    const size_t gap = line.find_first_of(" \t");
    setting.name = line.substr(0, gap);
    if (gap != std::string_view::npos)
      setting.value = TrimLine(line.substr(gap));
    // In `Name The #1 BBS` comment is 9 and whole[10] is '1', so the value "The" is marked; "#
    // note", "##" or a '#' ending the line is not.
    setting.maybe_cut = !setting.value.empty() && comment + 1 < whole.size() &&
                        !IsBlank(whole[comment + 1]) && whole[comment + 1] != kCommentMark;
    settings.push_back(setting);
  }
  return settings;
}

}  // namespace scribble
