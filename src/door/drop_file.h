#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/session.h"

namespace scribble {

inline constexpr int16_t kLocalSessionKind = 0;
inline constexpr int16_t kUnrecognisedKind = -1;
// DOOR32.SYS, the one kind that names the caller's socket; its test is the last.
inline constexpr int16_t kDoor32Kind = 9;

// Reading stops here: no BBS writes a drop file of more than a few kilobytes, and a huge or
// endless file must not hold up the door.
inline constexpr size_t kDropFileReadLimit = 1 << 20;

// One kind of drop file: the test on the upper-cased path that recognises it and the reader
// of its bytes. `read` fills the session's fields and answers what was missing or wrong in
// the file, or the empty text when it read well. `truncated` says the bytes are only the
// first kDropFileReadLimit of a longer file.
struct DropFileKindInfo {
  int16_t kind;
  std::string_view name;
  bool (*recognises)(std::string_view upper_path);
  std::string (*read)(std::string_view bytes, bool truncated, Session& session);
};

// Every kind, in the order of their tests: each test that holds overrides the ones before.
std::span<const DropFileKindInfo> DropFileKinds();
// Null for a number that is no kind.
const DropFileKindInfo* FindDropFileKind(int16_t kind);

// The command-line argument as the door holds it: leading blanks removed, a to z upper-cased.
std::string DropFilePathFromArgument(std::string_view argument);
// The last kind whose test holds for the path, or kUnrecognisedKind.
int16_t RecogniseDropFileKind(std::string_view upper_path);
// Reads the fields of a recognised kind from the file's bytes into `session`; answers what
// was missing or wrong, or the empty text.
std::string ReadDropFileFields(int16_t kind, std::string_view bytes, bool truncated,
                               Session& session);

// "ERROR: " + path + " not found or BBS type not recognized."
std::string DropFileErrorLine(std::string_view drop_file_path);
// The line for a drop file that was found and recognised but could not be read: it names
// the file, the kind and the fault.
std::string DropFileReport(std::string_view file, int16_t kind, std::string_view fault);

// The text lines of a drop file. A line ends at a line feed, and a carriage return right
// before it belongs to the ending; a carriage return alone is part of the line's text.
class DropFileLines {
 public:
  DropFileLines(std::string_view bytes, bool truncated);

  // Line n, counted from 1, without its ending. A line the file does not have reads as the
  // empty text and is remembered as missing.
  std::string_view Line(int n);
  // Line n for a field the door only shows (where the caller calls from): a line the file
  // does not have reads as the empty text, and neither it nor the line's text counts towards
  // the shortfall or the fault.
  std::string_view ShownLine(int n) const;
  int Count() const { return static_cast<int>(lines_.size()); }
  // What was missing among the lines asked for, or the empty text.
  std::string Shortfall() const;
  // The shortfall, or when nothing was missing but the lines asked for hold a NUL byte or no
  // usable field (text that is not all blanks, with no control bytes), that: such a file is no
  // drop file a BBS wrote, and nobody must get a session out of it.
  std::string Fault() const;

 private:
  std::vector<std::string_view> lines_;
  bool truncated_;
  int first_missing_ = 0;
  bool usable_field_ = false;
  bool nul_byte_ = false;
};

// Whether a field of a drop file is usable: not all blanks, and no control bytes in it.
bool UsableField(std::string_view field);
// What a drop file that holds no usable field is refused with.
inline constexpr std::string_view kNoUsableField =
    "it is not a drop file: the fields the door reads hold no usable text";

// Helpers of the line rules, exposed for the tests.
// The run of digits that ends the line; without one, its last character.
std::string DigitsEndingLine(std::string_view line);
// The run of digits from 1-based `position` on; without one, the character there.
std::string DigitsFromPosition(std::string_view line, size_t position);
// The number a line holds alone, blanks around it allowed (" 5 "); nothing for a sign, any
// other character or a number beyond int.
std::optional<int> WholeNumberOfLine(std::string_view line);
// DOOR32.SYS line 10 as the door's emulation: 0 ASCII "0", 1 ANSI "1", 2 AVATAR "2", 3 RIP
// and 4 (the terminal's best) "1"; any other line "0", plain text.
std::string Door32EmulationText(std::string_view line);
// A number as BASIC reads it (blanks, a sign, digits, a fraction; the rest ignored), rounded
// to the nearest integer with halves to even; magnitudes beyond 2^62 are held there.
int64_t RoundedNumericValue(std::string_view text);

}  // namespace scribble
