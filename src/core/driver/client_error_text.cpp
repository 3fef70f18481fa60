/*
 * Matches a client library's failure text against an ordered rule table and builds the error from
 * the first rule that fits, keeping the text's own letter case in the error.
 */
#include "core/driver/client_error_text.h"

#include <algorithm>

namespace vesk::core::driver_detail {

std::string trim_client_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

DbClientError classify_client_text(std::string text, std::span<const TextRule> rules) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  for (const TextRule& rule : rules) {
    // The search runs on the lowered copy, so a fragment with an ASCII capital could never match.
    if (lower.find(rule.fragment) == std::string::npos) continue;
    if (rule.error_class == DbErrorClass::Io) {
      // `text` has to be copied here, since the error takes the original by move afterwards.
      std::string io_text = rule.io_text.empty() ? text : std::string(rule.io_text) + " (" + text + ")";
      return DbClientError::io(rule.io_kind, std::move(io_text), std::move(text));
    }
    return DbClientError::of_class(rule.error_class, std::move(text));
  }
  return DbClientError::of_class(DbErrorClass::Other, std::move(text));
}

}  // namespace vesk::core::driver_detail
