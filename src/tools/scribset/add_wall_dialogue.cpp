#include "tools/scribset/add_wall_dialogue.h"

#include <array>

#include "platform/cp437.h"
#include "platform/text.h"

namespace scribble {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::array<std::string_view, 6> kBanner = {
    "Scribbleboard  v 1.00        by the Scribbleboard developers",
    "",
    "Wall Adding Utility",
    "",
    "                                                 max",
    "Enter Name Of Wall(Max 50 Chrs.)                  ^",
};
constexpr std::string_view kLinePrompt = ">";
constexpr std::string_view kConfirmQuestion = "Is this ok [Y/n]? ";
constexpr std::string_view kRedoFromStart = "Redo from start";
constexpr std::string_view kFileNameQuestion = "Enter Name of Wall's Graffiti File(NO EXTENTION)";
constexpr std::string_view kWallFileExtension = ".WAL";
constexpr std::string_view kWriting = "Writing to WALLS.DAT.....";
constexpr std::string_view kDone = "DONE";
constexpr size_t kBaseNameWidth = 8;

// The console keeps this much of a typed line, as the PC's line input kept 255 characters.
constexpr size_t kMaxLineBytes = 1024;

// Cut to the width or filled up with blanks, as a fixed field holds it.
std::string FixedField(std::string_view text, size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

}  // namespace

std::optional<std::string> ParseInputItem(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  // A,B in double quotes gives the item A,B; without the quotes it is refused. An empty line is
  // one empty item, not a refusal, so Enter alone can answer a question.
  if (!text.empty() && text.front() == '"') {
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos)
      return std::string(text.substr(1));
    // Only blanks may follow the closing quote; a comma or more text is a second item.
    if (!TrimBlanks(text.substr(close + 1)).empty())
      return std::nullopt;
    return std::string(text.substr(1, close - 1));
  }
  if (text.find(',') != std::string_view::npos)
    return std::nullopt;
  return std::string(text);
}

AddWallDialogue::AddWallDialogue(std::istream& in, std::ostream& out, DialogueOptions options,
                                 Checker check, Appender append)
    : in_(in), out_(out), options_(options), check_(std::move(check)), append_(std::move(append)) {}

void AddWallDialogue::Run() {
  std::string title;
  do {
    ShowBanner();
    title = AskTitle();
    PrintLine("");
    PrintLine(title);
  } while (!Confirmed());

  const std::string base_name = AskBaseName(title);
  PrintLine(kWriting);
  const AddedWall added =
      append_(WallDirectoryRecord(title, base_name + std::string(kWallFileExtension)));
  if (added.number > kWallsOffered) {
    PrintLine("Note: this is wall " + std::to_string(added.number) +
              " in WALLS.DAT; callers are offered only the first " + std::to_string(kWallsOffered) +
              ".");
  }
  if (!added.main_wall_listed) {
    for (const std::string& line : MainWallUnlistedNote())
      PrintLine(line);
  }
  PrintLine(kDone);
}

// The title typed after the prompt, as its field holds it; asked again while it is blank.
std::string AddWallDialogue::AskTitle() {
  for (;;) {
    Print(kLinePrompt);
    std::string title = FixedField(LineInput(), WallDirectoryRecord::kTitleWidth);
    const std::string refusal = WallTitleRefusal(title);
    if (refusal.empty())
      return title;
    PrintRefusal(refusal);
  }
}

// The base name, confirmed, as its field holds it; asked again when the sysop says no or the
// directory refuses the wall's file.
std::string AddWallDialogue::AskBaseName(const std::string& title) {
  for (;;) {
    PrintLine("");
    PrintLine(kFileNameQuestion);
    std::string base_name = FixedField(ItemInput(kLinePrompt), kBaseNameWidth);
    const std::string refusal =
        check_(WallDirectoryRecord(title, base_name + std::string(kWallFileExtension)));
    if (!refusal.empty()) {
      PrintRefusal(refusal);
      continue;
    }
    PrintLine("");
    PrintLine(base_name + std::string(kWallFileExtension));
    if (Confirmed())
      return base_name;
  }
}

// A refusal as a sentence of its own.
void AddWallDialogue::PrintRefusal(std::string_view cp437) {
  std::string sentence(cp437);
  if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  PrintLine(sentence + ".");
}

void AddWallDialogue::ShowBanner() {
  if (options_.clear_screen) {
    out_ << kClearScreen;
    at_line_start_ = true;
  }
  for (const std::string_view line : kBanner)
    PrintLine(line);
}

void AddWallDialogue::Print(std::string_view cp437) {
  // Nothing is written for an empty text, so at_line_start_ must keep its value.
  if (cp437.empty())
    return;
  out_ << Cp437ToUtf8(cp437) << std::flush;
  at_line_start_ = false;
}

void AddWallDialogue::PrintLine(std::string_view cp437) {
  out_ << Cp437ToUtf8(cp437) << '\n' << std::flush;
  at_line_start_ = true;
}

// One typed line, decoded into CP437; commas and blanks are kept.
std::string AddWallDialogue::LineInput() {
  std::string line;
  bool got_any = false;
  for (;;) {
    const int c = in_.get();
    if (c == std::istream::traits_type::eof())
      break;
    got_any = true;
    if (c == '\n')
      break;
    // Bytes past the limit are still read up to the line's end and dropped; left in the stream,
    // they would answer the next question.
    if (line.size() < kMaxLineBytes)
      line += static_cast<char>(c);
  }
  // Enter alone has set got_any and gives an empty line, and a last line without a newline still
  // counts. Only input that ends before any byte throws.
  if (!got_any)
    throw EndOfInput();
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (!options_.input_echoed)
    out_ << '\n' << std::flush;
  at_line_start_ = true;
  return Utf8ToCp437(line);
}

std::string AddWallDialogue::ItemInput(std::string_view prompt) {
  for (;;) {
    Print(prompt);
    if (std::optional<std::string> item = ParseInputItem(LineInput()))
      return *item;
    PrintLine(kRedoFromStart);
  }
}

bool AddWallDialogue::Confirmed() {
  const std::string answer = ItemInput(kConfirmQuestion);
  // Enter alone gives an empty item, which is not N and therefore confirms.
  return !(answer == "N" || answer == "n");
}

}  // namespace scribble
