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
  // A text kept whole travels marked when it begins with NUL; a cut one is a
  // preview marker already and is never read back as the value.
  if (!cut || raw.size() <= long_value_bytes) {
    // The usual cell: valid text, kept as it came.
    if (!raw.starts_with('\0') && base::is_valid_utf8(raw)) return Cell(std::in_place, raw);
    // Mending invalid bytes may lengthen a short value past the limit.
    std::string valid = base::to_valid_utf8(raw);
    if (cut && valid.size() > long_value_bytes) {
      return cut_cell_text(valid.size(), base::first_code_points(valid, cut_prefix_units));
    }
    return marked_text(std::move(valid));
  }
  // A long value is cut where it lies, from its first bytes alone: each
  // character of the head takes at most four of them. With invalid bytes,
  // only the head is mended (mending looks at most three bytes ahead), and
  // the length is the one the whole value would have mended.
  if (base::is_valid_utf8(raw)) {
    return cut_cell_text(raw.size(), base::first_code_points(raw.substr(0, 4 * cut_prefix_units), cut_prefix_units));
  }
  const std::string head = base::to_valid_utf8(raw.substr(0, 4 * cut_prefix_units + 3));
  return cut_cell_text(base::valid_utf8_size(raw), base::first_code_points(head, cut_prefix_units));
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
