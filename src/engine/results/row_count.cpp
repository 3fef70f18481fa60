/*
 * Checks for a row, then a cell, then a value, in that order, since each test reads through the
 * one before.
 */
#include "engine/results/row_count.h"

#include "base/text/white_space.h"
#include "core/dialect/cell_texts.h"

namespace vesk::engine {

std::optional<std::uint64_t> read_row_count(const std::vector<core::Row>& rows) {
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return std::nullopt;
  return core::parse_unsigned_decimal(base::trim_white_space(*rows.front().front()));
}

}  // namespace vesk::engine
