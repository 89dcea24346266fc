#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "records/record_file.h"
#include "walltools/wall_list.h"

namespace scribble {

// The one item of an item input, or nothing when the line holds more than one item (the
// console then says "Redo from start"). Blanks around the item are dropped; an item that
// starts with a double quote ends at the next one, an unquoted item at a comma.
std::optional<std::string> ParseInputItem(std::string_view line);

// Input ended (Ctrl-D, a closed pipe) before the wall was added; nothing was written.
class EndOfInput : public std::runtime_error {
 public:
  EndOfInput()
      : std::runtime_error("end of input before the wall was added; nothing was written") {}
};

struct DialogueOptions {
  // Standard output is a terminal: the screen is cleared before the banner.
  bool clear_screen = false;
  // Standard input is a terminal, which shows the typed line and its Enter; otherwise the
  // dialogue ends each line it reads itself, so that what follows starts on a line of its own.
  bool input_echoed = false;
};

// The add-wall dialogue of scribset: asks for the wall's name and the base name of its file,
// lets the sysop confirm each, and appends the wall to the wall directory. Input is UTF-8 and
// is stored as CP437; output is UTF-8.
class AddWallDialogue {
 public:
  // Appends the finished record to the wall directory, as AddWall does.
  using Appender = std::function<AddedWall(const WallDirectoryRecord&)>;
  // Why a wall with this title and file may not be added (WallAddRefusal on the directory as
  // it is), or the empty text; the dialogue then asks for the file name again.
  using Checker = std::function<std::string(const WallDirectoryRecord&)>;

  // Callers choose from the first this many walls of the directory.
  static constexpr int kWallsOffered = 10;

  AddWallDialogue(std::istream& in, std::ostream& out, DialogueOptions options, Checker check,
                  Appender append);

  // Runs the dialogue to "DONE". Throws EndOfInput, or the appender's DoorError or
  // WallRefused.
  void Run();

  // Whether the last thing printed ended its line, so that a message can follow cleanly.
  bool AtLineStart() const { return at_line_start_; }

 private:
  void ShowBanner();
  void Print(std::string_view cp437);
  void PrintLine(std::string_view cp437);
  std::string LineInput();
  std::string ItemInput(std::string_view prompt);
  bool Confirmed();
  std::string AskTitle();
  std::string AskBaseName(const std::string& title);
  void PrintRefusal(std::string_view cp437);

  std::istream& in_;
  std::ostream& out_;
  DialogueOptions options_;
  Checker check_;
  Appender append_;
  bool at_line_start_ = true;
};

}  // namespace scribble
