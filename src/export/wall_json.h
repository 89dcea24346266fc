#pragma once

#include <string>

#include "records/record_file.h"

namespace scribble {

// A wall's entries as JSON, written entry by entry onto the end of `out`, which the caller
// may empty into its file or stream whenever it likes: an array of one object a line,
//   [
//     {"number": 1, "writer": "Anna Graff", "text": "Hello"},
//     {"number": 2, "writer": "Bob", "text": "Hi"}
//   ]
// and "[]" for no entries, each followed by a line end. Writer and text go without their
// padding. `scribset show --json` and the web export's BASE.json are written by this alone.
class WallJsonWriter {
 public:
  explicit WallJsonWriter(std::string& out) : out_(out) { out_ += '['; }

  // The entry numbered `number` on its wall (1 for the oldest).
  void Add(size_t number, const WallEntryRecord& entry);
  // Closes the array.
  void Finish();

 private:
  std::string& out_;
  bool any_ = false;
};

}  // namespace scribble
