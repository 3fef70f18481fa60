/*
 * Checks the index before touching a cell, so a short row reads as if its missing cells were SQL
 * NULL, and leaves the parsing of booleans and counts to the shared text readers.
 */
#include "core/admin/cell_readers.h"

#include "core/admin/integer_text.h"

namespace vesk::core {

std::optional<std::string_view> cell_text(const RawRow& row, std::size_t index) {
  if (index >= row.size() || !row[index]) return std::nullopt;
  return std::string_view(*row[index]);
}

std::optional<std::string> cell_copy(const RawRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  return row[index];
}

bool cell_true(const RawRow& row, std::size_t index) { return is_true_text(cell_text(row, index)); }

std::optional<std::uint64_t> cell_count(const RawRow& row, std::size_t index) {
  return is_integer_text(cell_text(row, index));
}

}  // namespace vesk::core
