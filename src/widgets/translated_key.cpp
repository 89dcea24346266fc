#include <array>
#include <string>

#include "console/console_texts.h"
#include "widgets/widgets.h"

namespace scribble {
namespace {

// The keys the widgets act on; every other key without a character code is dropped.
constexpr std::array<std::string_view, 7> kWidgetKeys = {KeyUp,   KeyDown, KeyRight, KeyLeft,
                                                         KeyHome, KeyEnd,  KeyDelete};

struct SequenceFinal {
  char final;
  std::string_view key;
};

// ESC "[" x and ESC "O" x (the form terminals send in application cursor mode) by their final
// byte. Modifiers (ESC "[" 1 ";" 2 "A" for Shift-Up) do not change the key.
constexpr std::array<SequenceFinal, 7> kSequenceFinals = {{
    {'A', KeyUp},
    {'B', KeyDown},
    {'C', KeyRight},
    {'D', KeyLeft},
    {'H', KeyHome},
    {'K', KeyEnd},
    {'F', KeyEnd},
}};

struct SequenceNumber {
  int number;
  std::string_view key;
};

// ESC "[" n "~" by its first number: VT220 and rxvt Home and End, and Delete.
constexpr std::array<SequenceNumber, 5> kTildeNumbers = {{
    {1, KeyHome},
    {7, KeyHome},
    {4, KeyEnd},
    {8, KeyEnd},
    {3, KeyDelete},
}};

// The key a complete sequence stands for, or the empty text. `parameters` are the bytes
// between the introducer and the final byte.
std::string SequenceKey(char final, std::string_view parameters) {
  int first_number = 0;
  bool in_first = true;
  for (char byte : parameters) {
    if (byte == ';') {
      in_first = false;
    } else if (byte >= '0' && byte <= '9') {
      if (in_first && first_number < 1000)
        first_number = first_number * 10 + (byte - '0');
    } else {
      // Private markers and intermediates: nothing a cursor key sends.
      return {};
    }
  }
  if (final == '~') {
    for (const SequenceNumber& entry : kTildeNumbers) {
      if (entry.number == first_number)
        return std::string(entry.key);
    }
    return {};
  }
  for (const SequenceFinal& entry : kSequenceFinals) {
    if (entry.final == final)
      return std::string(entry.key);
  }
  return {};
}

}  // namespace

std::optional<std::string> Widgets::KeyWithinWait() {
  if (!input_.KeyArrivesWithin(kEscapeFollowTicks))
    return std::nullopt;
  return input_.GetKey();
}

Widgets::EscapeFollow Widgets::ReadEscapeFollow() {
  EscapeFollow follow;
  std::optional<std::string> next = KeyWithinWait();
  if (!next) {
    follow.lone = true;
    return follow;
  }
  if (*next != "[" && *next != "O") {
    follow.key = std::move(*next);
    return follow;
  }
  follow.sequence = true;
  const bool control_sequence = *next == "[";
  std::string parameters;
  for (int taken = 0; taken < kMaxSequenceBytes; ++taken) {
    next = KeyWithinWait();
    // A sequence cut short, or broken by a key that cannot be part of one, is dropped with
    // what was read of it.
    if (!next || next->size() != 1)
      return follow;
    const auto byte = static_cast<uint8_t>(next->front());
    if (control_sequence && taken == 0 && byte == '[') {
      // The Linux console's F1 to F5: ESC "[" "[" and one letter.
      KeyWithinWait();
      return follow;
    }
    if (IsSequenceParameterByte(byte)) {
      parameters.push_back(static_cast<char>(byte));
      continue;
    }
    if (IsSequenceFinalByte(byte))
      follow.key = SequenceKey(static_cast<char>(byte), parameters);
    return follow;
  }
  return follow;
}

std::string Widgets::ReadTranslatedKey() {
  return ReadKeyText(false);
}

std::string Widgets::ReadKeyText(bool escape_counts) {
  std::string key = input_.ReadKey();
  if (key != KeyEscape) {
    if (key.size() == 2) {
      for (std::string_view widget_key : kWidgetKeys) {
        if (key == widget_key)
          return key;
      }
      return {};
    }
    return key;
  }
  EscapeFollow follow = ReadEscapeFollow();
  if (follow.sequence)
    return std::move(follow.key);
  return escape_counts ? std::string(KeyEscape) : std::string();
}

}  // namespace scribble
