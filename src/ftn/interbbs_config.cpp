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

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0 \t", 5)) == std::string_view::npos;
}

}  // namespace

ConfigReading ParseInterBbsConfig(std::string_view text) {
  ConfigReading reading;
  InterBbsConfig config;
  std::array<int, kSettings.size()> seen_on{};
  auto problem = [&reading](int line, std::string message) {
    reading.problems.push_back({line, std::move(message)});
  };

  for (const SettingLine& setting : ReadSettingLines(text)) {
    const int line_number = setting.number;
    const std::string_view name = setting.name;
    const std::string_view value = setting.value;

    const SettingName* known = nullptr;
    for (const SettingName& entry : kSettings) {
      if (SameNameIgnoringCase(entry.name, name))
        known = &entry;
    }
    if (!known) {
      problem(line_number, "unknown setting \"" + std::string(name) + "\"");
      continue;
    }
    const std::string shown_name(known->name);
    int& seen = seen_on[static_cast<size_t>(known->setting)];
    if (seen != 0) {
      problem(line_number,
              shown_name + " is set again (first on line " + std::to_string(seen) + ")");
      continue;
    }
    seen = line_number;
    if (value.empty()) {
      problem(line_number, shown_name + " has no value");
      continue;
    }
    if (HasControlBytes(value)) {
      problem(line_number, shown_name + " holds control characters");
      continue;
    }
    switch (known->setting) {
      case Setting::Address:
      case Setting::Uplink: {
        const auto address = ParseFtnAddress(value);
        if (!address) {
          problem(line_number, shown_name + " \"" + std::string(value) +
                                   "\" is not an address like 21:1/101 or 21:1/101.5");
          break;
        }
        (known->setting == Setting::Address ? config.address : config.uplink) = *address;
        break;
      }
      case Setting::BbsName:
        if (value.size() > kMaxBbsNameLength)
          problem(line_number,
                  "BbsName is longer than " + std::to_string(kMaxBbsNameLength) + " characters");
        config.bbs_name = value;
        break;
      case Setting::Password:
        // The password itself is never repeated in a report.
        if (value.size() > InterBbsConfig::kMaxPasswordLength)
          problem(line_number, "Password is longer than 8 characters");
        else if (value.find_first_of(" \t") != std::string_view::npos)
          problem(line_number, "Password holds a blank");
        config.password = value;
        break;
      case Setting::Outbound:
      case Setting::PacketDir:
        config.outbound_kind =
            known->setting == Setting::Outbound ? OutboundKind::Outbound : OutboundKind::PacketDir;
        config.outbound = value;
        break;
      case Setting::Inbound:
        config.inbound = value;
        break;
      case Setting::Area:
        if (value.size() > kMaxAreaLength || value.find_first_of(" \t") != std::string_view::npos)
          problem(line_number, "Area \"" + std::string(value) +
                                   "\" is not an echo tag (one word, up to 60 characters)");
        config.area = value;
        break;
      case Setting::Wall:
        if (!IsPlainFileName(value))
          problem(line_number,
                  "Wall \"" + std::string(value) + "\" is not a file name in the door's directory");
        config.wall = value;
        break;
    }
  }

  const auto seen_line = [&seen_on](Setting setting) {
    return seen_on[static_cast<size_t>(setting)];
  };
  for (const SettingName& entry : kSettings) {
    if (entry.setting == Setting::Outbound || entry.setting == Setting::PacketDir)
      continue;
    if (seen_line(entry.setting) == 0)
      problem(0, std::string(entry.name) + " is missing");
  }
  const int outbound_line = seen_line(Setting::Outbound);
  const int packet_dir_line = seen_line(Setting::PacketDir);
  if (outbound_line == 0 && packet_dir_line == 0)
    problem(0, "Outbound (or PacketDir) is missing");
  if (outbound_line != 0 && packet_dir_line != 0)
    problem(std::max(outbound_line, packet_dir_line),
            "Outbound and PacketDir are both set; one of them says where packets go");
  if (seen_line(Setting::Address) != 0 && seen_line(Setting::Uplink) != 0 &&
      config.address == config.uplink)
    problem(seen_line(Setting::Uplink), "Uplink is this board's own Address");

  reading.outbound_line = std::max(outbound_line, packet_dir_line);
  reading.inbound_line = seen_line(Setting::Inbound);
  reading.wall_line = seen_line(Setting::Wall);
  if (reading.problems.empty())
    reading.config = std::move(config);
  return reading;
}

std::optional<ConfigReading> ReadInterBbsConfig(const std::string& path) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(ResolveDosPath(path), kMaxConfigBytes);
  } catch (const DoorError& error) {
    ConfigReading reading;
    reading.problems.push_back({0, "cannot be read: " + error.Reason()});
    return reading;
  }
  if (!text)
    return std::nullopt;
  return ParseInterBbsConfig(*text);
}

std::string ProblemText(const ConfigProblem& problem) {
  if (problem.line == 0)
    return std::string(kInterBbsConfigFile) + ": " + problem.text;
  return std::string(kInterBbsConfigFile) + " line " + std::to_string(problem.line) + ": " +
         problem.text;
}

}  // namespace scribble
