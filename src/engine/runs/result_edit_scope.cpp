/*
 * Turns a held query result into something the table editing code can work on, and turns its
 * staged edits back into edits of real tables. Opening gathers the source tables behind the
 * columns, reads their structures, builds the edit plan, then registers the binding, the edit
 * rules and the rows under one pseudo table key. Paging looks up that same key, so page reads
 * refresh the scope the opening made. Saving uses the bound plan to split updates, inserts and
 * deletes by source table. A result must be opened first, since paging gives no row keys without a
 * binding.
 */
#include "engine/runs/result_edit_scope.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "core/bridge/core_request.h"
#include "core/dialect/save_plan.h"
#include "core/sql/table_reads.h"
#include "engine/results/held_result_source.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/result_edit_batches.h"
#include "engine/runs/run_record.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

// A result shown in a tab of its own is only read there.
bool shown_in_own_tab(const EngineState& engine, std::uint64_t tab) {
  // The workspace is shared, so the search runs under its lock. A tab that is no longer listed
  // counts as not being a result tab.
  std::lock_guard guard(engine.shell->workspace_mutex);
  for (const Tab& entry : engine.shell->workspace.tabs) {
    if (entry.id == tab) return std::holds_alternative<TabKind::Result>(entry.kind.value);
  }
  return false;
}

// The source tables, in the order the columns first name them; a table
// counts as a view when the database said a column of it is read only.
std::vector<ResultSourceTable> source_tables(std::span<const core::ResultColumn> columns) {
  // Tables match on schema and name together, so equal names in two schemas stay apart. Columns
  // computed by the query have no source and add nothing: columns from a.x, a.y, none and b.z give
  // the tables a, b.
  std::vector<ResultSourceTable> tables;
  for (const core::ResultColumn& column : columns) {
    if (!column.source) continue;
    auto found = std::ranges::find_if(tables, [&](const ResultSourceTable& t) {
      return t.schema == column.source->schema && t.name == column.source->table;
    });
    if (found == tables.end()) {
      // The structure starts as none, which the plan takes as unreadable until a read fills it in.
      tables.push_back({column.source->schema, column.source->table, false, std::nullopt, {}});
      found = std::prev(tables.end());
    }
    // One read-only column marks the whole table, and later columns never clear the mark.
    if (column.read_only_source) found->view = true;
  }
  return tables;
}

// Keeps the plan's order, so position i here is the same column as position i in the plan. The
// refusals set in register_scope are listed by that position too.
std::vector<TableColumn> scope_columns(const ResultEditPlan& plan) {
  std::vector<TableColumn> columns;
  columns.reserve(plan.columns.size());
  for (const ResultEditColumn& column : plan.columns) columns.push_back(column.column);
  return columns;
}

// Drops a row whose cell count differs from the scope's column count, since its cells could not be
// matched to columns by position. With three columns, a row of two cells is left out and the rest
// keep their order.
std::vector<RowValues> held_rows_of(const HeldRows& rows, std::size_t width) {
  std::vector<RowValues> out;
  out.reserve(rows.size());
  for (const core::Row& row : rows) {
    if (row.size() == width) out.push_back(row);
  }
  return out;
}

// Registers the scope: its open view, its edit rules under the state's
// lock (published when they change the view), then the held rows.
void register_scope(const EngineState& engine, const TableKey& key, const SharedBoundResult& bound,
                    const HeldRows& rows) {
  // The cast drops const for storing; find_bound_result gives the binding back as const, so its
  // callers cannot change the plan through it.
  engine.tables->bind_result(key, std::const_pointer_cast<BoundResult>(bound));
  record_open_table(engine, key.handle, key.schema, key.name, bound->columns);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, key.handle, key.schema, key.name);
  {
    // The refusals, the add-row rule and the frame change under one hold of the lock, so no other
    // holder sees the rules half replaced. The block ends the hold before the rows are recorded.
    std::lock_guard guard(state->mutex);
    refresh_locked_state(engine, key.handle, *state, bound->columns);
    // Emptied before refilling, because the state may already exist and old entries would shift
    // the positions. Each column gets an entry, none included, to keep the list in step with the
    // columns.
    state->column_refusals.clear();
    for (const ResultEditColumn& column : bound->plan.columns) state->column_refusals.push_back(column.blocked_why);
    state->add_row_refusal = bound->plan.add_blocked;
    state->fixed_read_only = bound->plan.reason;
    finish_table_frame(engine, key.handle, key.schema, key.name, *state, bound->columns);
  }
  const std::uint64_t seq = next_table_query_seq(*engine.tables, key.handle, key.schema, key.name);
  record_loaded_rows(engine, key.handle, key.schema, key.name, bound->columns,
                     held_rows_of(rows, bound->columns.size()), seq);
}

// The core key holds plain text, so a null key value becomes empty text: (null, 5) is sent as an
// empty text and 5. Changed and original cells keep their nulls.
core::RowUpdate as_row_update(TableRowUpdate update) {
  core::RowUpdate out;
  for (EditValue& value : update.key) out.key.push_back(std::move(value).value_or(std::string()));
  for (EditCell& cell : update.changes) out.values.push_back({std::move(cell.column), std::move(cell.value)});
  for (EditCell& cell : update.originals) out.original.push_back({std::move(cell.column), std::move(cell.value)});
  return out;
}

std::vector<EditValue> key_values(const std::vector<std::string>& key) { return {key.begin(), key.end()}; }

// The loaded values that guard a result row's update: those of the cells
// it changes, and under a table keyed by SQLite's rowid every one of that
// table's, so a row renumbered meanwhile is a conflict, never another row.
// The draft gives every loaded value of the row when any table of the
// result is so keyed; a computed column's or another table's guards nothing.
std::vector<EditCell> guarding_originals(const ResultEditPlan& plan, const core::RowUpdate& update) {
  // Say t is keyed by rowid and u by an ordinary key, and t.name changes while t.id and u.note are
  // loaded too. The name passes as a changed cell, the id passes because t is keyed by rowid, and
  // the note is left out.
  std::vector<EditCell> out;
  for (const core::CellEdit& cell : update.original) {
    const bool changed = std::ranges::any_of(update.values, [&](const core::CellEdit& v) { return v.column == cell.column; });
    if (!changed) {
      const auto column = std::ranges::find(plan.columns, cell.column, [](const ResultEditColumn& c) -> const std::string& {
        return c.column.name;
      });
      // A column the plan does not know, or one computed by the query, has no table to look up, so
      // this test must come before the table is indexed.
      if (column == plan.columns.end() || !column->source) continue;
      const ResultEditTable& table = plan.tables[column->source->table];
      if (!table.editable || !table.keyed_by_rowid) continue;
    }
    out.push_back({cell.column, cell.value});
  }
  return out;
}

std::vector<EditCell> edit_cells(const std::vector<core::CellEdit>& cells) {
  std::vector<EditCell> out;
  out.reserve(cells.size());
  for (const core::CellEdit& cell : cells) out.push_back({cell.column, cell.value});
  return out;
}

}  // namespace

// The name carries tab, run and index, so each result of each run has a scope of its own: tab 2,
// run 7, index 0 gives "2:7:0". The connection is kept as the key's handle.
TableKey result_scope_key(std::uint64_t conn, std::uint64_t tab, std::uint64_t run, std::uint64_t index) {
  return table_key(conn, result_pseudo_schema,
                   std::to_string(tab) + ":" + std::to_string(run) + ":" + std::to_string(index));
}

// The schema test has to come first: the static cast checks nothing at run time, and keys under
// the result schema are the ones bound to a BoundResult here.
SharedBoundResult find_bound_result(const TableStates& registry, const TableKey& key) {
  if (key.schema != result_pseudo_schema) return nullptr;
  return std::static_pointer_cast<const BoundResult>(registry.bound_result(key));
}

// Fails when the run is no longer held or the result has no rows. A source table that cannot be
// read does not fail the opening; it just limits what the plan allows.
base::Async<core::Result<SharedBoundResult>> open_result_edit(EngineContext engine, std::uint64_t conn,
                                                              std::uint64_t tab, std::uint64_t run,
                                                              std::uint64_t index) {
  const TableKey key = result_scope_key(conn, tab, run, index);
  if (SharedBoundResult bound = find_bound_result(*engine->tables, key)) co_return bound;
  SharedRun held = find_held_run(*engine, run);
  if (!held) co_return core::fail(core::VeskError::other(std::string(results_not_held_message)));
  // Kept as a named local because `rows` is a pointer obtained from it and is still used after the
  // awaits below. `held` likewise keeps the statement text alive.
  std::optional<StatementResult> result = run_result_set_at(*held, index);
  const RowsResult* rows = result ? result->rows() : nullptr;
  if (!rows || !rows->rows) co_return core::fail(core::VeskError::other(std::string(result_without_rows_message)));

  std::vector<ResultSourceTable> tables = source_tables(rows->columns);
  // The statement's position is checked against the run's list first; one out of range gives an
  // empty text instead of reading past the end.
  const std::string_view statement_text =
      result->statement < held->statements.size() ? std::string_view(held->statements[result->statement].text) : "";
  for (ResultSourceTable& table : tables) {
    // Once is what names each row; none (a view's, a function's reading)
    // cannot be told apart from more.
    table.read_more_than_once = count_table_reads(statement_text, held->dialect, table.schema, table.name) != 1;
    // A view's structure is not asked for, so its columns stay none. The read count above is set
    // for views as well.
    if (table.view) continue;
    auto reading = ask_core_for(*engine, core::requests::TableColumns{conn, {table.schema, table.name}});
    core::Result<std::vector<core::GridColumn>> columns = co_await std::move(reading);
    // The table keeps no columns and the loop goes on, so one failed read does not cost the other
    // tables their editing.
    if (!columns) continue;
    // Worked out before the columns are moved away. The second request is then made just for
    // tables with an enum column, and if it fails the labels stay empty.
    const bool has_enum =
        std::ranges::any_of(*columns, [](const core::GridColumn& c) { return c.value_class == core::ValueClass::Enum; });
    table.columns = std::move(*columns);
    if (!has_enum) continue;
    auto labelling = ask_core_for(*engine, core::requests::EnumLabels{conn, {table.schema, table.name}});
    core::Result<core::EnumLabels> labels = co_await std::move(labelling);
    if (labels) table.enum_labels = std::move(*labels);
  }

  const core::EngineKind kind = engine->sessions->handle_kind(conn).value_or(core::EngineKind::Postgres);
  auto bound = std::make_shared<BoundResult>();
  bound->conn = conn;
  bound->tab = tab;
  bound->run = run;
  bound->index = index;
  bound->plan = build_result_edit_plan(kind, rows->columns, tables, shown_in_own_tab(*engine, tab));
  bound->text_settings = rows->text_settings;
  // Runs after the plan is built, to override whatever it allowed, and before the columns are
  // copied from it, so the scope and its plan agree. Settings that were not recorded are judged as
  // default ones.
  if (!core::text_settings_known(kind, rows->text_settings.value_or(core::ResultTextSettings{}))) {
    make_plan_read_only(bound->plan, std::string(core::unknown_text_settings_text));
  }
  bound->columns = scope_columns(bound->plan);
  SharedBoundResult shared = std::move(bound);
  // Registering comes last, once the plan is final, so a failed opening leaves no scope behind.
  register_scope(*engine, key, shared, *rows->rows);
  co_return shared;
}

// The answer has one entry per given row, in the same order. All stay none unless the binding, the
// table state and the held run are all still there.
std::vector<std::optional<RowKey>> result_page_keys(const EngineState& engine, std::uint64_t conn, std::uint64_t tab,
                                                    std::uint64_t run, std::uint64_t index,
                                                    std::span<const core::Row* const> rows) {
  std::vector<std::optional<RowKey>> keys(rows.size());
  const TableKey key = result_scope_key(conn, tab, run, index);
  SharedBoundResult bound = find_bound_result(*engine.tables, key);
  if (!bound || !table_state_get(*engine.tables, conn, key.schema, key.name) || !find_held_run(engine, run)) {
    return keys;
  }
  std::vector<RowValues> loaded;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const core::Row& row = *rows[i];
    // A row of the wrong width keeps its none and is not recorded. A row of the right width that
    // forms no key is still recorded, so of three rows with one keyless, three are loaded and two
    // get keys.
    if (row.size() != bound->columns.size()) continue;
    RowKeyResult formed = row_key_of(bound->columns, row);
    if (auto* row_key = std::get_if<RowKey>(&formed)) keys[i] = std::move(*row_key);
    loaded.push_back(row);
  }
  // One number covers the whole page.
  const std::uint64_t seq = next_table_query_seq(*engine.tables, conn, key.schema, key.name);
  record_loaded_rows(engine, conn, key.schema, key.name, bound->columns, std::move(loaded), seq);
  return keys;
}

// Converts the core lists to staged cells, lets the plan divide them, then converts each batch
// back. An error from the division is returned as it is and no batch is given.
std::expected<std::vector<core::TableEdits>, core::VeskError> result_save_edits(
    const BoundResult& bound, std::span<const core::RowUpdate> updates, std::span<const core::RowInsert> inserts,
    std::span<const core::RowDelete> deletes) {
  StagedResultEdits edits;
  for (const core::RowUpdate& update : updates) {
    // Values and guards are both named by the result's unique column keys at this point; the key
    // is that of the whole result row, which may span several tables.
    edits.updates.push_back({key_values(update.key), edit_cells(update.values), guarding_originals(bound.plan, update)});
  }
  for (const core::RowInsert& insert : inserts) edits.inserts.push_back(edit_cells(insert.cells));
  for (const core::RowDelete& remove : deletes) {
    edits.deletes.push_back({key_values(remove.key), edit_cells(remove.original)});
  }
  auto batches = result_edit_statements(bound.plan, edits);
  if (!batches) return std::unexpected(std::move(batches.error()));
  std::vector<core::TableEdits> out;
  out.reserve(batches->size());
  for (TableEditBatch& batch : *batches) {
    core::TableEdits table;
    table.table = core::TableRef{batch.schema, batch.table};
    table.key_columns = std::move(batch.key_columns);
    // Each batch carries the settings the rows were read under, since its key and original texts
    // were written in that form.
    table.text_settings = bound.text_settings;
    for (TableRowUpdate& update : batch.updates) table.updates.push_back(as_row_update(std::move(update)));
    for (auto& cells : batch.inserts) {
      core::RowInsert insert;
      for (EditCell& cell : cells) insert.cells.push_back({std::move(cell.column), std::move(cell.value)});
      table.inserts.push_back(std::move(insert));
    }
    for (TableRowDelete& remove : batch.deletes) {
      core::RowDelete row;
      // Null key values become empty text here too, as for updates.
      for (EditValue& value : remove.key) row.key.push_back(std::move(value).value_or(std::string()));
      for (EditCell& cell : remove.values) row.original.push_back({std::move(cell.column), std::move(cell.value)});
      table.deletes.push_back(std::move(row));
    }
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace vesk::engine
