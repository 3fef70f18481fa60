#pragma once  // Notes on this area: docs/base/json.md

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#endif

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
#if defined(__cpp_lib_expected)
std::expected<Value, std::error_code> parse(std::string_view text, const ParseOptions& options = {});
#endif

// The same, for code built where std::expected is missing (the clang
// fuzzer): the error goes to `error`, and the value is null then.
Value parse(std::string_view text, std::error_code& error, const ParseOptions& options = {});

// A refusal of `parse_located`: the parser's code and where it stopped, line
// and column counted from 1 (the column in bytes of that line).
struct ParseError {
  std::error_code code;
  std::size_t line = 1;
  std::size_t column = 1;

  // The code's message, " at line ", the line, " column ", the column.
  std::string message() const;
};

#if defined(__cpp_lib_expected)
// `parse`, with the place of a refusal, for readers of stored documents
// whose messages point at the bad spot.
std::expected<Value, ParseError> parse_located(std::string_view text, const ParseOptions& options = {});
#endif

}  // namespace vesk::base::json
