#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scribble {

// Numbers in the door's own side files (dates, marks, the shared wall's queue) are stored
// little-endian, `width` bytes (at most 8) at `offset`; the caller has checked the room.

inline uint64_t ReadLittleEndian(std::string_view bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return value;
}

inline void PutLittleEndian(std::string& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace scribble
