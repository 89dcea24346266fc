/*
 * Turns the text of the settings file into a checked config, or into a list of what is wrong with
 * it. Each line is matched against a table of names, checked and stored by a parser that also
 * remembers the line each setting came from. Once the last line is in, the parser looks for
 * missing or conflicting settings and hands out the config only if no problem was found. Parsing
 * goes on after a problem, so one reading can report several.
 */
#include "ftn/interbbs_config.h"

#include <algorithm>
#include <array>

#include "ftn/ftn_files.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "platform/setting_lines.h"
#include "platform/text.h"

namespace scribble {
namespace {

// The values index seen_on_, which has as many places as kSettings has rows. They must run from 0
// without gaps, and a new one needs its row in the table.
enum class Setting { Address, BbsName, Uplink, Password, Outbound, PacketDir, Inbound, Area, Wall };

struct SettingName {
  Setting setting;
  std::string_view name;
};

constexpr std::array<SettingName, 9> kSettings = {{
    {Setting::Address, "Address"},
    {Setting::BbsName, "BbsName"},
    {Setting::Uplink, "Uplink"},
    {Setting::Password, "Password"},
    {Setting::Outbound, "Outbound"},
    {Setting::PacketDir, "PacketDir"},
    {Setting::Inbound, "Inbound"},
    {Setting::Area, "Area"},
    {Setting::Wall, "Wall"},
}};

// The longest BbsName: the origin line " * Origin: NAME (zone:net/node.point)" stays within
// the 79 characters readers expect.
constexpr size_t kMaxBbsNameLength = 50;
constexpr size_t kMaxAreaLength = 60;
// A settings file longer than this is not one.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// The length 5 is given because the set holds a NUL: built from the bare literal, the view would
// end there and blanks and tabs would pass.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0 \t", 5)) == std::string_view::npos;
}

// The pointer is into the constant table, so it stays valid; null means the name is unknown.
const SettingName* SettingNamed(std::string_view name) {
  const auto known = std::find_if(kSettings.begin(), kSettings.end(), [name](const SettingName& s) {
    return SameNameIgnoringCase(s.name, name);
  });
  return known == kSettings.end() ? nullptr : &*known;
}

// What is wrong with a word that names no setting, without the word: a line of another shape
// may be the password itself ("Password=SECRET", or the password alone).
std::string UnknownSettingText(std::string_view word) {
  for (const SettingName& entry : kSettings) {
    // The size test comes before the character after the name is looked at. "Password=SECRET"
    // matches the 8 letters of Password and has '=' at index 8, so the text quotes only the
    // table's name and the '='.
    const std::string_view head = word.substr(0, entry.name.size());
    if (word.size() > entry.name.size() && SameNameIgnoringCase(head, entry.name) &&
        (word[entry.name.size()] == '=' || word[entry.name.size()] == ':'))
      return std::string(entry.name) + " is followed by '" + word[entry.name.size()] +
             "': write the name, a blank and the value";
  }
  return "no setting this file knows (the line is not shown: it might hold the password)";
}

// Reads the settings line by line into a config, and what is wrong into problems.
class ConfigParser {
 public:
  void TakeLine(const SettingLine& line);
  ConfigReading Finish();

 private:
  int& SeenOn(Setting setting) { return seen_on_[static_cast<size_t>(setting)]; }
  void Problem(int line, std::string text) { reading_.problems.push_back({line, std::move(text)}); }
  void TakeValue(Setting setting, std::string_view value, int line);
  void TakeAddress(Setting setting, std::string_view value, int line);
  void CheckWhole();

  ConfigReading reading_;
  InterBbsConfig config_;
  // The line each setting was first seen on; 0 means not seen yet.
  std::array<int, kSettings.size()> seen_on_{};
};

void ConfigParser::TakeLine(const SettingLine& line) {
  const SettingName* known = SettingNamed(line.name);
  if (!known) {
    Problem(line.number, UnknownSettingText(line.name));
    return;
  }
  // The table's spelling, not the file's, goes into the problems.
  const std::string name(known->name);
  int& seen = SeenOn(known->setting);
  // The first line wins: the value of a repeated setting is neither checked nor stored.
  if (seen != 0) {
    Problem(line.number, name + " is set again (first on line " + std::to_string(seen) + ")");
    return;
  }
  // Noted before the value is checked, so a setting with an empty or bad value is not reported as
  // missing too.
  seen = line.number;
  if (line.value.empty()) {
    Problem(line.number, name + " has no value");
  } else if (HasControlBytes(line.value)) {
    Problem(line.number, name + " holds control characters");
  } else {
    if (line.maybe_cut)
      reading_.warnings.push_back(
          {line.number, name + " ends where a '#' after a blank starts a comment: what follows "
                               "the '#' is not part of the value"});
    TakeValue(known->setting, line.value, line.number);
  }
}

void ConfigParser::TakeAddress(Setting setting, std::string_view value, int line) {
  const std::optional<FtnAddress> address = ParseFtnAddress(value);
  const bool ours = setting == Setting::Address;
  if (!address)
    Problem(line, std::string(ours ? "Address" : "Uplink") +
                      " is not an address like 21:1/101 or 21:1/101.5");
  else
    (ours ? config_.address : config_.uplink) = *address;
}

// Values are checked but never repeated in a problem.
void ConfigParser::TakeValue(Setting setting, std::string_view value, int line) {
  // A tab counts as a blank here too.
  const bool one_word = value.find_first_of(" \t") == std::string_view::npos;
  switch (setting) {
    case Setting::Address:
    case Setting::Uplink:
      TakeAddress(setting, value, line);
      break;
    case Setting::BbsName:
      if (value.size() > kMaxBbsNameLength)
        Problem(line,
                "BbsName is longer than " + std::to_string(kMaxBbsNameLength) + " characters");
      // Stored even when too long, as are the other values below: the problem just noted keeps
      // Finish from handing out the config.
      config_.bbs_name = value;
      break;
    case Setting::Password:
      if (value.size() > InterBbsConfig::kMaxPasswordLength)
        Problem(line, "Password is longer than 8 characters");
      else if (!one_word)
        Problem(line, "Password holds a blank");
      config_.password = value;
      break;
    case Setting::Outbound:
    case Setting::PacketDir:
      // Both settings share one field, so the later line overwrites the earlier; CheckWhole
      // reports it when both are set.
      config_.outbound_kind =
          setting == Setting::Outbound ? OutboundKind::Outbound : OutboundKind::PacketDir;
      config_.outbound = value;
      break;
    case Setting::Inbound:
      config_.inbound = value;
      break;
    case Setting::Area:
      if (value.size() > kMaxAreaLength || !one_word)
        Problem(line, "Area is not an echo tag (one word, up to 60 characters)");
      config_.area = value;
      break;
    case Setting::Wall:
      if (!IsPlainFileName(value))
        Problem(line, "Wall is not a file name in the door's directory");
      config_.wall = value;
      break;
  }
}

// What only the whole file can tell: settings missing, or at odds with each other.
void ConfigParser::CheckWhole() {
  // Outbound and PacketDir are skipped because either will do; they are checked together below.
  // With nothing set, this loop reports seven settings and the check below one more.
  for (const SettingName& entry : kSettings) {
    if (entry.setting != Setting::Outbound && entry.setting != Setting::PacketDir &&
        SeenOn(entry.setting) == 0)
      Problem(0, std::string(entry.name) + " is missing");
  }
  const int outbound_line = SeenOn(Setting::Outbound);
  const int packet_dir_line = SeenOn(Setting::PacketDir);
  if (outbound_line == 0 && packet_dir_line == 0)
    Problem(0, "Outbound (or PacketDir) is missing");
  if (outbound_line != 0 && packet_dir_line != 0)
    Problem(std::max(outbound_line, packet_dir_line),
            "Outbound and PacketDir are both set; one of them says where packets go");
  if (SeenOn(Setting::Address) != 0 && SeenOn(Setting::Uplink) != 0 &&
      config_.address == config_.uplink)
    Problem(SeenOn(Setting::Uplink), "Uplink is this board's own Address");
  // The unset one of the two is 0, so the larger number is the line that was set.
  reading_.outbound_line = std::max(outbound_line, packet_dir_line);
  reading_.inbound_line = SeenOn(Setting::Inbound);
  reading_.wall_line = SeenOn(Setting::Wall);
}

// CheckWhole has to run before the problems are counted, as it may add some. The members are moved
// out, so a parser serves for one text only.
ConfigReading ConfigParser::Finish() {
  CheckWhole();
  if (reading_.problems.empty())
    reading_.config = std::move(config_);
  return std::move(reading_);
}

}  // namespace

ConfigReading ParseInterBbsConfig(std::string_view text) {
  ConfigParser parser;
  for (const SettingLine& line : ReadSettingLines(text))
    parser.TakeLine(line);
  return parser.Finish();
}

std::optional<ConfigReading> ReadInterBbsConfig(const std::string& path) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(ResolveDosPath(path), kMaxConfigBytes);
  } catch (const DoorError& error) {
    // A failed read becomes a reading with a problem and no config, which callers can tell from
    // the empty result for an absent file.
    ConfigReading reading;
    reading.problems.push_back({0, "cannot be read: " + error.Reason()});
    return reading;
  }
  if (!text)
    return std::nullopt;
  return ParseInterBbsConfig(*text);
}

// The prefix is the fixed file name, even when ReadInterBbsConfig was given another path.
std::string ProblemText(const ConfigProblem& problem) {
  if (problem.line == 0)
    return std::string(kInterBbsConfigFile) + ": " + problem.text;
  return std::string(kInterBbsConfigFile) + " line " + std::to_string(problem.line) + ": " +
         problem.text;
}

}  // namespace scribble
