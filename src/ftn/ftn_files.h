#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace scribble {

// File work of sending and tossing beyond the common kit. Every failure throws DoorError
// naming the file.

// The same file as when it was listed or opened: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(int fd, const std::string& name);

// One name of the inbound, as its directory entry is: a link is never followed.
struct InboundEntry {
  enum class Kind { Packet, Bundle, NotAFile };
  std::string name;
  Kind kind = Kind::Packet;
  int64_t modified_ns = 0;
  int64_t size = 0;
};

// The packets (*.pkt) and bundles (IsBundleName) of an open directory, oldest first, as they
// arrived; a name of theirs that is a link, a directory or a device is listed as NotAFile.
// Other names are left out.
std::vector<InboundEntry> ListInbound(int directory_fd, const std::string& shown_path);

// Opens `name` in the directory for reading without following a link and without waiting on
// a FIFO; not open (errno set: ELOOP for a link) when it cannot be.
FileHandle OpenWithoutLinks(int directory_fd, const std::string& name);

// Opens (or makes, mode 0700) a directory of the door's own, refusing a link in its place.
FileHandle OpenOwnDirectory(const std::string& path);

// Moves the file open at `fd`, named `name` in `from_directory_fd`, into `directory` (made
// when absent) as `base`, or with ".1", ".2" ... when that is taken, and leaves it mode 0600:
// renamed where both lie on one file system, otherwise copied from the descriptor (up to
// `max_copy` bytes) and the name removed. The name must still give the open file. Returns
// the new path.
std::string MoveAside(int from_directory_fd, const std::string& name, int fd,
                      const std::string& directory, const std::string& base, size_t max_copy);

// Removes `name` from the directory when it still gives the file `identity` names; true when
// it did (or the name was gone already).
bool RemoveIfSame(int directory_fd, const std::string& name, const FileIdentity& identity,
                  const std::string& shown);

}  // namespace scribble
