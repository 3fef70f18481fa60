#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

#include "base/json/value.h"

namespace vesk::base::json {

// Deep enough for every document this system reads; a deeper text is refused
// before it can exhaust the stack of code that walks the value.
inline constexpr std::size_t kDefaultMaxDepth = 128;

struct ParseOptions {
  std::size_t max_depth = kDefaultMaxDepth;
};

// Reads one whole JSON text (surrounding whitespace allowed). Strings must be
// valid UTF-8. Errors are Boost.JSON's codes (for example
// boost::json::error::too_deep), as std::error_code.
std::expected<Value, std::error_code> parse(std::string_view text, const ParseOptions& options = {});

}  // namespace vesk::base::json
