#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// Texts of the walls (CP437) and of the settings (UTF-8) as the web files write them. Every
// text from outside goes through one of these, so none of it can become markup.

// CP437 text as UTF-8, each byte as the character the PC shows for it (block and box
// characters, the glyphs of bytes 1 to 31), with & < > " ' as character references: safe in
// HTML and XML text and in quoted attribute values alike.
void AppendMarkupText(std::string& out, std::string_view cp437);
// UTF-8 text escaped the same way.
void AppendMarkupUtf8(std::string& out, std::string_view utf8);

// CP437 text as a JSON string, quotes included: bytes 0 to 31 as \u00XX escapes, " and \ with
// a backslash, every other byte as its Unicode character.
void AppendJsonText(std::string& out, std::string_view cp437);

// A file name as one segment of a URL path: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string UrlPathSegment(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or characters past
// U+10FFFF).
bool IsWellFormedUtf8(std::string_view bytes);
// A settings text that should be UTF-8: as it is when it is, else read as CP437.
std::string Utf8OrCp437(std::string_view bytes);

// A moment in RFC 3339 form at an offset from UTC: "2026-12-25T05:04:10+01:00". Nothing for
// an offset of a day or more, or a moment outside the years 1 to 9999.
std::optional<std::string> Rfc3339Time(std::time_t moment, int utc_offset_minutes);
// The same in UTC, with "Z": "2026-12-25T04:04:10Z"; 1970-01-01T00:00:00Z for a moment that
// cannot be written.
std::string Rfc3339UtcTime(std::time_t moment);

}  // namespace scribble
