#include "core/engine/row_keeping.h"

#include <string>

#include "base/text/unicode_text.h"
#include "base/text/utf8.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"

namespace vesk::core {

std::size_t row_bytes(const Row& row) {
  std::size_t bytes = sizeof(Row) + row.size() * sizeof(Cell);
  for (const Cell& cell : row) {
    if (cell && cell->size() >= sizeof(std::string)) bytes += cell->size();
  }
  return bytes;
}

Cell cut_long_value(Cell cell) {
  if (!cell || cell->size() <= long_value_bytes) return cell;
  return cut_cell_text(cell->size(), base::first_code_points(*cell, cut_prefix_units));
}

Cell text_cell(std::string_view raw, bool cut) {
  if (!cut) return base::to_valid_utf8(raw);
  // Mending invalid bytes may lengthen a short value past the limit.
  if (raw.size() <= long_value_bytes) return cut_long_value(base::to_valid_utf8(raw));
  // Valid text, the usual case, is cut where it lies; only a value with
  // invalid bytes is mended whole first, its length then the mended one.
  if (base::is_valid_utf8(raw)) return cut_cell_text(raw.size(), base::first_code_points(raw, cut_prefix_units));
  return cut_long_value(base::to_valid_utf8(raw));
}

bool RowAllowance::admit(const Row& row) {
  if (spent_) return false;
  if (keeping_.byte_bound == 0) return true;
  const std::size_t bytes = row_bytes(row);
  if (bytes > keeping_.byte_bound - kept_) {
    spent_ = true;
    return false;
  }
  kept_ += bytes;
  return true;
}

}  // namespace vesk::core
