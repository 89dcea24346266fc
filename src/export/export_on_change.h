#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/wall_export.h"
#include "platform/activity_log.h"
#include "records/wall_changes.h"

namespace scribble {

// The activity log's note of an export that failed.
std::string ExportFailedEvent(const std::string& wall_file, std::string_view reason);

// The web files follow each change at once, in the program that made it (scribset): an
// export that fails is one note in the activity log, and `tell` hears of it too.
class ExportOnChange final : public WallChanges {
 public:
  using Tell = std::function<void(std::string_view)>;

  ExportOnChange(const WallExport& exporter, ActivityLog& log, Tell tell = {})
      : exporter_(exporter), log_(log), tell_(std::move(tell)) {}

  void WallChanged(const std::string& wall_file) override;

 private:
  const WallExport& exporter_;
  ActivityLog& log_;
  Tell tell_;
};

// The door's: the web files of each change are written by a process of its own, started at
// once, so the caller waits for nothing. The writer lets go of every file the door has open
// (the caller's line, the sysop's terminal), waits a few seconds at most for another export,
// and is stopped after half a minute whatever it is doing. A failure is one note in the
// activity log, made by the writer through the log `open_log` opens; nothing else changes.
class ExportInBackground final : public WallChanges {
 public:
  using LogOpener = std::function<std::unique_ptr<ActivityLog>()>;

  // `log` hears of a writer that could not be started.
  ExportInBackground(const WallExport& exporter, ActivityLog& log, LogOpener open_log)
      : exporter_(exporter), log_(log), open_log_(std::move(open_log)) {}
  // Writers still at work finish on their own.
  ~ExportInBackground() override;
  ExportInBackground(const ExportInBackground&) = delete;
  ExportInBackground& operator=(const ExportInBackground&) = delete;

  void WallChanged(const std::string& wall_file) override;

 private:
  [[noreturn]] void RunWriter(const std::string& wall_file) noexcept;
  void ReapWriters();

  const WallExport& exporter_;
  ActivityLog& log_;
  LogOpener open_log_;
  std::vector<pid_t> writers_;
};

}  // namespace scribble
