/*
 * Turns cells of catalog rows into values under two policies: a required text that is missing
 * becomes an error, while an integer falls back to 0.
 */
#include "core/engines/sqlite/sqlite_catalog_rows.h"

#include <charconv>

#include "core/error/db_error_mapping.h"

namespace vesk::core {

VeskError unreadable_catalog_column(std::string_view column) {
  return map_db_error(
      DbClientError::decode("unexpected null; a text value was expected",
                            "error occurred while decoding column \"" + std::string(column) + "\": unexpected null"));
}

Result<std::string> catalog_text(const CatalogRow& row, std::size_t index, std::string_view column) {
  // A row too short for `index` is treated like a NULL cell.
  if (index >= row.size() || !row[index]) return fail(unreadable_catalog_column(column));
  return *row[index];
}

std::int64_t catalog_integer(const CatalogRow& row, std::size_t index) {
  if (index >= row.size() || !row[index]) return 0;
  std::int64_t value = 0;
  const std::string& text = *row[index];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "12" gives 12, while "12x", "" and an overflowing
  // value give 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace vesk::core
