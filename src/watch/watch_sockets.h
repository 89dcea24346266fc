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

// The `.watch` directory of a door's directory, held open, so that a socket in it is reached by
// a short path however long the directory's own path is (a socket's path has 108 bytes).
class WatchSocketDirectory {
 public:
  // Null, with the reason (and errno), when it cannot be opened.
  static std::unique_ptr<WatchSocketDirectory> Open(const std::string& door_directory,
                                                    std::string* reason);
  ~WatchSocketDirectory();
  WatchSocketDirectory(const WatchSocketDirectory&) = delete;
  WatchSocketDirectory& operator=(const WatchSocketDirectory&) = delete;

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The names of the doors' sockets in it, as ParseWatchSocketName reads them.
  std::vector<std::string> SocketNames() const;
  // False when not even the short path fits.
  bool Address(std::string_view name, sockaddr_un& address) const;
  // A connected stream socket (close-on-exec), or -1 with errno set.
  int Connect(std::string_view name) const;
  // Removes the socket `name` when nothing answers on it (its door was killed); true when it
  // is gone. Anything but a socket is left alone.
  bool RemoveIfStale(std::string_view name) const;
  // Stale sockets of every name, and the temporary names of doors that have gone.
  void RemoveStaleSockets() const;

 private:
  WatchSocketDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

// A door's published socket: listening under the door's node name (or its pid's), the door's
// own user and root let in, and the members of one group when asked. Removed when the
// publisher goes, and by the crash handler when the door dies of a fatal signal.
class WatchPublisher {
 public:
  struct Options {
    std::string door_directory = ".";
    int node = 0;  // 0: none, the pid names the socket
    std::optional<gid_t> group;
  };

  // Null when nothing could be published; `notes` is told why.
  static std::unique_ptr<WatchPublisher> Publish(const Options& options, SysopNotes& notes);
  ~WatchPublisher();
  WatchPublisher(const WatchPublisher&) = delete;
  WatchPublisher& operator=(const WatchPublisher&) = delete;

  int ListenDescriptor() const { return listen_fd_; }
  const std::string& SocketName() const { return name_; }
  // Takes one connection that is waiting. False when none is; true otherwise, with `link` set
  // for a peer that may watch and left empty for one refused (closed at once, sent nothing,
  // and noted).
  bool AcceptOne(std::unique_ptr<WatchLink>& link);

 private:
  WatchPublisher(std::unique_ptr<WatchSocketDirectory> directory, SysopNotes& notes,
                 std::optional<gid_t> group)
      : directory_(std::move(directory)), notes_(notes), group_(group) {}
  bool Start(int node);
  bool PeerMayWatch(int fd, std::string& who) const;

  std::unique_ptr<WatchSocketDirectory> directory_;
  SysopNotes& notes_;
  const std::optional<gid_t> group_;
  int listen_fd_ = -1;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int crash_ticket_ = -1;
};

// A group by name or number; nothing when there is no such group.
std::optional<gid_t> FindGroup(std::string_view name);

}  // namespace scribble
