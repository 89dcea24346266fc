#pragma once

#include <optional>
#include <string>

#include "records/entry_stamps.h"
#include "records/record_file.h"

namespace scribble {

// A wall's entries as JSON, written entry by entry onto the end of `out`, which the caller
// may empty into its file or stream whenever it likes: an array of one object a line,
//   [
//     {"number": 1, "writer": "Anna Graff", "text": "Hello"},
//     {"number": 2, "writer": "Bob", "text": "Hi", "written": "2027-01-02T13:05:00+00:00"}
//   ]
// and "[]" for no entries, each followed by a line end. Writer and text go without their
// padding; "written" is there when the entry's date is known. `scribset show --json` and the web
// export's BASE.json are written by this alone.
class WallJsonWriter {
 public:
  explicit WallJsonWriter(std::string& out) : out_(out) { out_ += '['; }

  // The entry numbered `number` on its wall (1 for the oldest), with its date when known.
  void Add(size_t number, const WallEntryRecord& entry,
           const std::optional<EntryDate>& written = std::nullopt);
  // Closes the array.
  void Finish();

 private:
  std::string& out_;
  bool any_ = false;
};

}  // namespace scribble
