#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/caller_keys.h"
#include "console/console_input.h"
#include "console/console_output.h"

namespace scribble {

// The widest item text the lightbar menu shows: with it the frame runs from column 3 to 77
// and the shadow to column 79, so no line the box sends reaches the last column (where the
// local screen wraps at once and a terminal waits).
inline constexpr int kMaxMenuItemWidth = 67;

// Where a lightbar menu's box stands on the screen, and what it holds.
struct MenuLayout {
  int top = 0;     // the top border's row
  int shown = 0;   // items listed
  int width = 0;   // of the widest item listed
  int centre = 0;  // the first column of the items' texts
};

struct MenuColours {
  int normal = 0;
  int letter = 0;
  int back = 0;
};

// The door's interactive controls, drawn through the console (so the caller and the sysop's
// screen see the same bytes) and fed by the console's key input (so every wait serves the
// sysop keys, the carrier, the clock and the inactivity timeout). Rows and columns count
// from 1; colours are PC colour numbers.
class Widgets {
 public:
  Widgets(Console& console, ConsoleInput& input);
  Widgets(const Widgets&) = delete;
  Widgets& operator=(const Widgets&) = delete;

  // The framed pick list, centred on the 80 columns with its top border on `top_row`: the
  // caller moves the markers with the cursor keys or the keypad digits (8 2 7 1) and takes an
  // item with Enter or by typing its first character. Returns the item's number (1-based;
  // 0 only for an empty list after Up or End). Items 1..count of `items` are listed. A box
  // that would put its shadow or a line end on the screen's last rows starts higher up, items
  // that fit nowhere are left out, and items are shown cut to kMaxMenuItemWidth, so the menu
  // never scrolls or wraps. The colours in force on entry are set again on return; the box is
  // not erased, and the cursor rests on the last "<" drawn.
  int LightbarMenu(std::string_view title, std::span<const std::string> items, int count,
                   int normal_colour, int letter_colour, int back_colour, int top_row,
                   int box_style, int shadow);

  // A box of line characters in the style of kBoxStyles, blank inside, with a dark-grey shadow
  // when `shadow` is not 0, in the current colours; the colours in force on entry are set
  // again. Plain-text callers get nothing.
  void DrawFramedBox(int left, int top, int right, int bottom, int box_style, int shadow);

  // Takes the key already waited for (ConsoleInput::WaitForKey) and returns its key text:
  // empty (no key, or one the widgets do not use), one character, or one of KeyUp, KeyDown,
  // KeyRight, KeyLeft, KeyHome, KeyEnd, KeyDelete. A caller's cursor-key sequence (ESC "["
  // or ESC "O" and its final byte) is read whole and turned into the same key text the local
  // key gives; ESC itself is never returned.
  std::string ReadTranslatedKey();

  // The inline question written where the cursor stands: the choices are one text with ";"
  // between them (10 at most), one highlighted between brackets, moved with the cursor keys,
  // the keypad digits or the space bar, confirmed with Enter. Returns the choice's number; a
  // default outside 1..n starts on choice 1. Leaves the cursor behind the last "]" drawn, in
  // yellow on blue.
  int ChoiceBar(std::string_view choices, int default_choice);
  // What a bar may have besides: a text written after it, in the colours in force when the
  // bar was called, and keys that leave the bar at once (KeyEscape among them for a lone
  // ESC).
  struct ChoiceBarExtras {
    std::string_view after;
    std::string_view leave_keys;
  };
  // The same bar with those: a key that leaves it goes to `left_by`, and the result is 0.
  int ChoiceBar(std::string_view choices, int default_choice, const ChoiceBarExtras& extras,
                std::string& left_by);

  // One line of at most `maximum_length` characters, typed after `prompt` into a field in
  // (foreground, background) and echoed to both sides; returns it when Enter is pressed. A
  // negative length asks for upper case and is stored back as its magnitude. BS and DEL erase
  // the last character, a lone ESC the whole line; a caller's cursor-key sequence is ignored,
  // and other control bytes are neither echoed nor stored (IsTextByte). The colours in force
  // on entry are set again and the cursor is left at the start of the next line.
  std::string EditLine(std::string_view prompt, int foreground, int background,
                       int& maximum_length);

  // `count` destructive backspaces (BS, blank, BS), each a text of its own.
  void SendBackspaces(int count);

 private:
  // After an ESC has been taken: what followed it within the wait.
  struct EscapeFollow {
    bool lone = false;      // nothing came
    bool sequence = false;  // ESC "[" or ESC "O" and the rest, read whole
    std::string key;        // the sequence's key text (maybe empty), or the key that came
  };
  // The menu's box with its title and items, the markers not yet drawn.
  void DrawMenu(std::string_view title, std::span<const std::string> items,
                const MenuLayout& layout, const MenuColours& colours, int box_style, int shadow);

  EscapeFollow ReadEscapeFollow();
  // ReadTranslatedKey, where a lone ESC (or one that starts no sequence) is KeyEscape when
  // `escape_counts`.
  std::string ReadKeyText(bool escape_counts);
  std::optional<std::string> KeyWithinWait();
  void MoveAlongRow(int column);

  Console& console_;
  ConsoleInput& input_;
};

}  // namespace scribble
