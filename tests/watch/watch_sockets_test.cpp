/*
 * Checks the sockets that join a door to its watchers on a real file system, in a temporary
 * directory for each test that needs one. WatchPublisher puts a door's socket into .watch under a
 * node or pid name and accepts connections there; WatchSocketDirectory is the watcher's side,
 * which lists the names and connects. The tests can connect first and accept afterwards, because a
 * connection to a listening Unix socket waits in its queue. Recorded notes show what the sysop
 * would be told.
 */
#include "watch/watch_sockets.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"

namespace scribble {
namespace {

using testing::TempDir;

class RecordedNotes final : public SysopNotes {
 public:
  void Note(std::string_view text) override { notes.emplace_back(text); }
  std::vector<std::string> notes;
};

// Uses lstat, so a symbolic link is not followed; 0 stands for a path that cannot be looked up.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// A socket file whose door was killed: bound, and nothing listening on it any more.
void LeaveStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing ends the socket but leaves the file that bind made. A later connect to it is refused,
  // which tells a dead door's socket from a live one.
  close(fd);
}

WatchPublisher::Options In(const std::string& directory, int node) {
  WatchPublisher::Options options;
  options.door_directory = directory;
  options.node = node;
  return options;
}

TEST(WatchPublisherTest, NodeNameOwnUserOnlyAndGoneWithTheDoor) {
  TempDir dir;
  RecordedNotes notes;
  const std::string watch_dir = dir.File(".watch");
  {
    // Both doors live only within this block; their destructors must have removed the socket files
    // before the checks that follow it.
    const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(dir.Path(), 3), notes);
    ASSERT_TRUE(door) << (notes.notes.empty() ? "" : notes.notes[0]);
    EXPECT_EQ(door->SocketName(), "node-3");
    EXPECT_EQ(ModeOf(watch_dir), 0700u);
    EXPECT_EQ(ModeOf(watch_dir + "/node-3"), 0600u);

    const std::unique_ptr<WatchSocketDirectory> directory =
        WatchSocketDirectory::Open(dir.Path(), nullptr);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->SocketNames(), std::vector<std::string>{"node-3"});
    const int watcher = directory->Connect("node-3");
    ASSERT_GE(watcher, 0) << std::strerror(errno);
    std::unique_ptr<WatchLink> link;
    EXPECT_TRUE(door->AcceptOne(link));
    EXPECT_TRUE(link);
    close(watcher);
    // The one waiting connection has been taken, so AcceptOne must return false at once rather
    // than wait for another.
    EXPECT_FALSE(door->AcceptOne(link));

    // A second door of node 3 never shares the socket: it takes its pid's name.
    const std::unique_ptr<WatchPublisher> second =
        WatchPublisher::Publish(In(dir.Path(), 3), notes);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->SocketName(), PidSocketName(getpid()));
  }
  EXPECT_FALSE(Exists(watch_dir + "/node-3"));
  EXPECT_FALSE(Exists(watch_dir + "/" + PidSocketName(getpid())));
  EXPECT_TRUE(notes.notes.empty());
}

TEST(WatchPublisherTest, StaleSocketsOfKilledDoorsAreRemoved) {
  TempDir dir;
  RecordedNotes notes;
  ASSERT_EQ(mkdir(dir.File(".watch").c_str(), 0700), 0);
  LeaveStaleSocket(dir.File(".watch/node-5"));
  LeaveStaleSocket(dir.File(".watch/pid-999999"));
  // Not a socket: not the door's to remove.
  dir.Write(".watch/node-6", "notes of the sysop's");

  const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(dir.Path(), 5), notes);
  ASSERT_TRUE(door);
  EXPECT_EQ(door->SocketName(), "node-5");
  // Publishing as node 5 replaces that node's stale socket and also sweeps out the dead ones of
  // other doors.
  EXPECT_FALSE(Exists(dir.File(".watch/pid-999999")));
  EXPECT_TRUE(Exists(dir.File(".watch/node-6")));
  const std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(dir.Path(), nullptr);
  // This name was stale before Publish but now has a listening door, so it must stay.
  EXPECT_FALSE(directory->RemoveIfStale("node-5"));
  EXPECT_FALSE(directory->RemoveIfStale("node-6"));
}

TEST(WatchPublisherTest, DoorDirectoryLongerThanASocketPathStillWorks) {
  TempDir dir;
  RecordedNotes notes;
  std::string deep = dir.Path();
  // Each step adds 29 characters, so the path ends up 220 to 248 long, well past the 108 bytes
  // sun_path has on Linux. The levels are made one by one because mkdir makes no parents.
  while (deep.size() < 220) {
    deep += "/a-rather-long-directory-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(deep, 0), notes);
  ASSERT_TRUE(door) << (notes.notes.empty() ? "" : notes.notes[0]);
  // Node 0 gives no node name, so the door goes by its pid.
  EXPECT_EQ(door->SocketName(), PidSocketName(getpid()));
  const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(deep, nullptr);
  ASSERT_TRUE(directory);
  const int watcher = directory->Connect(door->SocketName());
  ASSERT_GE(watcher, 0) << std::strerror(errno);
  close(watcher);
}

TEST(WatchPublisherTest, PeerOfAnotherUserIsClosedAtOnceAndNoted) {
  TempDir dir;
  RecordedNotes notes;
  const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(dir.Path(), 1), notes);
  ASSERT_TRUE(door);
  // Open the way past the file modes, so that only the door's own check stands.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File(".watch").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File(".watch/node-1").c_str(), 0666), 0);
  const std::string path = dir.File(".watch/node-1");
  const std::string connected = testing::AsUnprivileged([&path] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return std::string("connect: ") + std::strerror(errno);
    return std::string("connected");
  });
  // Without root the process cannot become another user, and the door would have no foreign peer
  // to refuse.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(connected, "connected");
  std::unique_ptr<WatchLink> link;
  // True with an empty link means that a connection was taken off the queue and closed; false
  // would mean that none was waiting.
  EXPECT_TRUE(door->AcceptOne(link));
  EXPECT_FALSE(link);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_NE(notes.notes[0].find("refused a watcher: user"), std::string::npos) << notes.notes[0];
  EXPECT_NE(notes.notes[0].find("uid 65534"), std::string::npos) << notes.notes[0];
}

TEST(WatchSocketNameTest, NodeAndPidNamesOnly) {
  EXPECT_EQ(NodeSocketName(12), "node-12");
  // The number must be digits to the end, at least 1, and fit an int: 99999999999 is past
  // 2147483647, so it is refused instead of wrapping round to some other pid.
  const struct {
    const char* name;
    bool valid;
    bool by_node;
    int number;
  } cases[] = {
      {"node-1", true, true, 1},    {"pid-4242", true, false, 4242},
      {"node-0", false, false, 0},  {"node-", false, false, 0},
      {"node-1x", false, false, 0}, {".bind-12", false, false, 0},
      {"node--1", false, false, 0}, {"pid-99999999999", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WatchSocketName> parsed = ParseWatchSocketName(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      EXPECT_EQ(parsed->by_node, c.by_node);
      EXPECT_EQ(parsed->number, c.number);
    }
  }
}

}  // namespace
}  // namespace scribble
