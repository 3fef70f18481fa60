#pragma once
// Sorting a client library's failure text into a class and an I/O kind, by
// a table of lower-case fragments; the first fragment found decides.

#include <span>
#include <string>
#include <string_view>

#include "core/error/db_client_error.h"

namespace vesk::core::driver_detail {

struct TextRule {
  std::string_view fragment;  // lower case
  DbErrorClass error_class;
  IoErrorKind io_kind;
  std::string_view io_text;  // replaces the I/O text when not empty
};

// The text without libpq's trailing line breaks and its "connection to
// server ... failed: " lead-in kept as is.
std::string trim_client_text(std::string_view text);

DbClientError classify_client_text(std::string text, std::span<const TextRule> rules);

}  // namespace vesk::core::driver_detail
