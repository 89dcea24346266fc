#include "export/export_on_change.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity_file.h"
#include "support/process.h"
#include "support/recording_log.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using ::testing::HasSubstr;
using testing::NumberedEntries;
using testing::RecordingLog;
using testing::TempDir;
using testing::WallFileBytes;

constexpr std::chrono::seconds kPatience{20};

// Waits for `ready` to hold, up to kPatience.
bool Eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadOrNothing(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The processes this one started that are still at work (not ended and waiting to be reaped).
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::istringstream stat(ReadOrNothing(entry.path() / "stat"));
    std::string pid, command, state;
    pid_t parent = 0;
    // The command is in parentheses and holds no blank here.
    stat >> pid >> command >> state >> parent;
    if (parent == getpid() && state != "Z")
      children.push_back(std::stoi(pid));
  }
  return children;
}

// What a process has open: each descriptor's file, as /proc names it ("pipe:[1234]" for a
// pipe).
std::multiset<std::string> OpenFiles(pid_t pid) {
  std::multiset<std::string> open;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    open.insert(std::filesystem::read_symlink(entry.path(), error).string());
  return open;
}

class ExportOnChangeTest : public ::testing::Test {
 protected:
  ExportOnChangeTest() {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    dir_.Write("MAIN.WAL", WallFileBytes(NumberedEntries(2, "Anna")));
    std::filesystem::create_directory(dir_.File("web"));
  }
  ~ExportOnChangeTest() override { EXPECT_EQ(chdir(saved_), 0); }

  static ExportSettings Settings(std::string directory = "web") {
    return {.directory = std::move(directory), .board_name = "", .page_entries = 200};
  }

  // A log file of the door's, as the writer opens it again.
  ExportInBackground::LogOpener LogFile() const {
    return [path = dir_.File("SCRIBBLE.LOG")]() -> std::unique_ptr<ActivityLog> {
      auto log = std::make_unique<ActivityFile>(path, nullptr);
      log->SetCaller("1", "Anna Graff");
      return log;
    };
  }

  TempDir dir_;
  char saved_[PATH_MAX] = {};
  RecordingLog log_;
};

TEST_F(ExportOnChangeTest, AChangeWritesTheFilesAtOnceAndAFailureIsOneNote) {
  const WallExport exporter(Settings());
  std::vector<std::string> told;
  ExportOnChange changes(exporter, log_,
                         [&told](std::string_view note) { told.emplace_back(note); });
  changes.WallChanged("MAIN.WAL");
  EXPECT_THAT(dir_.Read("web/main.html"), HasSubstr("<pre>Entry 2</pre>"));
  EXPECT_TRUE(log_.events.empty());
  EXPECT_TRUE(told.empty());

  const WallExport nowhere(Settings("gone"));
  ExportOnChange failing(nowhere, log_,
                         [&told](std::string_view note) { told.emplace_back(note); });
  failing.WallChanged("MAIN.WAL");
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "web export \"MAIN.WAL\" failed: cannot export the walls to gone: No "
                             "such file or directory"}));
  EXPECT_EQ(told, (std::vector<std::string>{"the web export failed: cannot export the walls to "
                                            "gone: No such file or directory"}));
}

// The door goes on at once: the writer is a process of its own, here held up by another
// export holding the directory, and it holds none of the door's files meanwhile, so a caller
// who hangs up is gone at once.
TEST_F(ExportOnChangeTest, TheDoorsWriterWorksOnItsOwnAndLetsGoOfTheDoorsFiles) {
  const WallExport exporter(Settings());
  ExportInBackground changes(exporter, log_, LogFile());
  int line[2];
  ASSERT_EQ(pipe(line), 0);  // stands in for the caller's line: not closed on exec
  const int directory = open(dir_.File("web").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(flock(directory, LOCK_EX), 0);

  changes.WallChanged("MAIN.WAL");
  std::vector<pid_t> writers;
  ASSERT_TRUE(Eventually([&] { return !(writers = Children()).empty(); }));
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("web/main.html")));
  // Standard input, output and error on /dev/null, and the export directory it waits for.
  const std::string web = std::filesystem::canonical(dir_.File("web")).string();
  const std::multiset<std::string> released = {"/dev/null", "/dev/null", "/dev/null", web};
  std::multiset<std::string> open;
  EXPECT_TRUE(Eventually([&] { return (open = OpenFiles(writers[0])) == released; }))
      << ::testing::PrintToString(open);
  close(line[0]);
  close(line[1]);

  ASSERT_EQ(flock(directory, LOCK_UN), 0);
  close(directory);
  EXPECT_TRUE(Eventually([&] { return Children().empty(); }));
  EXPECT_THAT(dir_.Read("web/main.html"), HasSubstr("<pre>Entry 2</pre>"));
  EXPECT_THAT(dir_.Read("web/main.json"), HasSubstr("\"text\": \"Entry 2\""));
  EXPECT_TRUE(log_.events.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("SCRIBBLE.LOG")));
}

// A writer that fails notes it in the door's log, as the door's caller, and that is all.
TEST_F(ExportOnChangeTest, TheDoorsWriterNotesItsFailureInTheLog) {
  const WallExport exporter(Settings("gone"));
  {
    ExportInBackground changes(exporter, log_, LogFile());
    changes.WallChanged("MAIN.WAL");
    ASSERT_TRUE(Eventually([&] { return Children().empty(); }));
  }
  const std::string logged = dir_.Read("SCRIBBLE.LOG");
  EXPECT_THAT(logged, ::testing::MatchesRegex(
                          "[-0-9T:+]+ 1 \"Anna Graff\" web export \"MAIN.WAL\" failed: cannot "
                          "export the walls to gone: No such file or directory\n"));
  EXPECT_TRUE(log_.events.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("gone")));
  EXPECT_EQ(dir_.Read("MAIN.WAL"), WallFileBytes(NumberedEntries(2, "Anna")));
}

}  // namespace
}  // namespace scribble
