// scribset's line and item input, whole dialogues typed from arbitrary bytes: the dialogue
// ends (DONE or end of input), appends at most one record and only when done, never one its
// check refused, and every item is a piece of its line.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/scribset/add_wall_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);

  std::string_view rest = input;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (const std::optional<std::string> item = scribble::ParseInputItem(line)) {
      if (item->size() > line.size() || line.find(*item) == std::string_view::npos)
        __builtin_trap();
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  for (const bool terminal : {false, true}) {
    std::istringstream in(input);
    std::ostringstream out;
    int appended = 0;
    scribble::WallDirectoryRecord added;
    // A wall on a file whose name starts with Z counts as listed already: the dialogue asks
    // again.
    const auto check = [](const scribble::WallDirectoryRecord& record) {
      return record.WallFileName().starts_with("Z") ? std::string("listed already") : std::string();
    };
    scribble::AddWallDialogue dialogue(
        in, out, {.clear_screen = terminal, .input_echoed = terminal}, check,
        [&](const scribble::WallDirectoryRecord& record) {
          ++appended;
          added = record;
          if (record.WallFileName().starts_with("Z"))
            __builtin_trap();
          return scribble::AddedWall{.number = 11, .main_wall_listed = true};
        });
    bool done = true;
    try {
      dialogue.Run();
    } catch (const scribble::EndOfInput&) {
      done = false;
    }
    if (appended != (done ? 1 : 0))
      __builtin_trap();
    if (done &&
        (added.WallFileName().substr(8) != ".WAL" || !out.str().ends_with("first 10.\nDONE\n"))) {
      __builtin_trap();
    }
  }
  return 0;
}
