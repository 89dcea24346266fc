/*
 * Publishes a door as a listening Unix socket in its `.watch` directory, and finds, connects to
 * and clears out such sockets. Publishing runs in a fixed order: make or open the directory, set
 * its group and mode if it is ours, check its owner and mode, remove stale sockets, then bind
 * under a temporary name and link that to the final one. Entries are reached relative to the
 * directory's open descriptor where the system call allows it, so the checks and the later work
 * concern the same directory. Each accepted connection is then judged by the user and groups the
 * kernel reports for its peer. Failures travel in errno, which is why it is saved around clean-up
 * calls.
 */
#include "watch/watch_sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "link/crash_restore.h"

namespace scribble {
namespace {

constexpr std::string_view kNodePrefix = "node-";
constexpr std::string_view kPidPrefix = "pid-";
// A door binds its socket under this name first and links it to its own name only once it
// listens, so that a socket under a door's name that does not answer is always stale.
constexpr std::string_view kTemporaryPrefix = ".bind-";
constexpr int kListenBacklog = 16;
// Enough for the groups of any ordinary user.
constexpr int kMaxPeerGroups = 256;

std::string Reason(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Reads a decimal number from 1 to the largest int. The digit check comes first because from_chars
// would take a minus sign; "0", "-5", "12x", the empty string and a number too large for int all
// give nothing.
std::optional<int> PositiveNumber(std::string_view text) {
  int value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || value <= 0)
    return std::nullopt;
  return value;
}

// Empty when the lookup fails or the user has no entry; UserText then shows the uid alone.
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return {};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string UserText(uid_t uid) {
  const std::string name = UserName(uid);
  return "user " + (name.empty() ? std::string() : name + " ") + "(uid " + std::to_string(uid) +
         ")";
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Whether the peer on `fd` is in `group`, as its own group or one of its others.
bool PeerInGroup(int fd, const ucred& peer, gid_t group) {
  if (peer.gid == group)
    return true;
  // The kernel writes the peer's other groups here and sets `size` to the bytes used: three groups
  // of 4 bytes give 12, so `count` is 3.
  gid_t groups[kMaxPeerGroups];
  socklen_t size = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &size) != 0)
    return false;
  const size_t count = size / sizeof(gid_t);
  return std::find(groups, groups + count, group) != groups + count;
}

}  // namespace

std::string NodeSocketName(int node) {
  return std::string(kNodePrefix) + std::to_string(node);
}

std::string PidSocketName(int pid) {
  return std::string(kPidPrefix) + std::to_string(pid);
}

// The reverse of the two functions above: "node-3" gives {true, 3} and "pid-812" gives {false,
// 812}. "node-0" and "node-x" give nothing, as does a temporary ".bind-812", so directory listings
// pass over it.
std::optional<WatchSocketName> ParseWatchSocketName(std::string_view name) {
  for (const bool by_node : {true, false}) {
    const std::string_view prefix = by_node ? kNodePrefix : kPidPrefix;
    if (!name.starts_with(prefix))
      continue;
    const std::optional<int> number = PositiveNumber(name.substr(prefix.size()));
    if (!number)
      return std::nullopt;
    return WatchSocketName{by_node, *number};
  }
  return std::nullopt;
}

std::optional<gid_t> FindGroup(std::string_view name) {
  const std::string text(name);
  group entry{};
  group* found = nullptr;
  char buffer[16384];
  // The name is tried first, so a group whose name is made of digits wins over the group with that
  // number.
  if (getgrnam_r(text.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->gr_gid;
  if (const std::optional<int> number = PositiveNumber(name)) {
    if (getgrgid_r(static_cast<gid_t>(*number), &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr)
      return found->gr_gid;
  }
  // PositiveNumber turns zero down, so group 0 has to be let through by itself.
  if (name == "0")
    return 0;
  return std::nullopt;
}

std::unique_ptr<WatchSocketDirectory> WatchSocketDirectory::Open(const std::string& door_directory,
                                                                 WatchDirectoryError* error) {
  const std::string path = door_directory + "/" + std::string(kWatchDirectoryName);
  // errno is read before anything else, since building the strings may change it, and is set again
  // at the end so that the caller finds the original error there.
  auto fail = [error](const std::string& failed, bool door_directory_failed) {
    const int code = errno;
    if (error != nullptr)
      *error = WatchDirectoryError{Reason(failed, code), code, door_directory_failed};
    errno = code;
    return std::unique_ptr<WatchSocketDirectory>();
  };
  // A path only: entering the door's directory needs no right to read it.
  const int door_fd = open(door_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (door_fd < 0)
    return fail(door_directory, true);
  struct stat door_info {};
  if (fstat(door_fd, &door_info) != 0) {
    // close may overwrite errno, and `fail` reads it.
    const int code = errno;
    close(door_fd);
    errno = code;
    return fail(door_directory, true);
  }
  const std::string name(kWatchDirectoryName);
  // Opened relative to `door_fd`, so that the owner recorded above is that of the very directory
  // holding this `.watch`, even if the path is renamed meanwhile.
  const int fd = openat(door_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int code = errno;
  close(door_fd);
  errno = code;
  if (fd < 0)
    return fail(path, false);
  return std::unique_ptr<WatchSocketDirectory>(
      new WatchSocketDirectory(fd, path, door_info.st_uid));
}

WatchSocketDirectory::~WatchSocketDirectory() {
  close(fd_);
}

// Judges the open descriptor rather than the path, so the answer holds for the directory that is
// used afterwards.
std::optional<std::string> WatchSocketDirectory::Distrust(uid_t user) const {
  struct stat info {};
  if (fstat(fd_, &info) != 0)
    return Reason(path_, errno);
  if (info.st_uid != user && info.st_uid != 0 && info.st_uid != door_directory_owner_) {
    return path_ + " belongs to " + UserText(info.st_uid) +
           ", who is neither this user, root nor the owner of the door's directory";
  }
  // Bits above the permissions are masked off, so 02750 counts as 0750. The match is exact: 0755
  // and 0710 are both turned down.
  const mode_t mode = info.st_mode & 0777;
  if (mode != 0700 && mode != 0750) {
    return path_ + " has mode " + ModeText(mode) +
           ", where only its owner may write: a door makes it 0700, or 0750 for --watch-group";
  }
  return std::nullopt;
}

std::vector<std::string> WatchSocketDirectory::SocketNames() const {
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so the reading uses a copy and `fd_` stays
  // open.
  const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    // A failed fdopendir leaves the copy ours to close.
    close(copy);
    return names;
  }
  // The copy shares the directory's offset with every earlier reading.
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    if (ParseWatchSocketName(entry->d_name))
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir has no set order. This one is by text, so "node-10" comes before "node-2".
  std::sort(names.begin(), names.end());
  return names;
}

bool WatchSocketDirectory::Address(std::string_view name, sockaddr_un& address) const {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::string path = path_ + "/" + std::string(name);
  // A long door directory: the directory held open stands in for its path.
  if (path.size() >= sizeof address.sun_path)
    path = "/proc/self/fd/" + std::to_string(fd_) + "/" + std::string(name);
  // A path as long as the array is refused too, leaving room for the ending zero: with 108 bytes,
  // 107 characters fit. The zero itself comes from clearing `address` above.
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int WatchSocketDirectory::Connect(std::string_view name) const {
  sockaddr_un address;
  if (!Address(name, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Looks at the file, tries to connect, then looks again before unlinking. A refused connection is
// the one sign taken to mean stale; every other error leaves the socket in place.
bool WatchSocketDirectory::RemoveIfStale(std::string_view name) const {
  const std::string text(name);
  struct stat before {};
  if (fstatat(fd_, text.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISSOCK(before.st_mode))
    return false;
  // The probe is a real connection, so a door that is listening sees a peer that comes and goes at
  // once.
  const int fd = Connect(name);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  // EAGAIN: a door that takes no connections now (in a shell, stopped) is alive all the same.
  if (errno != ECONNREFUSED)
    return false;
  // Only the socket that did not answer: a door may have taken the name since.
  struct stat after {};
  if (fstatat(fd_, text.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!SameFile(before, after))
    return false;
  // ENOENT here means another process removed it first, which is as good as our own removal.
  return unlinkat(fd_, text.c_str(), 0) == 0 || errno == ENOENT;
}

void WatchSocketDirectory::RemoveStaleSockets() const {
  for (const std::string& name : SocketNames())
    RemoveIfStale(name);
  const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return;
  }
  rewinddir(dir);
  // Names are gathered first and unlinked after the reading, so the directory does not change
  // under readdir.
  std::vector<std::string> gone;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTemporaryPrefix))
      continue;
    const std::optional<int> pid = PositiveNumber(name.substr(kTemporaryPrefix.size()));
    // Signal 0 only tests whether the process exists. EPERM means it runs as another user, so its
    // name is kept; ESRCH means it has gone.
    if (pid && kill(*pid, 0) != 0 && errno == ESRCH)
      gone.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : gone)
    unlinkat(fd_, name.c_str(), 0);
}

std::unique_ptr<WatchPublisher> WatchPublisher::Publish(const Options& options, SysopNotes& notes) {
  const std::string path = options.door_directory + "/" + std::string(kWatchDirectoryName);
  // The group that may enter .watch: the watchers', else the read-only watchers'.
  std::optional<gid_t> group = options.group ? options.group : options.read_only_group;
  // EEXIST is the usual case after the first run. The mode given here is cut by the umask and does
  // nothing to an existing directory, so fchmod sets it below.
  if (mkdir(path.c_str(), group ? 0750 : 0700) != 0 && errno != EEXIST) {
    notes.Note("not watchable: cannot make " + Reason(path, errno));
    return nullptr;
  }
  WatchDirectoryError error;
  std::unique_ptr<WatchSocketDirectory> directory =
      WatchSocketDirectory::Open(options.door_directory, &error);
  if (!directory) {
    notes.Note("not watchable: " + error.reason);
    return nullptr;
  }
  struct stat info {};
  // Group and mode are changed only when the directory is ours; another owner's is left as it
  // stands for Distrust to judge.
  if (fstat(directory->Descriptor(), &info) == 0 && info.st_uid == geteuid()) {
    if (group && fchown(directory->Descriptor(), static_cast<uid_t>(-1), *group) != 0) {
      const std::string option = options.group ? "--watch-group" : "--watch-read-only-group";
      notes.Note(option + ": cannot give " + path + " to group " + std::to_string(*group) + ": " +
                 std::strerror(errno) + "; only this user and root may watch");
      // Without the group the directory becomes 0700 and the socket 0600, so publishing goes on
      // for this user and root.
      group.reset();
    }
    if (fchmod(directory->Descriptor(), group ? 0750 : 0700) != 0) {
      notes.Note("not watchable: cannot set the mode of " + Reason(path, errno));
      return nullptr;
    }
  }
  // Anyone else's directory, or one that others may write in, could let anyone watch.
  if (const std::optional<std::string> distrust = directory->Distrust(geteuid())) {
    notes.Note("not watchable: " + *distrust);
    return nullptr;
  }
  // Nothing is deleted until the directory has passed the check above.
  directory->RemoveStaleSockets();
  std::unique_ptr<WatchPublisher> publisher(
      new WatchPublisher(std::move(directory), notes, options.group, options.read_only_group));
  // When Start fails, the publisher's destructor closes whatever listening socket it had opened.
  if (!publisher->Start(options.node, group))
    return nullptr;
  return publisher;
}

// Binds and listens under the temporary name, then links the socket to the first final name it can
// get. On success `name_` is set, which tells the destructor there is a name to remove.
bool WatchPublisher::Start(int node, std::optional<gid_t> socket_group) {
  const int dir = directory_->Descriptor();
  const std::string temporary = std::string(kTemporaryPrefix) + std::to_string(getpid());
  // A leftover from an earlier process with the same pid would make bind fail.
  unlinkat(dir, temporary.c_str(), 0);
  sockaddr_un address;
  if (!directory_->Address(temporary, address)) {
    notes_.Note("not watchable: the socket's path is too long");
    return false;
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    notes_.Note(Reason("not watchable: socket", errno));
    return false;
  }
  // Mode and group are set before listen, since bind makes the file by the umask and connections
  // are refused until listen succeeds.
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      fchmodat(dir, temporary.c_str(), socket_group ? 0660 : 0600, 0) != 0 ||
      (socket_group &&
       fchownat(dir, temporary.c_str(), static_cast<uid_t>(-1), *socket_group, 0) != 0) ||
      listen(listen_fd_, kListenBacklog) != 0) {
    notes_.Note(Reason("not watchable: " + directory_->Path() + "/" + temporary, errno));
    unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  // The node's name when it is free, or holds a stale socket; else the pid's, which no
  // running door shares.
  std::vector<std::string> names;
  if (node > 0)
    names.push_back(NodeSocketName(node));
  names.push_back(PidSocketName(getpid()));
  for (const std::string& name : names) {
    // linkat does not replace an existing name, so two doors cannot both take it. If "node-3" is
    // held by a stale socket, the first attempt removes it and the second links; if a live door
    // holds it, the loop ends and the pid's name is tried.
    for (int attempt = 0; attempt < 2 && name_.empty(); ++attempt) {
      if (linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0)
        name_ = name;
      else if (errno != EEXIST || !directory_->RemoveIfStale(name))
        break;
    }
    if (!name_.empty())
      break;
  }
  // Saved before unlinkat can change errno.
  const int link_error = errno;
  // The temporary name goes in either case. After a successful link the socket lives on under its
  // other name, and connections there reach the same listener.
  unlinkat(dir, temporary.c_str(), 0);
  if (name_.empty()) {
    notes_.Note(
        Reason("not watchable: cannot name the socket in " + directory_->Path(), link_error));
    return false;
  }
  struct stat info {};
  // Kept so that the destructor can tell this socket from a later one of the same name.
  if (fstatat(dir, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  crash_ticket_ = CrashRestore::RememberFile(directory_->Path() + "/" + name_);
  return true;
}

WatchPublisher::~WatchPublisher() {
  CrashRestore::ForgetFile(crash_ticket_);
  if (!name_.empty()) {
    // Only our own: a sysop may have removed it and another door taken the name.
    struct stat info {};
    if (fstatat(directory_->Descriptor(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == device_ && info.st_ino == inode_)
      unlinkat(directory_->Descriptor(), name_.c_str(), 0);
  }
  if (listen_fd_ >= 0)
    close(listen_fd_);
}

bool WatchPublisher::AcceptOne(std::unique_ptr<WatchLink>& link, WatchAccess& access) {
  link.reset();
  access = WatchAccess::None;
  int fd;
  do {
    fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A connection that broke off before it was accepted still counts as one taken, with `link`
  // empty, since others may be waiting behind it. EAGAIN, an empty queue, gives false.
  if (fd < 0)
    return errno == ECONNABORTED || errno == EPROTO;
  std::string who;
  access = PeerAccess(fd, who);
  if (access == WatchAccess::None) {
    close(fd);
    notes_.Note("refused a watcher: " + who + " may not watch this door");
    return true;
  }
  link = std::make_unique<SocketWatchLink>(fd);
  return true;
}

// The first rule that fits decides: own user or root, read-only group, full group, else nothing. A
// peer in both groups therefore gets ReadOnly, while root keeps Full even as a member of the
// read-only group. `who` is filled in for the refusal note and stays untouched for the own user
// and root.
WatchAccess WatchPublisher::PeerAccess(int fd, std::string& who) const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    who = "a peer whose user cannot be told";
    return WatchAccess::None;
  }
  if (peer.uid == geteuid() || peer.uid == 0)
    return WatchAccess::Full;
  who = UserText(peer.uid);
  // The read-only group limits its members, whatever other group they are in.
  if (read_only_group_ && PeerInGroup(fd, peer, *read_only_group_))
    return WatchAccess::ReadOnly;
  if (group_ && PeerInGroup(fd, peer, *group_))
    return WatchAccess::Full;
  return WatchAccess::None;
}

}  // namespace scribble
