/*
 * Lists an inbound directory and moves or removes the files in it. A listing gives packets and
 * bundles by age, and a listed name can then be opened without following a link. IdentityOf takes
 * a file's device and inode from its open descriptor; moving aside and removing compare these with
 * what the name gives now, so a file that has since taken the name stays where it is. A move is a
 * rename where the file system allows it, else a synced copy followed by removal of the original.
 */
#include "ftn/ftn_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "ftn/bundle.h"
#include "platform/door_error.h"
#include "platform/dos_names.h"
#include "records/record_file.h"

namespace scribble {
namespace {

constexpr size_t kCopyChunk = 65536;

// A bare ".pkt" does not count: something must come before the extension.
bool EndsWithPkt(std::string_view name) {
  return name.size() > 4 && SameNameIgnoringCase(name.substr(name.size() - 4), ".pkt");
}

// Renames without ever replacing a file there; false (errno EEXIST) when the target is taken.
bool RenameIfFree(int from_directory_fd, const std::string& name, const std::string& target) {
  if (renameat2(from_directory_fd, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Other errors go back with errno untouched, since MoveAside picks its next step by it: another
  // name on EEXIST, a copy on EXDEV.
  if (errno != EINVAL)
    return false;
  // A file system without RENAME_NOREPLACE: the check and the rename are not one step, but
  // the toss that moves files here holds the inbound's lock.
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(from_directory_fd, name.c_str(), AT_FDCWD, target.c_str()) == 0;
}

// Copies the open file into a new file at `target` (false, errno EEXIST, when one is there).
bool CopyInto(int fd, const std::string& shown, const std::string& target, size_t max_copy) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    throw DoorError::FromErrno("read", shown, errno);
  // Checked before the target is created, so a refusal leaves no partial file; exactly `max_copy`
  // bytes still pass.
  if (static_cast<uint64_t>(info.st_size) > max_copy)
    throw DoorError("move", shown, "too large to copy to another file system");
  FileHandle copy(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.IsOpen()) {
    if (errno == EEXIST)
      return false;
    throw DoorError::FromErrno("write", target, errno);
  }
  std::string chunk(kCopyChunk, '\0');
  for (int64_t offset = 0;;) {
    const size_t got = PReadUpTo(fd, chunk.data(), chunk.size(), offset, shown);
    if (got == 0)
      break;
    WriteAll(copy.Fd(), std::string_view(chunk).substr(0, got), target);
    offset += static_cast<int64_t>(got);
  }
  // MoveAside deletes the original after this returns, so the copied data has to reach the disk
  // first.
  if (fdatasync(copy.Fd()) != 0)
    throw DoorError::FromErrno("write", target, errno);
  return true;
}

}  // namespace

FileIdentity IdentityOf(int fd, const std::string& name) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    throw DoorError::FromErrno("read", name, errno);
  return {info.st_dev, info.st_ino};
}

std::vector<InboundEntry> ListInbound(int directory_fd, const std::string& shown_path) {
  // closedir closes the descriptor that fdopendir took over, so a duplicate is used and the
  // caller's stays open.
  const int listing_fd = fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
  if (!dir) {
    // Kept before close, which may change errno.
    const int error = errno;
    if (listing_fd >= 0)
      close(listing_fd);
    throw DoorError::FromErrno("read", shown_path, error);
  }
  // A duplicate shares its read position with the caller's descriptor; without this, a second
  // listing would start where the first ended.
  rewinddir(dir);
  std::vector<InboundEntry> entries;
  while (const dirent* found = readdir(dir)) {
    InboundEntry entry;
    entry.name = found->d_name;
    if (EndsWithPkt(entry.name))
      entry.kind = InboundEntry::Kind::Packet;
    else if (IsBundleName(entry.name))
      entry.kind = InboundEntry::Kind::Bundle;
    else
      continue;
    struct stat info {};
    // The link itself is examined, not its target, so a symbolic link named like a packet is
    // listed as NotAFile.
    if (fstatat(directory_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone in between
    if (!S_ISREG(info.st_mode))
      entry.kind = InboundEntry::Kind::NotAFile;
    entry.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    entry.size = info.st_size;
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  // Oldest first, with the name deciding between equal times, so the order does not depend on the
  // directory's own.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.modified_ns, a.name) < std::tie(b.modified_ns, b.name);
  });
  return entries;
}

// O_NONBLOCK keeps a FIFO with no writer from hanging the open. Failure is not thrown: the caller
// must check IsOpen.
FileHandle OpenWithoutLinks(int directory_fd, const std::string& name) {
  return FileHandle(openat(directory_fd, name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

FileHandle OpenOwnDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw DoorError::FromErrno("make", path, errno);
  // An existing name was accepted above; these flags make the open fail when it is a plain file or
  // a symbolic link.
  FileHandle directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.IsOpen())
    throw DoorError::FromErrno("open", path, errno);
  return directory;
}

// Returns the path the file ended up at. With "a.pkt" and "a.pkt.1" taken in `directory`, base
// "a.pkt" gives "a.pkt.2".
std::string MoveAside(int from_directory_fd, const std::string& name, int fd,
                      const std::string& directory, const std::string& base, size_t max_copy) {
  OpenOwnDirectory(directory);
  const FileIdentity opened = IdentityOf(fd, name);
  struct stat named {};
  if (fstatat(from_directory_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      FileIdentity{named.st_dev, named.st_ino} != opened)
    throw DoorError("move", name, "the name no longer gives the file that was read");
  const auto numbered = [&](int n) {
    return directory + "/" + base + (n == 0 ? "" : "." + std::to_string(n));
  };
  std::string target = numbered(0);
  bool renamed = false;
  for (int n = 1;; ++n) {
    if (RenameIfFree(from_directory_fd, name, target)) {
      renamed = true;
      break;
    }
    // Another file system: no number would help, so the loop ends and the copy below starts again
    // from the plain name.
    if (errno == EXDEV)
      break;
    if (errno != EEXIST)
      throw DoorError::FromErrno("move", name, errno);
    target = numbered(n);
  }
  if (renamed) {
    // A packet may hold what only the sysop should read, and the rename kept its mode; a
    // file of another user's keeps it.
    fchmod(fd, 0600);
  } else {
    target = numbered(0);
    for (int n = 1; !CopyInto(fd, name, target, max_copy); ++n)
      target = numbered(n);
  }
  SyncDirectory(directory);
  // Comes after the directory sync, so an interruption leaves the file in both places rather than
  // in neither. A name already gone is fine.
  if (!renamed && unlinkat(from_directory_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    throw DoorError::FromErrno("remove", name, errno);
  return target;
}

// True when the name is gone, by this call or before it; false when it now gives another file or
// cannot be examined. A failed removal throws.
bool RemoveIfSame(int directory_fd, const std::string& name, const FileIdentity& identity,
                  const std::string& shown) {
  struct stat named {};
  if (fstatat(directory_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (FileIdentity{named.st_dev, named.st_ino} != identity)
    return false;
  if (unlinkat(directory_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    throw DoorError::FromErrno("remove", shown, errno);
  return true;
}

}  // namespace scribble
