#pragma once
// The owner's commands on one table's staged work: staging a cell, marking
// rows for deletion, dropping one row's or one new row's work, discarding
// everything (one undo step, so undo brings it back), undo and redo, and the
// view of the staged work read without changing it.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/tables/command_frame.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

TableCommandResult stage_cell_edit(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                   std::string_view column, const Cell& value);
// Every key must name a loaded row, or nothing is marked.
TableCommandResult stage_row_deletes(const EngineState& engine, const OpenTableRef& table,
                                     std::span<const RowKey> keys);
// The commands below never refuse: on a table that is not open they work
// with no columns.
TableChanges discard_row(const EngineState& engine, const OpenTableRef& table, const RowKey& key);
TableChanges remove_insert_row(const EngineState& engine, const OpenTableRef& table, std::uint64_t id);
TableChanges discard_staged(const EngineState& engine, const OpenTableRef& table);
// Inert while a save runs; they leave the save state as it was.
TableChanges undo_staged(const EngineState& engine, const OpenTableRef& table);
TableChanges redo_staged(const EngineState& engine, const OpenTableRef& table);

// The grid let the table go: its requests are cancelled, its state, loaded
// rows and open view dropped, and an empty view published to whoever still
// shows it. Its kept draft stays, and comes back when the table opens again.
void close_table_state(const EngineState& engine, const OpenTableRef& table);

// The view computed afresh; neither the cached view nor the revision
// changes, and nothing is published.
StagedView table_state_view(const EngineState& engine, const OpenTableRef& table);

}  // namespace vesk::engine
