#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/activity_log.h"

namespace scribble {

// The door's directory keeps its activity log here unless told otherwise.
inline constexpr const char* kActivityLogFile = "SCRIBBLE.LOG";

// The activity log as a text file that every node and scribset append to: one line per event,
// "2026-12-25T05:04:10+01:00 NODE "CALLER" EVENT", each line one write(2) to a descriptor
// opened with O_APPEND, so lines of different nodes never mix. A file renamed away (log
// rotation) is let go and the name opened again, checked once a second so that a line costs
// no more than its write. A log that cannot be written never stops anything: the sink hears
// of it once, and the lines that cannot be written are dropped.
class ActivityFile final : public ActivityLog {
 public:
  using NoteSink = std::function<void(std::string_view)>;
  using Clock = std::function<std::time_t()>;

  ActivityFile(
      std::string path, NoteSink sink, Clock clock = [] { return std::time(nullptr); });
  ~ActivityFile() override;
  ActivityFile(const ActivityFile&) = delete;
  ActivityFile& operator=(const ActivityFile&) = delete;

  // Who the lines are about from now on: the node ("-" when none is known) and the caller's
  // name in CP437.
  void SetCaller(std::string_view node, std::string_view caller_name);

  void Note(std::string_view event) override;

 private:
  void CheckFile();
  void Fail(const char* what, int error);

  std::string path_;
  NoteSink sink_;
  Clock clock_;
  int fd_ = -1;
  bool failure_told_ = false;
  std::time_t stamped_ = -1;  // the second of the last line, with its text
  std::string stamp_;
  std::string caller_ = " - \"\" ";
  std::string line_;
};

}  // namespace scribble
