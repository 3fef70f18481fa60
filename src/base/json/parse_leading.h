#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

#include "base/json/parse.h"
#include "base/json/value.h"

namespace vesk::base::json {

// The JSON value at the start of `text` (whitespace around it allowed), and
// how many bytes it took with that whitespace. What follows is not looked at,
// so a value can be read from inside a longer text such as a command line.
struct LeadingValue {
  Value value;
  std::size_t length = 0;
};
std::expected<LeadingValue, std::error_code> parse_leading(std::string_view text, const ParseOptions& options = {});

}  // namespace vesk::base::json
