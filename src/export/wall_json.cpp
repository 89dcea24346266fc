/*
 * Appends a wall's entries to the caller's string as JSON, each object putting its separator
 * before itself, so that none needs to know whether another follows.
 */
#include "export/wall_json.h"

#include "export/web_text.h"
#include "platform/text.h"

namespace scribble {

void WallJsonWriter::Add(size_t number, const WallEntryRecord& entry,
                         const std::optional<EntryDate>& written) {
  const auto field = [&entry](size_t offset, size_t width) {
    return TrimTrailingBlanks(
        std::string_view(reinterpret_cast<const char*>(entry.bytes.data()) + offset, width));
  };
  // The flag tells the first entry, not the string's contents, which the caller may have emptied
  // since.
  out_ += any_ ? ",\n  {\"number\": " : "\n  {\"number\": ";
  any_ = true;
  out_ += std::to_string(number);
  out_ += ", \"writer\": ";
  AppendJsonText(out_, field(0, WallEntryRecord::kWriterNameWidth));
  out_ += ", \"text\": ";
  AppendJsonText(out_, field(WallEntryRecord::kWriterNameWidth, WallEntryRecord::kEntryTextWidth));
  if (written) {
    out_ += ", \"written\": \"";
    out_ += EntryDateText(*written);
    out_ += '"';
  }
  out_ += '}';
}

void WallJsonWriter::Finish() {
  // With no entry the bracket directly follows the constructor's "[", which gives "[]".
  out_ += any_ ? "\n]\n" : "]\n";
}

}  // namespace scribble
