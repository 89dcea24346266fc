#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scribble {

// A FidoNet-style address, zone:net/node[.point].
struct FtnAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;

  bool operator==(const FtnAddress&) const = default;
};

// Reads "zone:net/node[.point][@domain]" (the domain is dropped); nothing for anything else.
// Zones start at 1; a net of 65535 is refused, since a packet header uses it to mark a
// point.
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);

// "21:1/101", or "21:1/101.5" for a point.
std::string AddressText(const FtnAddress& address);

// "1/101", the net and node alone, as SEEN-BY and PATH lines give them.
std::string NetNodeText(const FtnAddress& address);

}  // namespace scribble
