#include "engine/tables/table_reads.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_run_marks.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"
#include "engine/transfer/import_drafts.h"

namespace vesk::engine {

namespace {

core::VeskError not_open() { return core::VeskError(core::ErrorKind::NotFound, std::string(not_open_text)); }

std::size_t key_column_count(const std::vector<TableColumn>& columns) {
  return static_cast<std::size_t>(std::ranges::count_if(columns, [](const TableColumn& c) { return is_key_column(c); }));
}

std::int64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Milliseconds of a 64-bit nanosecond clock always fit in 64 bits.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

core::Result<OpenTableView> open_view_of(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                         std::string_view name) {
  auto view = copy_open_table(engine, handle, schema, name);
  if (!view) return std::unexpected(not_open());
  return std::move(*view);
}

core::Result<TableColumn> view_column(const OpenTableView& view, std::string_view column) {
  auto found = std::ranges::find(view.columns, column, &TableColumn::name);
  if (found == view.columns.end()) {
    return std::unexpected(core::VeskError(core::ErrorKind::NotFound, std::string(no_such_column_text)));
  }
  return *found;
}

base::Async<core::Result<ReloadedRows>> reload_table_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name,
                                                          std::vector<TableColumn> columns, std::uint64_t offset,
                                                          std::uint32_t limit) {
  const std::uint64_t seq = next_table_query_seq(*engine->tables, handle, schema, name);
  const std::uint64_t read_id = next_request_id(*engine);
  core::requests::FetchTablePage request{.connection = handle, .table = {schema, name}, .columns = columns};
  request.page.offset = offset;
  request.page.limit = limit;
  auto page = co_await ask_core_for(*engine, std::move(request));
  if (!page) co_return std::unexpected(std::move(page.error()));
  note_import_target_read(*engine, handle, schema, name, read_id);

  ReloadedRows out;
  out.keys.reserve(page->rows.size());
  for (const core::PageRow& row : page->rows) {
    RowKeyResult key = row_key_of(columns, row);
    if (auto* formed = std::get_if<RowKey>(&key)) {
      out.keys.emplace_back(std::move(*formed));
    } else {
      out.keys.emplace_back(std::nullopt);
    }
  }
  record_copied_rows(*engine, handle, schema, name, columns, page->rows, seq);
  out.rows = std::move(page->rows);
  std::optional<std::uint64_t> count;
  if (auto view = copy_open_table(*engine, handle, schema, name)) count = view->row_count;
  note_table_row_count(engine, handle, schema, name, count);
  co_return out;
}

base::Async<core::Result<std::uint64_t>> count_table_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name,
                                                          std::vector<core::FilterCondition> conditions,
                                                          core::FilterGroups groups) {
  auto view = open_view_of(*engine, handle, schema, name);
  if (!view) co_return std::unexpected(std::move(view.error()));
  core::requests::CountRows request{.connection = handle, .table = {schema, name}, .columns = view->columns};
  request.filter.conditions = conditions;
  request.filter.any_of = groups;
  TrackedRequest tracked = send_tracked(*engine, std::move(request));
  auto counted = core::reply_as<std::int64_t>(co_await await_tracked(std::move(tracked)));
  if (!counted) co_return std::unexpected(std::move(counted.error()));
  const std::uint64_t count = *counted < 0 ? 0 : static_cast<std::uint64_t>(*counted);

  if (!conditions.empty() || !groups.empty()) {
    if (std::shared_ptr<TableState> state = table_state_get(*engine->tables, handle, schema, name)) {
      std::lock_guard guard(state->mutex);
      for (auto& [grid, entry] : state->grid_queries) {
        FilteredCount& filtered = entry.filtered;
        if (filtered.status == FilteredCount::Status::Known && filtered.conditions == conditions &&
            filtered.groups == groups) {
          filtered.count = count;
        }
      }
    }
  } else {
    engine->tables->open_views().set_row_count(handle, schema, name, count);
    note_table_row_count(engine, handle, schema, name, count);
  }
  co_return count;
}

base::Async<core::Result<std::vector<std::string>>> load_distinct_values(EngineContext engine, std::uint64_t handle,
                                                                         std::string schema, std::string name,
                                                                         std::string column, std::uint32_t wanted) {
  auto view = open_view_of(*engine, handle, schema, name);
  if (!view) co_return std::unexpected(std::move(view.error()));
  auto found = view_column(*view, column);
  if (!found) co_return std::unexpected(std::move(found.error()));
  core::requests::DistinctValues request{.connection = handle,
                                         .table = {schema, name},
                                         .column = std::move(column),
                                         .limit = std::min(wanted, max_distinct_values)};
  co_return co_await ask_core_for(*engine, std::move(request));
}

base::Async<core::Result<Cell>> read_cell_value(EngineContext engine, std::uint64_t handle, std::string schema,
                                                std::string name, std::string column, RowKey key) {
  auto view = open_view_of(*engine, handle, schema, name);
  if (!view) co_return std::unexpected(std::move(view.error()));
  auto found = view_column(*view, column);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const std::size_t keys = key_column_count(view->columns);
  if (keys == 0 || keys != key.size()) co_return core::fail(core::VeskError::other(std::string(key_mismatch_text)));
  core::requests::ReadCell request{.connection = handle,
                                   .table = {schema, name},
                                   .columns = std::move(view->columns),
                                   .key = std::move(key),
                                   .column = std::move(column)};
  co_return co_await ask_core_for(*engine, std::move(request));
}

core::Result<TableColumn> table_column_error(const EngineState& engine, std::uint64_t handle,
                                             std::string_view schema, std::string_view name,
                                             std::string_view column) {
  auto view = open_view_of(engine, handle, schema, name);
  if (!view) return std::unexpected(std::move(view.error()));
  return view_column(*view, column);
}

void note_table_row_count(const EngineContext& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name, std::optional<std::uint64_t> count) {
  if (!count) return;
  note_table_row_count_at(engine, handle, schema, name, count, unix_millis_now());
}

void note_table_row_count_at(const EngineContext& engine, std::uint64_t handle, std::string_view schema,
                             std::string_view name, std::optional<std::uint64_t> count, std::int64_t now_ms) {
  if (!count) return;
  std::string connection_id;
  for (auto& [open, id] : list_open_handles(*engine)) {
    if (open == handle) connection_id = std::move(id);
  }
  if (connection_id.empty()) return;
  const TableKey table{std::string(schema), std::string(name), 0};
  {
    std::lock_guard guard(engine->shell->workspace_mutex);
    if (!table_tab_needs_row_count(engine->shell->workspace, connection_id, table, *count, now_ms)) return;
  }
  const std::set<std::string> known_keys = copy_known_keys(*engine);
  (void)run_shell_frame(*engine, known_keys, [&](Workspace& workspace) {
    bool changed = false;
    for (const Tab& tab : workspace.tabs) {
      if (!is_plain_table_tab(workspace, tab, connection_id, table)) continue;
      const LastRun mark{.rows = *count, .ran_at = now_ms};
      auto [it, added] = workspace.last_runs.try_emplace(tab.id, mark);
      if (!added && it->second == mark) continue;
      it->second = mark;
      changed = true;
    }
    // Row counts are not saved: only the revision rises.
    if (changed) ++workspace.revision;
  });
}

}  // namespace vesk::engine
