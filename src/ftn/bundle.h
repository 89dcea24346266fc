#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scribble {

// Whether a name is a mail bundle's (ARCmail naming): an extension of a day of the week and a
// digit or letter, "0badf00d.su0", ".MO1", ".fra".
bool IsBundleName(std::string_view name);

// The most a bundle's packets may unpack to together, and the most packets it may hold.
inline constexpr size_t kMaxBundleBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxBundleMembers = 1000;

struct UnpackedPacket {
  std::string member;  // the name the bundle gives it: only ever shown, never a path
  std::string file;    // its name in the work directory
};

struct BundleContents {
  std::vector<UnpackedPacket> packets;
  // Members left out (not packets, not plain files), each "NAME: why".
  std::vector<std::string> left_out;
  // Why the bundle as a whole is refused (not a ZIP archive, damaged, too large unpacked);
  // empty when it was read. A refused bundle leaves nothing in the work directory.
  std::string refusal;
};

// Unpacks the packets (*.pkt members) of the ZIP bundle open at `fd` into the work directory
// open at `work_fd`, each as a file of this toss's own naming (`prefix` and a number): no
// name the bundle gives is ever used as a path, and no link or directory in it is made. Each
// packet has the cap `max_packet_bytes`.
BundleContents UnpackBundle(int fd, int work_fd, const std::string& prefix,
                            size_t max_packet_bytes);

}  // namespace scribble
