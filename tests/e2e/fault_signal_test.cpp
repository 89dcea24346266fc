// SIGHUP, SIGTERM, the other signals sent from outside (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM)
// and SIGKILL while doors on every kind of line append to one wall: at random
// moments with many appends in flight, and while every append waits for another node's lock.
// The wall is left with whole records in their own slots, each a line a caller sent, each
// door's lines in the order it wrote them, and every line a caller saw "Done" for among them.
// Any of them but SIGKILL ends a door with exit code 0 and gives back the sysop's
// terminal and the serial device; SIGKILL ends it where it stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/record_file.h"
#include "support/door_driver.h"
#include "support/process.h"
#include "support/wall_files.h"

namespace scribble {
namespace {

using testing::Caller;
using testing::CallerDropFile;
using testing::CallerWire;
using testing::CallerWriterField;
using testing::DoorProcess;
using testing::kMainMenuShown;
using testing::NewTerminalModes;
using testing::SerialDevice;
using testing::TempDir;
using testing::WallFileIsWhole;
using testing::WatchedDoor;
using Clock = std::chrono::steady_clock;

constexpr int kPipeDoors = 6;
constexpr int kLinesEach = 30;

// One of the doors writing at once, whatever its line.
class Node {
 public:
  virtual ~Node() = default;
  virtual Caller& CallerEnd() = 0;
  virtual pid_t Pid() = 0;
  // Waits for the door to end: its exit code, or -1 and the signal in `signal_number`.
  virtual int Wait(int& signal_number) = 0;
  // What the door must have given back by the time it has ended normally; empty when all is.
  virtual std::string NotGivenBack() { return {}; }
};

class PipeNode : public Node {
 public:
  explicit PipeNode(const std::string& dir) : door_(dir, {"DORINFO1.DEF"}) {}
  Caller& CallerEnd() override { return *door_.caller; }
  pid_t Pid() override { return door_.Pid(); }
  int Wait(int& signal_number) override {
    const int code = door_.Wait();
    signal_number = door_.EndSignal();
    return code;
  }

 private:
  DoorProcess door_;
};

class WatchedNode : public Node {
 public:
  explicit WatchedNode(const std::string& dir) : door_(dir, {"--telnet", "DORINFO1.DEF"}) {}
  Caller& CallerEnd() override { return *door_.caller; }
  pid_t Pid() override { return door_.Sysop().Pid(); }
  int Wait(int& signal_number) override {
    door_.caller->ReadToEnd();
    const int code = door_.Sysop().Wait();
    signal_number = code == -1 ? -1 : 0;  // PtyProcess does not say which
    return code;
  }
  std::string NotGivenBack() override {
    std::string missing;
    if (door_.SysopModes() != NewTerminalModes())
      missing += "the sysop's terminal modes ";
    if (!door_.SysopScreenGivenBack())
      missing += "the sysop's normal screen ";
    return missing;
  }

 private:
  WatchedDoor door_;
};

class SerialNode : public Node {
 public:
  explicit SerialNode(const std::string& dir)
      : before_(device_.Modes()),
        door_(dir, {"--device", device_.Path(), "DORINFO1.DEF"}),
        caller_(device_.MakeCaller()) {}
  Caller& CallerEnd() override { return *caller_; }
  pid_t Pid() override { return door_.Pid(); }
  int Wait(int& signal_number) override {
    const int code = door_.Wait();
    signal_number = door_.EndSignal();
    return code;
  }
  std::string NotGivenBack() override {
    return device_.Modes() == before_ ? std::string() : "the serial device's modes";
  }

 private:
  SerialDevice device_;
  std::string before_;
  DoorProcess door_;
  std::unique_ptr<Caller> caller_;
};

std::string LineOf(int node, int line) {
  return "Node " + std::to_string(node) + " line " + std::to_string(line);
}

class SignalFaultTest : public ::testing::TestWithParam<int> {
 protected:
  SignalFaultTest() { dir_.Write("DORINFO1.DEF", CallerDropFile()); }

  // Eight doors on pipes, a telnet socket watched by the sysop and a serial device, each at
  // its main menu with its writes typed ahead.
  void StartNodes() {
    for (int i = 0; i < kPipeDoors; ++i)
      nodes_.push_back(std::make_unique<PipeNode>(dir_.Path()));
    nodes_.push_back(std::make_unique<WatchedNode>(dir_.Path()));
    nodes_.push_back(std::make_unique<SerialNode>(dir_.Path()));
    for (size_t n = 0; n < nodes_.size(); ++n) {
      Caller& caller = nodes_[n]->CallerEnd();
      ASSERT_TRUE(caller.WaitFor(kMainMenuShown)) << "node " << n;
      std::string script;
      for (int line = 0; line < kLinesEach; ++line)
        script += "w" + LineOf(static_cast<int>(n), line) + "\r\r";
      caller.Send(script);
    }
  }

  // Every door ended as the signal says, and the wall is as described at the top.
  void ExpectNodesEndedAndWallWhole(int signal_number) {
    const bool survivable = signal_number != SIGKILL;
    std::vector<int> confirmed(nodes_.size(), 0);
    for (size_t n = 0; n < nodes_.size(); ++n) {
      SCOPED_TRACE("node " + std::to_string(n));
      int ended_by = 0;
      const int code = nodes_[n]->Wait(ended_by);
      if (survivable) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(nodes_[n]->NotGivenBack(), "");
      } else {
        EXPECT_EQ(code, -1);
        EXPECT_NE(ended_by, 0);
      }
      const std::string& seen = nodes_[n]->CallerEnd().Received();
      for (size_t at = seen.find("Done"); at != std::string::npos; at = seen.find("Done", at + 1))
        ++confirmed[n];
    }

    std::vector<WallEntryRecord> entries;
    ASSERT_TRUE(WallFileIsWhole(dir_.File("MAIN.WAL"), &entries));
    // Per node, the number of its entries so far: its next one must be that line.
    std::vector<int> written(nodes_.size(), 0);
    for (const WallEntryRecord& entry : entries) {
      ASSERT_EQ(entry.WriterName(), CallerWriterField());
      bool known = false;
      for (size_t n = 0; n < nodes_.size() && !known; ++n) {
        if (WallEntryRecord("", LineOf(static_cast<int>(n), written[n])).EntryText() ==
            entry.EntryText()) {
          ++written[n];
          known = true;
        }
      }
      EXPECT_TRUE(known) << "an entry no node wrote next: " << entry.EntryText();
    }
    for (size_t n = 0; n < nodes_.size(); ++n)
      EXPECT_GE(written[n], confirmed[n]) << "node " << n << " saw Done more often than written";
    total_written_ = static_cast<int>(entries.size());
  }

  TempDir dir_;
  std::vector<std::unique_ptr<Node>> nodes_;
  int total_written_ = 0;
};

TEST_P(SignalFaultTest, AtRandomMomentsWhileManyAppendsAreInFlight) {
  const int signal_number = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartNodes());
  // Each door gets the signal at a moment of its own, within the first five seconds of its
  // writing (about one append a second each, so several are always under way).
  std::mt19937 random(static_cast<unsigned>(signal_number) * 7919u);
  std::uniform_int_distribution<int> moment_ms(50, 5000);
  std::multimap<int, size_t> moments;
  for (size_t n = 0; n < nodes_.size(); ++n)
    moments.emplace(moment_ms(random), n);
  const auto start = Clock::now();
  for (const auto& [ms, n] : moments) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    kill(nodes_[n]->Pid(), signal_number);
  }
  ExpectNodesEndedAndWallWhole(signal_number);
  EXPECT_GT(total_written_, 0);
}

TEST_P(SignalFaultTest, WhileEveryAppendWaitsForTheLock) {
  const int signal_number = GetParam();
  // Another node holds the wall's lock, so every door stops inside its append.
  const int other_node = open(dir_.File("MAIN.WAL").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other_node, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other_node, F_OFD_SETLK, &lock), 0);
  ASSERT_NO_FATAL_FAILURE(StartNodes());
  for (auto& node : nodes_)
    ASSERT_TRUE(node->CallerEnd().WaitFor("Writing to the Wall"));
  // Long enough for every door to be waiting in the lock, not merely on its way there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& node : nodes_)
    kill(node->Pid(), signal_number);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(other_node);
  ExpectNodesEndedAndWallWhole(signal_number);
  // A door the hang-up found waiting finishes the append it had begun; a killed one writes
  // nothing.
  EXPECT_EQ(total_written_, signal_number == SIGKILL ? 0 : static_cast<int>(nodes_.size()));
}

INSTANTIATE_TEST_SUITE_P(SignalFaultTest, SignalFaultTest,
                         ::testing::Values(SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace scribble
