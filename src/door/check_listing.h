#pragma once

#include <string>
#include <string_view>

#include "door/session.h"

namespace scribble {

// A CP437 text made readable on a UTF-8 terminal: bytes 128-255 as their CP437 characters,
// bytes 0-31 and 127 as \xNN (two upper-case hex digits), a backslash as \\.
std::string EscapeCheckValue(std::string_view cp437);

// What --check prints for a session: one "Name: value" line a field.
std::string CheckListing(const Session& session);

}  // namespace scribble
