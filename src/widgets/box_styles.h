#pragma once

#include <array>
#include <cstdint>

namespace scribble {

// The six CP437 line characters of a box frame, in the order the frame is drawn from.
struct BoxCharacters {
  uint8_t top_left;
  uint8_t horizontal;
  uint8_t top_right;
  uint8_t bottom_right;
  uint8_t bottom_left;
  uint8_t vertical;
};

// Box styles by number. Style 1 and every number not listed draw single lines all round.
inline constexpr std::array<BoxCharacters, 5> kBoxStyles = {{
    {0xDA, 0xC4, 0xBF, 0xD9, 0xC0, 0xB3},  // 0: not a style; as 1
    {0xDA, 0xC4, 0xBF, 0xD9, 0xC0, 0xB3},  // 1: single on all sides
    {0xD5, 0xCD, 0xB8, 0xBE, 0xD4, 0xB3},  // 2: double horizontal, single vertical
    {0xD6, 0xC4, 0xB7, 0xBD, 0xD3, 0xBA},  // 3: single horizontal, double vertical
    {0xC9, 0xCD, 0xBB, 0xBC, 0xC8, 0xBA},  // 4: double on all sides
}};

constexpr const BoxCharacters& BoxStyleCharacters(int box_style) {
  return box_style >= 1 && box_style < static_cast<int>(kBoxStyles.size()) ? kBoxStyles[box_style]
                                                                           : kBoxStyles[1];
}

// The shadow's full block, drawn dark grey on black.
inline constexpr uint8_t kShadowCharacter = 0xDB;
inline constexpr int kShadowForeground = 8;
inline constexpr int kShadowBackground = 0;

}  // namespace scribble
