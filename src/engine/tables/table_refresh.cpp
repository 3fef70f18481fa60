#include "engine/tables/table_refresh.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "core/bridge/core_request.h"
#include "engine/sessions/core_requests.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_commands.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// The key columns' positions in key order.
std::vector<std::size_t> key_positions(std::span<const TableColumn> columns) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].pk_ordinal) positions.push_back(i);
  }
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return *columns[a].pk_ordinal < *columns[b].pk_ordinal; });
  return positions;
}

}  // namespace

TableChanges refresh_table_view(const EngineState& engine, const OpenTableRef& table,
                                std::span<const TableColumn> columns) {
  std::shared_ptr<TableState> state = table_state_get(*engine.tables, table.handle, table.schema, table.name);
  if (!state) return table_edit_reply(table_state_view(engine, table));
  std::shared_ptr<const StagedView> view;
  {
    std::lock_guard guard(state->mutex);
    refresh_locked_state(engine, table.handle, *state, columns);
    if (std::holds_alternative<save_states::Failed>(state->save_state) && !state->outcome_unknown &&
        !state->schema_changed) {
      state->save_state = save_states::Idle{};
    }
    view = finish_table_frame(engine, table.handle, table.schema, table.name, *state, columns);
  }
  return table_edit_reply(*view);
}

core::TableFilter key_lookup_filter(std::span<const TableColumn> columns, std::span<const RowKey> keys) {
  const std::vector<std::size_t> positions = key_positions(columns);
  core::TableFilter filter;
  filter.any_of.reserve(keys.size());
  for (const RowKey& key : keys) {
    std::vector<core::FilterCondition> group;
    group.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size() && i < key.size(); ++i) {
      group.push_back({columns[positions[i]].name, key[i], core::FilterOp::KeyEquals});
    }
    filter.any_of.push_back(std::move(group));
  }
  return filter;
}

base::Async<core::Result<TableChanges>> check_staged_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name) {
  const OpenTableRef table{handle, schema, name};
  EditTargetResult target = open_table_for_edit(*engine, handle, schema, name);
  if (auto* refusal = std::get_if<std::string>(&target)) co_return core::fail(core::VeskError::other(*refusal));
  std::vector<TableColumn> columns = std::move(std::get<EditTarget>(target).columns);

  std::vector<RowKey> keys;
  {
    std::shared_ptr<TableState> state = table_state_get_or_open(*engine->tables, handle, schema, name);
    std::lock_guard guard(state->mutex);
    for (const auto& [key, row] : state->draft.updates) keys.push_back(key);
    for (const auto& [key, values] : state->draft.deletes) {
      if (!state->draft.updates.contains(key)) keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  if (keys.empty() && !table_state_view(*engine, table).outcome_unknown) {
    co_return refresh_table_view(*engine, table, columns);
  }

  const std::uint64_t seq = next_table_query_seq(*engine->tables, handle, schema, name);
  std::vector<RowValues> rows;
  for (std::size_t first = 0; first < keys.size(); first += refresh_chunk_keys) {
    const std::size_t count = std::min(refresh_chunk_keys, keys.size() - first);
    core::requests::FetchTablePage request{.connection = handle, .table = {schema, name}, .columns = columns};
    request.page.filter = key_lookup_filter(columns, std::span(keys).subspan(first, count));
    request.page.limit = static_cast<std::uint32_t>(count);
    auto asking = ask_core_for(*engine, std::move(request));
    core::Result<core::TablePage> page = co_await std::move(asking);
    if (!page) co_return std::unexpected(std::move(page.error()));
    for (core::PageRow& row : page->rows) rows.push_back(std::move(row));
  }
  record_loaded_rows(*engine, handle, schema, name, columns, std::move(rows), seq);
  TableChanges changes = refresh_table_view(*engine, table, columns);
  notify_table_changed(*engine, handle, schema, name);
  co_return changes;
}

}  // namespace vesk::engine
