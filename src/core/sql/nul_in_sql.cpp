/*
 * Searches the view by its length, so a NUL in the middle or at the end is found too.
 */
#include "core/sql/nul_in_sql.h"

namespace vesk::core {

std::optional<VeskError> nul_in_sql_refusal(std::string_view sql) {
  if (sql.find('\0') == std::string_view::npos) return std::nullopt;
  return VeskError::other("SQL text cannot hold a NUL character")
      .with_hint("Remove the NUL character from the text, then run it again.");
}

}  // namespace vesk::core
