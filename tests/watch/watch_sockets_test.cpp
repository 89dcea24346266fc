/*
 * Tests the door's watch sockets on real files and real connections in temporary directories. A
 * WatchPublisher makes `.watch` and a socket in it, a WatchSocketDirectory finds and connects to
 * that socket, and AcceptOne hands over the link together with the access its peer gets.
 * Connections are made before they are accepted, in one thread, which works because the kernel
 * queues them. What needs another user, or might hang, runs in a child process that reports back
 * by its exit status or a string. Cases that depend on another user are skipped without root.
 */
#include "watch/watch_sockets.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace scribble {
namespace {

using testing::TempDir;

// Keeps its own copy of each note, so the tests can count and search them after the call that made
// them.
class RecordedNotes final : public SysopNotes {
 public:
  void Note(std::string_view text) override { notes.emplace_back(text); }
  std::vector<std::string> notes;
};

// Looks at the path itself, not at what a symbolic link points to. A missing file gives 0, which
// matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A dangling symbolic link counts as existing, since lstat does not follow it. A failing lstat of
// whatever kind counts as absent.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// A socket file whose door was killed: bound, and nothing listening on it any more.
void LeaveStaleSocket(const std::string& path) {
  // Binding creates the file and closing the descriptor does not remove it, which is the state a
  // killed process leaves behind.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy leaves out the last byte, so the path stays terminated;
  // one that is too long would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// Leaves the group options at their defaults; tests about groups set them on the result.
WatchPublisher::Options In(const std::string& directory, int node) {
  WatchPublisher::Options options;
  options.door_directory = directory;
  options.node = node;
  return options;
}

// The inner block matters: both doors are destroyed at its end, and the checks after it look for
// what their destructors should have removed.
TEST(WatchPublisherTest, NodeNameOwnUserOnlyAndGoneWithTheDoor) {
  TempDir dir;
  RecordedNotes notes;
  const std::string watch_dir = dir.File(".watch");
  {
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
    // Starts at the opposite of the expected value, so Full can only have come from AcceptOne.
    WatchAccess access = WatchAccess::None;
    EXPECT_TRUE(door->AcceptOne(link, access));
    EXPECT_TRUE(link);
    EXPECT_EQ(access, WatchAccess::Full);
    close(watcher);
    // With nothing queued AcceptOne returns false instead of waiting; a blocking accept would hang
    // the test here.
    EXPECT_FALSE(door->AcceptOne(link, access));

    // A second door of node 3 never shares the socket: it takes its pid's name.
    const std::unique_ptr<WatchPublisher> second =
        WatchPublisher::Publish(In(dir.Path(), 3), notes);
    ASSERT_TRUE(second);
    // Both doors live in this process, so the second one's name carries the test's own pid.
    EXPECT_EQ(second->SocketName(), PidSocketName(getpid()));
  }
  EXPECT_FALSE(Exists(watch_dir + "/node-3"));
  EXPECT_FALSE(Exists(watch_dir + "/" + PidSocketName(getpid())));
  // Falling back to the pid name is not worth a note either.
  EXPECT_TRUE(notes.notes.empty());
}

TEST(WatchPublisherTest, StaleSocketsOfKilledDoorsAreRemoved) {
  TempDir dir;
  RecordedNotes notes;
  ASSERT_EQ(mkdir(dir.File(".watch").c_str(), 0700), 0);
  // One leftover has the name the new door wants, the other belongs to a different door:
  // publishing has to clear both, not just the one in its way.
  LeaveStaleSocket(dir.File(".watch/node-5"));
  LeaveStaleSocket(dir.File(".watch/pid-999999"));
  // Not a socket: not the door's to remove.
  dir.Write(".watch/node-6", "notes of the sysop's");

  const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(dir.Path(), 5), notes);
  ASSERT_TRUE(door);
  // Getting node-5 and not a pid name shows that the leftover was removed before the name was
  // chosen.
  EXPECT_EQ(door->SocketName(), "node-5");
  EXPECT_FALSE(Exists(dir.File(".watch/pid-999999")));
  EXPECT_TRUE(Exists(dir.File(".watch/node-6")));
  const std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(dir.Path(), nullptr);
  // The file is now the live door's socket, so it has to stay; node-6 stays because it is a plain
  // file.
  EXPECT_FALSE(directory->RemoveIfStale("node-5"));
  EXPECT_FALSE(directory->RemoveIfStale("node-6"));
}

TEST(WatchPublisherTest, DoorDirectoryLongerThanASocketPathStillWorks) {
  TempDir dir;
  RecordedNotes notes;
  std::string deep = dir.Path();
  // mkdir makes one level at a time, so the path grows by 29 characters a round until it is at
  // least 220 long, about twice what sun_path holds on Linux.
  while (deep.size() < 220) {
    deep += "/a-rather-long-directory-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(deep, 0), notes);
  ASSERT_TRUE(door) << (notes.notes.empty() ? "" : notes.notes[0]);
  // Node 0 has no node name, so the door goes by its pid.
  EXPECT_EQ(door->SocketName(), PidSocketName(getpid()));
  const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(deep, nullptr);
  ASSERT_TRUE(directory);
  // Connect takes the bare socket name; the full path would not fit into a socket address.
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
  // Connecting takes search permission on both directories and write permission on the socket,
  // hence 0755 twice and 0666 here.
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
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(connected, "connected");
  std::unique_ptr<WatchLink> link;
  // Starts at Full so that the refusal has to set it to None.
  WatchAccess access = WatchAccess::Full;
  // True means that a connection was taken from the queue, even a refused one; the empty link is
  // what tells the two apart.
  EXPECT_TRUE(door->AcceptOne(link, access));
  EXPECT_FALSE(link);
  EXPECT_EQ(access, WatchAccess::None);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_NE(notes.notes[0].find("refused a watcher: user"), std::string::npos) << notes.notes[0];
  EXPECT_NE(notes.notes[0].find("uid 65534"), std::string::npos) << notes.notes[0];
}

// Runs `check` in a child process; true when it said yes within `limit`. A check that hangs
// is killed and fails, where in the test's own process it would hang the test.
bool YesWithin(std::chrono::seconds limit, const std::function<bool()>& check) {
  // The child gets a copy of the test's memory, so what `check` changes there is lost and only its
  // yes or no comes back. Leaving by _exit skips destructors and exit handlers, which would
  // otherwise clean up things the parent still uses.
  const pid_t pid = fork();
  if (pid == 0)
    _exit(check() ? 0 : 1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that died of a signal has not exited normally and counts as a no.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A socket under a door's name whose listener takes no connection, its queue full or not:
// a door in a shell, a stopped door. Nothing that connects to it waits, and it is alive.
TEST(WatchSocketDirectoryTest, ABusyDoorIsNeverWaitedForAndNeverStale) {
  for (const bool queue_full : {true, false}) {
    SCOPED_TRACE(queue_full ? "its queue full" : "its queue not full");
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File(".watch").c_str(), 0700), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.File(".watch/node-7");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue as short as it gets, so a few connections fill it.
    ASSERT_EQ(listen(listener, 0), 0);
    const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(dir.Path());
    ASSERT_TRUE(directory);
    std::vector<int> waiting;
    while (queue_full) {
      // Non-blocking, since a blocking connect would wait at the full queue instead of failing.
      // The descriptor is stored before the attempt, so the one that fails is closed at the end as
      // well.
      waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (connect(waiting.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        break;
    }
    if (queue_full) {
      // errno is still that of the connect that ended the loop; a call placed in between could
      // overwrite it. EAGAIN confirms that the queue is full and that nothing else went wrong.
      ASSERT_EQ(errno, EAGAIN);
    }

    EXPECT_TRUE(YesWithin(std::chrono::seconds(5), [&] {
      const int fd = directory->Connect("node-7");
      // With the queue full the connect must fail at once with EAGAIN; otherwise it must succeed
      // although nobody accepts it.
      if (queue_full ? fd >= 0 || errno != EAGAIN : fd < 0)
        return false;
      directory->RemoveStaleSockets();
      return !directory->RemoveIfStale("node-7");
    }));
    // The child worked on the same file system, so a socket it removed would be missing here too.
    EXPECT_TRUE(Exists(path));
    for (const int fd : waiting)
      close(fd);
    close(listener);
  }
}

// Both sides trust a `.watch` by one rule: its owner, and its mode.
TEST(WatchSocketDirectoryTest, TrustsAWatchDirectoryOfItsOwnOrRootsOrTheDoorDirectorysOwner) {
  const uid_t me = geteuid();
  const struct {
    const char* name;
    mode_t mode;
    std::optional<uid_t> owner;  // of .watch, when not this user's
    std::optional<uid_t> door_directory_owner;
    bool trusted;
  } cases[] = {
      {"0700, this user's", 0700, std::nullopt, std::nullopt, true},
      {"0750, for a group", 0750, std::nullopt, std::nullopt, true},
      {"others may write", 0703, std::nullopt, std::nullopt, false},
      {"the group may write", 0770, std::nullopt, std::nullopt, false},
      {"others may look", 0755, std::nullopt, std::nullopt, false},
      {"another user's", 0700, 65534, std::nullopt, false},
      {"the door directory owner's", 0700, 65534, 65534, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves on to the next case rather than skipping the test, so the cases about modes alone
    // still run without root.
    if ((c.owner || c.door_directory_owner) && me != 0) {
      std::printf("skipped \"%s\": needs root to give a directory to another user\n", c.name);
      continue;
    }
    TempDir dir;
    const std::string watch = dir.File(".watch");
    ASSERT_EQ(mkdir(watch.c_str(), 0700), 0);
    // The mode given to mkdir is trimmed by the umask: under 022 a 0770 would become 0750, which
    // is a trusted mode. chmod sets it exactly.
    ASSERT_EQ(chmod(watch.c_str(), c.mode), 0);
    if (c.owner) {
      // A group id of -1 tells chown to leave the group as it is.
      ASSERT_EQ(chown(watch.c_str(), *c.owner, static_cast<gid_t>(-1)), 0);
    }
    if (c.door_directory_owner) {
      ASSERT_EQ(chown(dir.Path().c_str(), *c.door_directory_owner, static_cast<gid_t>(-1)), 0);
    }
    const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(dir.Path());
    ASSERT_TRUE(directory);
    // Distrust returns its reason, or nothing when the directory is trusted, so an empty result is
    // the good one.
    const std::optional<std::string> distrust = directory->Distrust(me);
    EXPECT_EQ(!distrust, c.trusted) << distrust.value_or("");
    // And the door publishes in none it does not trust.
    if (!c.trusted && c.owner) {
      // Reached only by the untrusted directory of another owner; cases with just a wrong mode end
      // at Distrust.
      RecordedNotes notes;
      EXPECT_FALSE(WatchPublisher::Publish(In(dir.Path(), 1), notes));
      ASSERT_EQ(notes.notes.size(), 1u);
      EXPECT_NE(notes.notes[0].find("belongs to user"), std::string::npos) << notes.notes[0];
    }
  }
}

// What connecting as `uid` with the groups `gid` and `groups` makes of the door's socket.
std::string ConnectAs(const std::string& path, gid_t gid, const std::vector<gid_t>& groups) {
  // A process that gives up root this way cannot take it back, so it happens in a child. The user
  // is always 65534; the groups are what varies.
  const pid_t pid = fork();
  if (pid == 0) {
    // The order counts: once setuid has dropped root, the process may no longer change its groups.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(65534) != 0)
      _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    _exit(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 3);
  }
  int status = 0;
  // Waits for the child to end. Its connection stays in the listener's queue, so the caller can
  // still accept it afterwards.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "connected" : "could not connect";
}

// Who gets past the door's own check, with every mode on the way opened so that nothing else
// keeps anyone out: the door's own user and root always; another user by its groups only.
TEST(WatchPublisherTest, AnotherUserGetsInByItsGroupsOnly) {
  {
    TempDir dir;
    RecordedNotes notes;
    const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(In(dir.Path(), 1), notes);
    ASSERT_TRUE(door);
    const std::unique_ptr<WatchSocketDirectory> directory = WatchSocketDirectory::Open(dir.Path());
    // Runs without root, unlike the table below, so access for the door's own user is checked on
    // each run.
    const int own = directory->Connect("node-1");
    ASSERT_GE(own, 0);
    std::unique_ptr<WatchLink> link;
    WatchAccess access = WatchAccess::None;
    ASSERT_TRUE(door->AcceptOne(link, access));
    EXPECT_EQ(access, WatchAccess::Full);
    close(own);
  }
  if (geteuid() != 0)
    GTEST_SKIP() << "the door's own user gets in; the rest needs root, to connect as another "
                    "user with other groups";

  // Bare numbers are enough: setgroups and setgid do not need the groups to exist in the group
  // database.
  constexpr gid_t kSysops = 54321;
  constexpr gid_t kOnlookers = 54322;
  constexpr gid_t kOthers = 54323;
  constexpr gid_t kNogroup = 65534;
  // `group` and `read_only_group` are the door's settings, `gid` and `groups` what the connecting
  // process has. Either its main group or one of the others counts, and the read-only group wins:
  // a peer in both 54321 and 54322 gets ReadOnly.
  const struct {
    const char* name;
    std::optional<gid_t> group;
    std::optional<gid_t> read_only_group;
    gid_t gid;
    std::vector<gid_t> groups;
    WatchAccess access;
  } cases[] = {
      {"no group named", std::nullopt, std::nullopt, kSysops, {kOnlookers}, WatchAccess::None},
      {"not in the group", kSysops, std::nullopt, kNogroup, {kOthers}, WatchAccess::None},
      {"the group is its own", kSysops, std::nullopt, kSysops, {}, WatchAccess::Full},
      {"the group among its others",
       kSysops,
       std::nullopt,
       kNogroup,
       {kOthers, kSysops},
       WatchAccess::Full},
      {"in the read-only group",
       kSysops,
       kOnlookers,
       kNogroup,
       {kOnlookers},
       WatchAccess::ReadOnly},
      {"in both groups",
       kSysops,
       kOnlookers,
       kNogroup,
       {kSysops, kOnlookers},
       WatchAccess::ReadOnly},
      {"only a read-only group named",
       std::nullopt,
       kOnlookers,
       kOnlookers,
       {},
       WatchAccess::ReadOnly},
      {"in neither group", kSysops, kOnlookers, kNogroup, {kOthers}, WatchAccess::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordedNotes notes;
    WatchPublisher::Options options = In(dir.Path(), 1);
    options.group = c.group;
    options.read_only_group = c.read_only_group;
    const std::unique_ptr<WatchPublisher> door = WatchPublisher::Publish(options, notes);
    ASSERT_TRUE(door) << (notes.notes.empty() ? "" : notes.notes[0]);
    // The modes can be opened only after Publish, which creates `.watch` and the socket; Distrust
    // would reject a `.watch` of 0755.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.File(".watch").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.File(".watch/node-1").c_str(), 0666), 0);
    ASSERT_EQ(ConnectAs(dir.File(".watch/node-1"), c.gid, c.groups), "connected");
    std::unique_ptr<WatchLink> link;
    WatchAccess access = WatchAccess::Full;
    ASSERT_TRUE(door->AcceptOne(link, access));
    EXPECT_EQ(access, c.access);
    // The link and the access must agree: no link exactly when the access is None. The note below
    // follows the same split, one for a refusal and none for a peer let in.
    EXPECT_EQ(link != nullptr, c.access != WatchAccess::None);
    EXPECT_EQ(notes.notes.size(), c.access == WatchAccess::None ? 1u : 0u);
  }
}

// Node numbers start at 1, a sign or trailing letters spoil a name, and 99999999999 does not fit a
// 32-bit int. The last two columns of an invalid name are not compared.
TEST(WatchSocketNameTest, NodeAndPidNamesOnly) {
  EXPECT_EQ(NodeSocketName(12), "node-12");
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
