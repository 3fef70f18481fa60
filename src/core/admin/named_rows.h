#pragma once
// Administration rows whose first cell names the entry (a session id, a role,
// a database): a row without that name, or with no cells at all, says
// nothing and is skipped; every other row is mapped in the server's order.

#include <utility>
#include <vector>

#include "core/admin/cell_readers.h"
#include "core/engine/engine.h"

namespace vesk::core {

template <class Map>
auto read_named_rows(const std::vector<RawRow>& rows, Map map) {
  using Entry = decltype(map(std::declval<const RawRow&>()));
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (const RawRow& row : rows) {
    if (!cell_text(row, 0)) continue;
    entries.push_back(map(row));
  }
  return entries;
}

}  // namespace vesk::core
