/*
 * Builds the error texts of the record readers by plain concatenation; keys and words go in as
 * given, without escaping.
 */
#include "base/json/reader_messages.h"

namespace vesk::base::json {

// An empty span gives an empty string. The joining word depends on the total count, so two names
// never get the "one of " prefix and three or more never get " or ".
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// `list` is inserted as it stands, so it must already carry its own backquotes, as the result of
// `name_list` does.
std::string unknown_field(std::string_view key, std::string_view list) {
  return "unknown field `" + std::string(key) + "`, expected " + std::string(list);
}

std::string unknown_variant(std::string_view word, std::string_view list) {
  return "unknown variant `" + std::string(word) + "`, expected " + std::string(list);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Only a count of exactly 1 takes the singular; 0 gives "with 0 elements".
std::string struct_with_count(std::string_view expected_struct, std::size_t count) {
  return std::string(expected_struct) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace vesk::base::json
