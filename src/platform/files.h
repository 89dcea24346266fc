#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace scribble {

// The file work every part of both programs does: an open descriptor that closes itself,
// whole-file reads with a cap (files are outside input), complete writes, and the durable
// replacement of a file. The throwing forms raise DoorError naming the file.

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Gives up the descriptor, open, to the caller.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The first bytes of an open file (up to `limit`), mapped for reading rather than copied: a
// large file read once costs no buffer of its own. What others write to the file meanwhile
// may show. Empty for an empty file.
class FileMapping {
 public:
  FileMapping() = default;
  // Throws DoorError naming `name` when the file cannot be mapped. `whole` maps every page
  // at once, for a caller about to read them all (cheaper than a fault each few pages).
  FileMapping(int fd, const std::string& name, size_t limit, bool whole = false);
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The first `limit` bytes of a regular file, and whether it holds more.
struct FilePrefix {
  std::string bytes;
  bool truncated = false;
};

// Reads the regular file at `path` up to `limit` bytes; nothing when it does not exist. The
// open does not wait (should the name be a FIFO or a device, the answer is that it is no
// regular file). Throws DoorError for anything else that fails.
std::optional<FilePrefix> ReadFileUpTo(const std::string& path, size_t limit);

// The bytes of an open file from its start, up to `limit` (pread: the file offset stays).
FilePrefix ReadOpenFileUpTo(int fd, const std::string& name, size_t limit);
// The same, where a file longer than `limit` is an error (DoorError).
std::string ReadWholeOpenFile(int fd, const std::string& name, size_t limit);

// The whole regular file; nothing when it does not exist. A file longer than `limit` is an
// error (DoorError), as is one that is no regular file.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit);

// Writes all of `bytes`; false with errno set on failure (ENOSPC for a write that took
// nothing).
bool WriteAllBytes(int fd, std::string_view bytes);
// Writes `pieces` one after another, as WriteAllBytes does, in few system calls (gathered
// writes of up to 1 MiB each): the pieces may lie in a file's mapping, so the kernel copies
// them from the page cache with no buffer of ours.
bool WriteAllPieces(int fd, std::span<const std::span<const uint8_t>> pieces);
void WriteAll(int fd, std::string_view bytes, const std::string& name);
void PWriteAll(int fd, std::string_view bytes, int64_t offset, const std::string& name);
// Reads up to `length` bytes at `offset`; fewer only where the file ends.
size_t PReadUpTo(int fd, void* buffer, size_t length, int64_t offset, const std::string& name);

// The directory part of a path ("." for a bare name, "/" for a name in the root).
std::string DirectoryOf(const std::string& path);

// Syncs a directory, so that the names made or removed in it are on the disk.
void SyncDirectory(const std::string& directory);

// Writes `bytes` to a new file beside `path`, syncs it, and renames it to `path`, so that a
// reader sees the old file or the new one whole; then syncs the directory.
void ReplaceFileDurably(const std::string& path, std::string_view bytes);

// A file written anew in a temporary file of its own beside it (".NAME.PID-N", so writers at
// the same moment never share one) that takes the file's name in one rename when committed: a
// reader sees the old file or the new one whole, never a part. Not synced, for files made
// again from others at their next change (the walls' web pages: a crash may leave one empty
// until then), and given mode 0644, since such files are there to be read by others. An
// uncommitted temporary file goes with the object. The throwing operations raise DoorError
// naming the file.
class FileReplacement {
 public:
  explicit FileReplacement(std::string path);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  void Write(std::string_view bytes);
  // Renames the new file over the old one.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  FileHandle file_;
};

}  // namespace scribble
