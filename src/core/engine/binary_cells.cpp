#include "core/engine/binary_cells.h"

#include <algorithm>
#include <string>

#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/engine/row_keeping.h"

namespace vesk::core {

namespace {

// The size of a value's binary cell text, counted from its byte count.
std::uint64_t binary_cell_size(std::uint64_t byte_count) { return binary_cell_prefix.size() + 2 * byte_count; }

static_assert(binary_cell_prefix.size() + 2 * cut_binary_head_bytes >= cut_prefix_units);

}  // namespace

Cell binary_cell(std::string_view bytes, bool cut) {
  if (!cut || binary_cell_size(bytes.size()) <= long_value_bytes) return encode_binary_cell(bytes);
  return cut_binary_cell(bytes.substr(0, std::min(bytes.size(), cut_binary_head_bytes)), bytes.size());
}

Cell cut_binary_cell(std::string_view head, std::uint64_t byte_count) {
  // The cell text is ASCII after its prefix, so its head is a byte count.
  const std::string text = encode_binary_cell(head);
  return cut_cell_text(binary_cell_size(byte_count), std::string_view(text).substr(0, cut_prefix_units));
}

}  // namespace vesk::core
