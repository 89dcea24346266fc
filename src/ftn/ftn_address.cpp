/*
 * Reads and writes network addresses as text. ParseFtnAddress cuts off the domain, then lets
 * TakeNumber eat the text from the left, one separator at a time, and each step runs only if the
 * one before it succeeded.
 */
#include "ftn/ftn_address.h"

#include <charconv>

namespace scribble {
namespace {

// Reads a decimal number up to `stop` (or the end); moves `text` past it.
std::optional<uint16_t> TakeNumber(std::string_view& text, char stop) {
  const size_t end = stop == '\0' ? text.size() : text.find(stop);
  if (end == std::string_view::npos || end == 0)
    return std::nullopt;
  unsigned value = 0;
  const auto [rest, error] = std::from_chars(text.data(), text.data() + end, value);
  // from_chars stops at the first character that is not a digit, so "10x" is refused by the `rest`
  // test, and 70000 by the 16-bit limit.
  if (error != std::errc() || rest != text.data() + end || value > 0xFFFF)
    return std::nullopt;
  text.remove_prefix(end == text.size() ? end : end + 1);
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
  if (const size_t at = text.find('@'); at != std::string_view::npos)
    text = text.substr(0, at);
  FtnAddress address;
  const auto zone = TakeNumber(text, ':');
  const auto net = zone ? TakeNumber(text, '/') : std::nullopt;
  const bool has_point = text.find('.') != std::string_view::npos;
  const auto node = net ? TakeNumber(text, has_point ? '.' : '\0') : std::nullopt;
  // Without a dot the point is 0; with one, digits must follow, so "21:1/101." is refused.
  const auto point = node && has_point ? TakeNumber(text, '\0') : std::optional<uint16_t>(0);
  if (!zone || !net || !node || !point || !text.empty() || *zone == 0 || *net == 0xFFFF)
    return std::nullopt;
  address.zone = *zone;
  address.net = *net;
  address.node = *node;
  address.point = *point;
  return address;
}

std::string AddressText(const FtnAddress& address) {
  std::string text = std::to_string(address.zone) + ":" + NetNodeText(address);
  // A point of 0 is left out, so "21:1/101.0" is written back as "21:1/101".
  if (address.point != 0)
    text += "." + std::to_string(address.point);
  return text;
}

std::string NetNodeText(const FtnAddress& address) {
  return std::to_string(address.net) + "/" + std::to_string(address.node);
}

}  // namespace scribble
