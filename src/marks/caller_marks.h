#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// Where the door remembers, for each caller and wall, the newest entry the caller has seen:
// a record file of its own in the door's directory, shared by every node under a lock.
inline constexpr const char* kCallerMarksFile = "SCRIBBLE.MRK";

// One caller's marks. The caller is known by the name the drop file gives, folded as
// BANNED.TXT folds names, and each wall by its file; an entry is known by its serial (the
// wall's dates file), so a mark stays true through the wall's trims and changes. The file is
// bounded: it holds at most kMaxMarks marks, and a caller not seen for a year is forgotten
// first. A file that cannot be read or written costs only the marks.
class CallerMarks {
 public:
  static constexpr size_t kMaxMarks = 32768;
  static constexpr int kForgottenAfterDays = 365;

  // `today` counts days since 1970 (the clock's, unless a test sets it); a test may bound the
  // file more tightly.
  explicit CallerMarks(std::string_view caller_name, const std::string& path = kCallerMarksFile,
                       std::optional<int64_t> today = std::nullopt, size_t most = kMaxMarks);

  // The newest serial the caller has seen on the wall in `wall_file`; nothing when the
  // caller has not been there (or the file cannot be read).
  std::optional<uint64_t> Seen(std::string_view wall_file) const;
  // The caller has seen the wall up to `serial`: the mark moves on (never back), and the
  // caller is seen today.
  void MarkSeen(std::string_view wall_file, uint64_t serial);

 private:
  std::string caller_;  // folded, blank-padded to the record's field
  std::string path_;
  int64_t today_;
  size_t most_;
};

}  // namespace scribble
