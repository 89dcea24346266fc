#include <optional>
#include <string>

#include "console/caller_keys.h"
#include "widgets/widgets.h"

namespace scribble {

std::string Widgets::EditLine(std::string_view prompt, int foreground, int background,
                              int& maximum_length) {
  const int attribute = console_.Attribute();
  console_.SendText(prompt);
  std::string text;
  const bool upper_case = maximum_length < 0;
  if (upper_case)
    maximum_length = -maximum_length;
  const auto limit = static_cast<size_t>(maximum_length);

  console_.SetColour(foreground, background);
  // The blank field, and back to its start. A field of no width draws nothing: the cursor-back
  // sequence with 0 would still move one column.
  if (maximum_length > 0) {
    console_.SendText(std::string(limit, ' ') + "\x1B[" + std::to_string(maximum_length) + "D");
  }

  // A key that came after an ESC and is not part of a sequence, to be acted on next.
  std::optional<std::string> pending;
  for (;;) {
    std::string key;
    if (pending) {
      key = std::move(*pending);
      pending.reset();
    } else {
      key = input_.GetKey();
    }
    if (key.empty())
      continue;
    if (upper_case) {
      for (char& byte : key) {
        if (byte >= 'a' && byte <= 'z')
          byte = static_cast<char>(byte - 'a' + 'A');
      }
    }

    const char c = key.front();
    switch (c) {
      case key::Nul:
        // The local keys without a character code, and a caller's NUL.
        break;
      case key::Enter:
        console_.SetColour(attribute % 16, attribute / 16);
        console_.NewLines(1);
        return text;
      case key::Escape: {
        EscapeFollow follow = ReadEscapeFollow();
        // A caller's cursor key: the line stays as it is.
        if (follow.sequence)
          break;
        SendBackspaces(static_cast<int>(text.size()));
        text.clear();
        if (!follow.lone)
          pending = std::move(follow.key);
        break;
      }
      case key::Backspace:
      case key::Delete:
        if (!text.empty()) {
          text.pop_back();
          SendBackspaces(1);
        }
        break;
      default:
        // Other control bytes would act as commands on the sysop's screen now and on every
        // later reader's: they are dropped. A full line drops keys without a sound.
        if (IsTextByte(static_cast<uint8_t>(c)) && text.size() < limit) {
          console_.SendText(std::string_view(&c, 1));
          text.push_back(c);
        }
        break;
    }
  }
}

}  // namespace scribble
