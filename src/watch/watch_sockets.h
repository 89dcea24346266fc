#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysop_notes.h"
#include "watch/watch_link.h"

namespace scribble {

// The doors' sockets live in this directory under the door's directory, one a running door.
inline constexpr std::string_view kWatchDirectoryName = ".watch";

// "node-N" for a door whose drop file named node N, else "pid-P" by its process id.
std::string NodeSocketName(int node);
std::string PidSocketName(int pid);
struct WatchSocketName {
  bool by_node = false;
  int number = 0;
};
std::optional<WatchSocketName> ParseWatchSocketName(std::string_view name);

// Why a `.watch` directory could not be opened.
struct WatchDirectoryError {
  std::string reason;  // the path that failed, and the system's reason
  int error = 0;       // its errno
  // The door's directory itself failed, not its `.watch`.
  bool door_directory = false;
};

// The `.watch` directory of a door's directory, held open, so that a socket in it is reached by
// a short path however long the directory's own path is (a socket's path has 108 bytes).
class WatchSocketDirectory {
 public:
  // Null, with what failed, when either directory cannot be opened. A `.watch` that is a
  // symbolic link is not followed.
  static std::unique_ptr<WatchSocketDirectory> Open(const std::string& door_directory,
                                                    WatchDirectoryError* error = nullptr);
  ~WatchSocketDirectory();
  WatchSocketDirectory(const WatchSocketDirectory&) = delete;
  WatchSocketDirectory& operator=(const WatchSocketDirectory&) = delete;

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Why `user` may not trust this `.watch`, or nothing when it may: both sides hold it to the
  // rule the door makes it by. It belongs to `user`, root or the owner of the door's
  // directory, and nobody but its owner may write in it (mode 0700, or 0750 for the members
  // of a --watch-group).
  std::optional<std::string> Distrust(uid_t user) const;
  // The names of the doors' sockets in it, as ParseWatchSocketName reads them.
  std::vector<std::string> SocketNames() const;
  // False when not even the short path fits.
  bool Address(std::string_view name, sockaddr_un& address) const;
  // A connected stream socket (non-blocking, close-on-exec), or -1 with errno set. Never
  // waits: a door that takes no connections now, its queue of them full, gives EAGAIN.
  int Connect(std::string_view name) const;
  // Removes the socket `name` when nothing listens on it (its door was killed); true when it
  // is gone. A door that is busy is alive. Anything but a socket is left alone.
  bool RemoveIfStale(std::string_view name) const;
  // Stale sockets of every name, and the temporary names of doors that have gone.
  void RemoveStaleSockets() const;

 private:
  WatchSocketDirectory(int fd, std::string path, uid_t door_directory_owner)
      : fd_(fd), path_(std::move(path)), door_directory_owner_(door_directory_owner) {}

  int fd_;
  std::string path_;
  uid_t door_directory_owner_;
};

// What a peer of the door's socket may do.
enum class WatchAccess { None, ReadOnly, Full };

// A door's published socket: listening under the door's node name (or its pid's), the door's
// own user and root let in, and the members of one group when asked, and of another to watch
// read-only. Removed when the publisher goes, and by the crash handler when the door dies of
// a fatal signal.
class WatchPublisher {
 public:
  struct Options {
    std::string door_directory = ".";
    int node = 0;  // 0: none, the pid names the socket
    std::optional<gid_t> group;
    // Its members watch read-only, also when they are in `group`. Without a `group`, `.watch`
    // is given to this one, so that its members can reach the socket.
    std::optional<gid_t> read_only_group;
  };

  // Null when nothing could be published; `notes` is told why.
  static std::unique_ptr<WatchPublisher> Publish(const Options& options, SysopNotes& notes);
  ~WatchPublisher();
  WatchPublisher(const WatchPublisher&) = delete;
  WatchPublisher& operator=(const WatchPublisher&) = delete;

  int ListenDescriptor() const { return listen_fd_; }
  const std::string& SocketName() const { return name_; }
  // Takes one connection that is waiting. False when none is; true otherwise, with `link` set
  // for a peer that may watch, with what it may do in `access`, and left empty for one
  // refused (closed at once, sent nothing, and noted).
  bool AcceptOne(std::unique_ptr<WatchLink>& link, WatchAccess& access);

 private:
  WatchPublisher(std::unique_ptr<WatchSocketDirectory> directory, SysopNotes& notes,
                 std::optional<gid_t> group, std::optional<gid_t> read_only_group)
      : directory_(std::move(directory)),
        notes_(notes),
        group_(group),
        read_only_group_(read_only_group) {}
  bool Start(int node, std::optional<gid_t> socket_group);
  WatchAccess PeerAccess(int fd, std::string& who) const;

  std::unique_ptr<WatchSocketDirectory> directory_;
  SysopNotes& notes_;
  const std::optional<gid_t> group_;
  const std::optional<gid_t> read_only_group_;
  int listen_fd_ = -1;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int crash_ticket_ = -1;
};

// A group by name or number; nothing when there is no such group.
std::optional<gid_t> FindGroup(std::string_view name);

}  // namespace scribble
