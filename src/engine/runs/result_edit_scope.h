#pragma once
// A held query result opened for editing: its table state lives in the
// table-state registry under the result schema and the name
// "tab:run:index", with the result's edit plan bound to that key. The grid
// commands, the preview and the save work on it as on a table; the save
// splits its draft into one batch per source table.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/dialect/row_edits.h"
#include "core/error/vesk_error.h"
#include "engine/runs/result_edit_plan.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"
#include "engine/tables/table_key.h"

namespace vesk::engine {

class TableStates;

struct BoundResult {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint64_t index = 0;
  ResultEditPlan plan;
  // The scope's columns, named by their unique keys; a column that gives a
  // key value of an editable source table carries its place in the row key.
  std::vector<TableColumn> columns;
  // The run session's settings as the rows were read, under which a save
  // reads their key and loaded texts again.
  std::optional<core::ResultTextSettings> text_settings;
};
using SharedBoundResult = std::shared_ptr<const BoundResult>;

TableKey result_scope_key(std::uint64_t conn, std::uint64_t tab, std::uint64_t run, std::uint64_t index);

// The result bound to the key for editing; none for any other key. The
// binding stays.
SharedBoundResult find_bound_result(const TableStates& registry, const TableKey& key);

inline constexpr std::string_view result_without_rows_message = "That result has no rows.";

// Opens the result for editing, or gives the scope opened before (without
// asking the database again). Each source table's columns are read through
// the worker; a read that fails leaves that table unreadable, which the plan
// turns into the reason its columns cannot change.
base::Async<core::Result<SharedBoundResult>> open_result_edit(EngineContext engine, std::uint64_t conn,
                                                              std::uint64_t tab, std::uint64_t run,
                                                              std::uint64_t index);

// A page of the result was read: when the result has a scope, its rows
// become the scope's loaded rows under a new query number, and each row's
// key is given (none for a row without one). Without a scope, none for all.
std::vector<std::optional<RowKey>> result_page_keys(const EngineState& engine, std::uint64_t conn, std::uint64_t tab,
                                                    std::uint64_t run, std::uint64_t index,
                                                    std::span<const core::Row* const> rows);

// The staged lists of a result's draft as one batch per source table.
std::expected<std::vector<core::TableEdits>, core::VeskError> result_save_edits(
    const BoundResult& bound, std::span<const core::RowUpdate> updates, std::span<const core::RowInsert> inserts,
    std::span<const core::RowDelete> deletes);

}  // namespace vesk::engine
