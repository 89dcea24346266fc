#include "door/drop_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "door/check_listing.h"
#include "platform/split_text.h"
#include "platform/text.h"

namespace scribble {
namespace {

// The highest offset ReadPcboard uses is 125, so a block of this length covers each of its fixed
// positions.
constexpr size_t kPcboardBlockSize = 127;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Compares with ASCII directly, so a byte above 127 is simply no digit; std::isdigit would need a
// cast to unsigned char first.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A node number as a drop file writes it, or the empty text when it is none.
std::string NodeNumberText(std::string_view text) {
  // Going through the number drops leading zeros, so "007" and "7" give the same node text, and 0
  // counts as no node.
  const std::optional<int> node = WholeNumberOfLine(text);
  return node && *node > 0 ? std::to_string(*node) : std::string();
}

std::string ReadDorinfo(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  // The n of DORINFOn.DEF, in the file's own name.
  const std::string_view path = session.DropFilePath;
  const size_t base =
      path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1;
  if (const size_t at = path.find("DORINFO", base); at != std::string_view::npos) {
    const std::string_view rest = path.substr(at + 7);
    session.NodeText = NodeNumberText(rest.substr(0, rest.find_first_not_of("0123456789")));
  }
  session.PortText = DigitsEndingLine(lines.Line(4));
  session.BaudText = lines.Line(5);
  const std::string first_name(lines.Line(7));
  session.UserName = first_name + " " + std::string(lines.Line(8));
  session.UserLocation = lines.ShownLine(9);
  session.EmulationText = lines.Line(10);
  session.MinutesLeftText = lines.Line(12);
  return lines.Fault();
}

std::string ReadDoorSys(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.PortText = DigitsFromPosition(lines.Line(1), 4);
  session.BaudText = std::string(lines.Line(2)) + " Baud";
  session.NodeText = NodeNumberText(lines.Line(4));
  session.UserName = lines.Line(10);
  session.UserLocation = lines.ShownLine(11);
  session.MinutesLeftText = lines.Line(19);
  const std::string_view graphics = lines.Line(20);
  session.EmulationText = graphics == "GR" || graphics == "RIP" ? "1" : "";
  return lines.Fault();
}

std::string ReadInfoBbs(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.UserName = lines.Line(1);
  session.BaudText = lines.Line(2);
  session.PortText = lines.Line(3);
  // This overrides the port just read, since "0" is the port text that means a local session.
  if (lines.Line(5) == "TRUE") {
    session.PortText = "0";
  }
  session.MinutesLeftText = lines.Line(7);
  session.EmulationText = lines.Line(8) == "TRUE" ? "1" : "";
  return lines.Fault();
}

std::string ReadCallinfo(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.UserName = lines.Line(1);
  const std::string_view speed_line = lines.Line(2);
  session.UserLocation = lines.ShownLine(3);
  const int64_t speed = RoundedNumericValue(speed_line);
  if (speed < std::numeric_limits<int16_t>::min() || speed > std::numeric_limits<int16_t>::max()) {
    return "line 2, the speed, reads \"" + EscapeCheckValue(speed_line) +
           "\", which does not fit a 16-bit number";
  }
  // The BBS writes a speed code for the common speeds and the speed itself otherwise.
  static constexpr std::array<std::string_view, 4> kSpeedCodes = {"300 Baud", "1200 Baud",
                                                                  "9600 Baud", "2400 Baud"};
  session.BaudText =
      speed >= 1 && speed <= 4 ? std::string(kSpeedCodes[speed - 1]) : std::to_string(speed);
  session.MinutesLeftText = lines.Line(5);
  session.EmulationText = lines.Line(6) == "MONO" ? "" : "1";
  const bool local = lines.Line(28) == "LOCAL";
  session.PortText = local ? "0" : DigitsEndingLine(lines.Line(29));
  return lines.Fault();
}

std::string ReadSfdoors(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.UserName = lines.Line(2);
  session.BaudText = std::string(lines.Line(5)) + " Baud";
  session.PortText = lines.Line(6);
  session.MinutesLeftText = lines.Line(7);
  session.EmulationText = lines.Line(10) == "TRUE" ? "1" : "";
  return lines.Fault();
}

std::string ReadChainTxt(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.UserName = lines.Line(3);
  session.EmulationText = lines.Line(14);
  // Seconds beyond the 32-bit range are held at its limits before the division.
  const int64_t seconds =
      std::clamp<int64_t>(RoundedNumericValue(lines.Line(16)), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  // The division drops the odd seconds: 3599 seconds give 59 minutes.
  session.MinutesLeftText = std::to_string(seconds / 60);
  session.BaudText = lines.Line(20);
  session.PortText = lines.Line(21);
  return lines.Fault();
}

// A fixed text field of PCBOARD.SYS without its padding: blanks, or NULs where the BBS wrote
// the field as a C string (WWIV writes "3840" and a NUL into the five bytes of the speed).
std::string_view FixedTextField(std::string_view bytes, size_t offset, size_t width) {
  const std::string_view field = bytes.substr(offset, width);
  const size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string ReadPcboard(std::string_view bytes, bool, Session& session) {
  if (bytes.size() < kPcboardBlockSize) {
    return "it is " + std::to_string(bytes.size()) + " bytes long; " +
           std::to_string(kPcboardBlockSize) + " are needed";
  }
  session.EmulationText = bytes[11] == 'Y' ? "1" : "";
  session.BaudText = FixedTextField(bytes, 18, 5);
  session.UserName = FixedTextField(bytes, 84, 25);
  // The connect speed is always written as text ("14400", "Local"); the file's other bytes
  // may be any data, names included, but no name holds a line end. A text file in the place
  // of a PCBOARD.SYS (a DOOR.SYS) has line ends in one field or the other.
  const std::string_view speed = session.BaudText;
  if (speed.empty() || !std::all_of(speed.begin(), speed.end(), [](char c) {
        return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      })) {
    return std::string(kNoUsableField);
  }
  if (session.UserName.find_first_of("\r\n") != std::string::npos)
    return std::string(kNoUsableField);
  // Minutes left are a 16-bit little-endian count.
  const unsigned minutes =
      static_cast<unsigned char>(bytes[109]) | static_cast<unsigned char>(bytes[110]) << 8;
  session.MinutesLeftText = std::to_string(minutes);
  session.PortText = std::string(1, bytes[125]);
  // The node is one binary byte; a blank says the BBS runs no network of nodes.
  const auto node = static_cast<unsigned char>(bytes[111]);
  session.NodeText = node != 0 && node != ' ' ? std::to_string(node) : std::string();
  return {};
}

std::string ReadDobbs(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  std::vector<std::string> words;
  int count = 3;
  SplitText(lines.Line(1), words, count, ' ');
  session.BaudText = count >= 2 ? words[1] : "";
  session.PortText = count >= 3 ? words[2] : "";
  session.UserName = "Unknown";
  session.UserLocation.clear();
  session.EmulationText = "1";
  session.MinutesLeftText = "180";
  return lines.Fault();
}

std::string ReadDoor32Sys(std::string_view bytes, bool truncated, Session& session) {
  DropFileLines lines(bytes, truncated);
  session.CommTypeText = lines.Line(1);
  session.CommHandleText = lines.Line(2);
  session.BaudText = std::string(lines.Line(3)) + " Baud";
  // Always a caller on a line: the sysop at the keyboard runs the door without a drop file,
  // and line 1 often says 0 for a caller on standard input and output.
  session.PortText = "1";
  const std::string_view real_name = lines.Line(6);
  const std::string_view alias = lines.Line(7);
  // A real name that is empty or all blanks gives way to the alias.
  session.UserName = real_name.find_first_not_of(' ') == std::string_view::npos ? alias : real_name;
  session.MinutesLeftText = lines.Line(9);
  session.EmulationText = Door32EmulationText(lines.Line(10));
  // Line 11, the node, names the door's watch socket; a file without it is still whole.
  if (lines.Count() >= 11)
    session.NodeText = NodeNumberText(lines.Line(11));
  return lines.Fault();
}

// The tests are made on the upper-cased path, in this order.
constexpr std::array<DropFileKindInfo, 9> kKinds = {{
    {1, "DORINFOx.DEF", [](std::string_view path) { return Contains(path, "DORINFO"); },
     ReadDorinfo},
    {2, "DOOR.SYS", [](std::string_view path) { return Contains(path, "DOOR.SYS"); }, ReadDoorSys},
    {3, "INFO.BBS", [](std::string_view path) { return path.ends_with("INFO.BBS"); }, ReadInfoBbs},
    {4, "CALLINFO.BBS", [](std::string_view path) { return Contains(path, "CALLINF"); },
     ReadCallinfo},
    {5, "SFDOORS.DAT",
     [](std::string_view path) { return Contains(path, "SF") && Contains(path, ".DAT"); },
     ReadSfdoors},
    {6, "CHAIN.TXT", [](std::string_view path) { return Contains(path, "CHAIN.TXT"); },
     ReadChainTxt},
    {7, "PCBOARD.SYS", [](std::string_view path) { return Contains(path, "PCBOARD"); },
     ReadPcboard},
    {8, "DOBBS.BAT", [](std::string_view path) { return Contains(path, "DOBBS.BAT"); }, ReadDobbs},
    {kDoor32Kind, "DOOR32.SYS", [](std::string_view path) { return Contains(path, "DOOR32.SYS"); },
     ReadDoor32Sys},
}};

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
std::span<const DropFileKindInfo> DropFileKinds() {
  return kKinds;
}

// The pointer refers into the constant table and must not be freed. Kinds run from 1 to 9, so both
// the local kind 0 and the unrecognised -1 give null.
const DropFileKindInfo* FindDropFileKind(int16_t kind) {
  for (const DropFileKindInfo& info : kKinds) {
    if (info.kind == kind) {
      return &info;
    }
  }
  return nullptr;
}

std::string DropFilePathFromArgument(std::string_view argument) {
  // Only spaces are skipped, not tabs, and trailing blanks stay. An all-blank argument becomes an
  // empty path, which ReadDropFileArgument refuses.
  const size_t start = argument.find_first_not_of(' ');
  std::string path(start == std::string_view::npos ? std::string_view{} : argument.substr(start));
  for (char& c : path) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return path;
}

int16_t RecogniseDropFileKind(std::string_view upper_path) {
  int16_t kind = kUnrecognisedKind;
  // The loop runs to the end on purpose, since stopping at the first match would reverse the
  // precedence. "/DORINFO/DOOR32.SYS" passes tests 1 and 9 and comes out as 9.
  for (const DropFileKindInfo& info : kKinds) {
    if (info.recognises(upper_path)) {
      kind = info.kind;
    }
  }
  return kind;
}

std::string ReadDropFileFields(int16_t kind, std::string_view bytes, bool truncated,
                               Session& session) {
  const DropFileKindInfo* info = FindDropFileKind(kind);
  // The session is left untouched in this case.
  if (info == nullptr) {
    return "it is of no known kind";
  }
  return info->read(bytes, truncated, session);
}

std::string DropFileErrorLine(std::string_view drop_file_path) {
  return "ERROR: " + std::string(drop_file_path) + " not found or BBS type not recognized.";
}

std::string DropFileReport(std::string_view file, int16_t kind, std::string_view fault) {
  const DropFileKindInfo* info = FindDropFileKind(kind);
  std::string report = "ERROR: " + std::string(file) + ": ";
  if (info != nullptr) {
    report += "the " + std::string(info->name) + " drop file (kind " + std::to_string(kind) + ")";
  } else {
    report += "the drop file";
  }
  return report + " cannot be used: " + std::string(fault) + ".";
}

// The stored lines are views into `bytes`, so the caller's buffer must outlive this object. A
// final line feed adds no empty line after it: "A\r\nB\n" gives two lines, "A" and "B".
DropFileLines::DropFileLines(std::string_view bytes, bool truncated) : truncated_(truncated) {
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t feed = bytes.find('\n', start);
    if (feed == std::string_view::npos) {
      // A last line without an ending counts, unless reading stopped in the middle of it.
      if (!truncated) {
        lines_.push_back(bytes.substr(start));
      }
      break;
    }
    size_t end = feed;
    // Without the first condition, a line feed at the very start of the file would make this index
    // run before the first byte.
    if (end > start && bytes[end - 1] == '\r') {
      --end;
    }
    lines_.push_back(bytes.substr(start, end - start));
    start = feed + 1;
  }
}

// Asking for a line has lasting effects, so a reader that can do without one checks Count() first.
// One usable line satisfies the usable test for the whole file, while one NUL byte in a requested
// line condemns it.
std::string_view DropFileLines::Line(int n) {
  if (n >= 1 && n <= Count()) {
    const std::string_view line = lines_[n - 1];
    usable_field_ = usable_field_ || UsableField(line);
    nul_byte_ = nul_byte_ || line.find('\0') != std::string_view::npos;
    return line;
  }
  // Keeping the lowest number makes the report name the earliest gap, whatever the order of the
  // calls; 0 means nothing is missing.
  if (first_missing_ == 0 || n < first_missing_) {
    first_missing_ = n;
  }
  return {};
}

std::string_view DropFileLines::ShownLine(int n) const {
  return n >= 1 && n <= Count() ? lines_[n - 1] : std::string_view();
}

std::string DropFileLines::Shortfall() const {
  if (first_missing_ == 0) {
    return {};
  }
  const std::string needed = "line " + std::to_string(first_missing_) + " is needed";
  // A cut file is described by the read limit, since saying that it ended there would be untrue.
  if (truncated_) {
    const std::string first = "its first " + std::to_string(kDropFileReadLimit) + " bytes ";
    return first +
           (lines_.empty() ? "hold no whole line" : "end after line " + std::to_string(Count())) +
           "; " + needed;
  }
  if (lines_.empty()) {
    return "it is empty; " + needed;
  }
  return "it ended after line " + std::to_string(Count()) + "; " + needed;
}

std::string DropFileLines::Fault() const {
  std::string shortfall = Shortfall();
  // A missing line takes precedence as the more exact reason. Lines that were not asked for play
  // no part in either test.
  if (shortfall.empty() && (!usable_field_ || nul_byte_)) {
    return std::string(kNoUsableField);
  }
  return shortfall;
}

bool UsableField(std::string_view field) {
  bool text = false;
  for (const char c : field) {
    if (IsControlByte(c)) {
      return false;
    }
    text = text || c != ' ';
  }
  return text;
}

std::string DigitsEndingLine(std::string_view line) {
  size_t start = line.size();
  // Walks back from the end, and the bound stops it on a line that is all digits. "COM3" gives
  // "3", but "COM3:" ends in no digit and gives ":".
  while (start > 0 && IsDigit(line[start - 1])) {
    --start;
  }
  if (start < line.size()) {
    return std::string(line.substr(start));
  }
  return line.empty() ? std::string() : std::string(1, line.back());
}

std::string DigitsFromPosition(std::string_view line, size_t position) {
  if (position < 1 || position > line.size()) {
    return {};
  }
  const size_t start = position - 1;
  size_t end = start;
  while (end < line.size() && IsDigit(line[end])) {
    ++end;
  }
  // The minimum length of 1 yields the character itself when no digit stands there: position 4 of
  // "COM:" gives ":".
  return std::string(line.substr(start, std::max<size_t>(end - start, 1)));
}

std::optional<int> WholeNumberOfLine(std::string_view line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = line.substr(start, line.find_last_not_of(' ') - start + 1);
  int value = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars accepts a minus sign and stops quietly at the first foreign character, so the digit
  // test refuses "-5" and the end test refuses "5x". The line is known to hold a non-blank by now,
  // so digits[0] exists.
  if (status != std::errc() || end != digits.data() + digits.size() || !IsDigit(digits[0])) {
    return std::nullopt;
  }
  return value;
}

std::string Door32EmulationText(std::string_view line) {
  const std::optional<int> code = WholeNumberOfLine(line);
  // A line such as "1 ANSI" ends here too, since the number must stand alone.
  if (!code) {
    return "0";
  }
  switch (*code) {
    case 1:  // ANSI
    case 3:  // RIP: its callers read ANSI
    case 4:  // "the best the terminal has": ANSI, which every such terminal reads
      return "1";
    case 2:  // AVATAR
      return "2";
    default:  // 0 is ASCII; a code the format does not know gets plain text, safe anywhere
      return "0";
  }
}

int64_t RoundedNumericValue(std::string_view text) {
  // 2^62 leaves room in 64 bits for the rounding step and the change of sign.
  constexpr int64_t kHeld = int64_t{1} << 62;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t whole = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Below a tenth of the limit, the multiplication cannot overflow. Once the limit is reached,
    // further digits leave the value there.
    whole = whole >= kHeld / 10 ? kHeld : std::min(kHeld, whole * 10 + (text[i] - '0'));
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // Only how the fraction compares with one half matters.
    int first = -1;
    bool more = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (first < 0) {
        first = text[i] - '0';
      } else if (text[i] != '0') {
        more = true;
      }
    }
    const bool above_half = first > 5 || (first == 5 && more);
    const bool half = first == 5 && !more;
    // A half moves only an odd number up: 2.5 stays 2 and 3.5 becomes 4, while 2.51 is above a
    // half and becomes 3.
    if (above_half || (half && whole % 2 == 1)) {
      whole = std::min(kHeld, whole + 1);
    }
  }
  // The sign is applied after rounding the magnitude, so -2.5 gives -2. Text without a leading
  // number gives 0.
  return negative ? -whole : whole;
}

}  // namespace scribble
