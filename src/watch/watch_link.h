#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace scribble {

// One connection between a door and a watcher, never blocking.
class WatchLink {
 public:
  virtual ~WatchLink() = default;

  // Bytes taken, 0 when the connection takes none now, -1 when it is gone.
  virtual ssize_t Write(std::string_view bytes) = 0;
  // Bytes read into `buffer`, 0 when none are waiting, -1 when the connection is gone (the
  // peer closed it, or it failed).
  virtual ssize_t Read(char* buffer, size_t size) = 0;
  // The descriptor to wait on, or -1.
  virtual int Descriptor() const = 0;
};

// A connected Unix stream socket, closed with the link.
class SocketWatchLink final : public WatchLink {
 public:
  explicit SocketWatchLink(int fd) : fd_(fd) {}
  ~SocketWatchLink() override;
  SocketWatchLink(const SocketWatchLink&) = delete;
  SocketWatchLink& operator=(const SocketWatchLink&) = delete;

  ssize_t Write(std::string_view bytes) override;
  ssize_t Read(char* buffer, size_t size) override;
  int Descriptor() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace scribble
