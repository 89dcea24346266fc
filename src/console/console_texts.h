#pragma once

#include <array>
#include <string_view>

namespace scribble {

// The control texts, colour codes and key texts the door builds once at open and sends or
// compares against everywhere. All are CP437 bytes.
inline constexpr std::string_view CrLf = "\r\n";
inline constexpr std::string_view BellText = "\x07";
inline constexpr std::string_view FormFeedText = "\x0C";
inline constexpr std::string_view BackspaceText = "\x08";
// Destructive backspace: step back, blank the cell, step back again.
inline constexpr std::string_view RuboutText = "\x08 \x08";

inline constexpr std::string_view AnsiReset = "\x1B[0m";
inline constexpr std::string_view AnsiBold = "\x1B[1m";
// Indexed by PC colour 0..7; an ANSI terminal numbers red and blue the other way round.
inline constexpr std::array<std::string_view, 8> AnsiForeground = {
    "\x1B[30m", "\x1B[34m", "\x1B[32m", "\x1B[36m", "\x1B[31m", "\x1B[35m", "\x1B[33m", "\x1B[37m"};
inline constexpr std::array<std::string_view, 8> AnsiBackground = {
    "\x1B[40m", "\x1B[44m", "\x1B[42m", "\x1B[46m", "\x1B[41m", "\x1B[45m", "\x1B[43m", "\x1B[47m"};
// Clears an ANSI caller's screen. ESC [ H follows ESC [ 2J because VT-style terminals
// (PuTTY, xterm) clear without homing the cursor, where BBS terminals home it.
inline constexpr std::string_view AnsiClearScreen = "\x1B[0m\x1B[2J\x1B[H";
// What an ANSI caller gets for a form feed in a text: the same clear, in the colour in force,
// as a BBS terminal gives a form feed. A terminal of today takes a form feed for a line feed.
inline constexpr std::string_view AnsiFormFeed = "\x1B[2J\x1B[H";
// Clear to the end of the line, in the colour in force.
inline constexpr std::string_view AnsiClearToEndOfLine = "\x1B[K";
inline constexpr std::string_view AvatarClearToEndOfLine = "\x16\x07";
// Gives an ANSI terminal all its rows to scroll again, the cursor left where it was (setting
// the rows moves it to the top).
inline constexpr std::string_view AnsiWholeScreenScrolls = "\x1B[s\x1B[r\x1B[u";

// Keys as the console's key reading gives them: one character, or NUL and a PC scan code.
inline constexpr std::string_view KeyEscape = "\x1B";
inline constexpr std::string_view KeyUp{"\0H", 2};
inline constexpr std::string_view KeyDown{"\0P", 2};
inline constexpr std::string_view KeyRight{"\0M", 2};
inline constexpr std::string_view KeyLeft{"\0K", 2};
inline constexpr std::string_view KeyHome{"\0G", 2};
inline constexpr std::string_view KeyEnd{"\0O", 2};
inline constexpr std::string_view KeyDelete{"\0S", 2};

}  // namespace scribble
