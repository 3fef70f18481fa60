#pragma once
// The values the row detail shows in place of a row's own: the cells its
// staged update changes, held whole as the owner typed them.

#include <optional>
#include <span>
#include <vector>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct TableState;

// One entry per column: the staged value of each column the row's staged
// update changes, none for the others (and for every column of a row without
// an update or without a key). Read under the state's lock.
std::vector<std::optional<Cell>> detail_values_of_row(const TableState& state, std::span<const TableColumn> columns,
                                                      const RowValues& values);

}  // namespace vesk::engine
