#pragma once
// Lays SQL out anew: statements apart by a blank line, each clause on a
// line of its own, long lists and groups broken one item a line. Only
// white space and the letter case of keywords ever change; every result is
// checked against its input token by token before it is given back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

inline constexpr std::size_t max_format_bytes = 1'048'576;
inline constexpr std::size_t format_inline_limit = 100;
inline constexpr std::string_view format_refused_message =
    "This SQL could not be formatted without changing it, so it was left as it is.";

struct SqlFormatOptions {
  core::SqlDialect dialect = core::SqlDialect::Postgres;
  std::uint8_t indent_width = 2;
  bool uppercase_keywords = true;
  std::size_t inline_limit = format_inline_limit;
};

// The formatted text, or kind Other with `format_refused_message` for a
// text over `max_format_bytes` or a layout the check refuses.
core::Result<std::string> format_sql(std::string_view sql, const SqlFormatOptions& options);

// The check: both texts tokenized by the dialect's rules give the same
// tokens once white space is dropped, line comments lose their trailing
// white space and words their ASCII letter case; for MySQL both also cut
// into the same number of statements (DELIMITER lines are read by line).
bool only_layout_changed(std::string_view before, std::string_view after, core::SqlDialect dialect);

}  // namespace vesk::engine
