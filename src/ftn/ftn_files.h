#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// File work shared by sending and tossing. Every failure throws DoorError naming the file.

// An open descriptor that closes itself.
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

 private:
  int fd_ = -1;
};

// Waits for an exclusive lock on the whole open file (fcntl, held until it is closed).
void LockFile(int fd, const std::string& name);

// The whole file; nothing when it does not exist. A file longer than `limit` is an error.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit);

void WriteAll(int fd, std::string_view bytes, const std::string& name);
void PWriteAll(int fd, std::string_view bytes, int64_t offset, const std::string& name);

// Writes `bytes` to a new file beside `path`, syncs it, and renames it to `path`, so a reader
// sees the old file or the new one whole: one synced write.
void ReplaceFileDurably(const std::string& path, std::string_view bytes);

// Syncs a directory, so the names made or removed in it are on the disk.
void SyncDirectory(const std::string& directory);

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Moves a file into `directory` (made when absent) under its own name, or with ".1", ".2"
// ... when that is taken, copying when the directory is on another file system. Returns the
// new path.
std::string MoveFileInto(const std::string& path, const std::string& directory);

}  // namespace scribble
