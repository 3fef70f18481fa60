#include "server/dispatch/request_limits.h"

namespace vesk::server {

namespace {

// Every byte that does not continue a UTF-8 sequence starts a character.
// The socket only hands over valid UTF-8, so this counts scalar values.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::optional<std::string> check_max_chars(std::string_view label, std::string_view text, std::size_t max) {
  // More bytes than the limit is the only way to exceed it, so short texts
  // skip the count.
  if (text.size() <= max || count_characters(text) <= max) return std::nullopt;
  return std::string(label) + " can be at most " + std::to_string(max) + " characters";
}

std::optional<std::string> check_max_ids(std::size_t count) {
  if (count <= max_tab_ids) return std::nullopt;
  return "ids can hold at most " + std::to_string(max_tab_ids) + " entries";
}

}  // namespace vesk::server
