#pragma once
// The owner's refresh of a table grid after its rows were reloaded: the
// staged rows' current database values are read back by key, a chunk at a
// time, so a value someone else changed under a staged edit shows as a
// clash before it is saved over.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/dialect/filter.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/staging.h"

namespace vesk::engine {

// Keys one read-back request carries at most.
inline constexpr std::size_t refresh_chunk_keys = 200;

// The view recomputed with the rows loaded meanwhile. A failed save's
// state clears, unless the outcome of the last save is in doubt or the
// table's columns changed; a successful save's state stays.
TableChanges refresh_table_view(const EngineState& engine, const OpenTableRef& table,
                                std::span<const TableColumn> columns);

// The filter that finds exactly the rows of `keys`: one group of key
// equalities per row.
core::TableFilter key_lookup_filter(std::span<const TableColumn> columns, std::span<const RowKey> keys);

// Reads the staged rows back (updated and deleted ones, in key order) and
// merges them into the state, then publishes the view and marks the table
// changed for the other grids. Without staged rows only the view is
// recomputed, unless a save's outcome is in doubt: then the reloaded rows
// settle it. A chunk that fails ends it with nothing of the read applied.
base::Async<core::Result<TableChanges>> check_staged_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name);

}  // namespace vesk::engine
