#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/activity_log.h"

namespace scribble::testing {

// An activity log that keeps the events it is told, in order.
class RecordingLog final : public ActivityLog {
 public:
  void Note(std::string_view event) override { events.emplace_back(event); }
  std::vector<std::string> events;
};

}  // namespace scribble::testing
