/*
 * Opens a query result in a tab of its own, from a run still held or from the kept results. Both
 * ways first build the tab's data through result_tab_data, then find the connection and hand over
 * to open_result_tab. They differ in what they start from: a held run comes with a handle whose
 * connection key is looked up, a kept result with a connection key whose open handle is looked up.
 */
#include "engine/runs/result_tab.h"

#include <mutex>
#include <utility>

#include "engine/runs/kept_results.h"
#include "engine/runs/result_edit_plan.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/result_tabs.h"

namespace vesk::engine {

namespace {

using core::VeskError;

VeskError not_open() { return VeskError(core::ErrorKind::NotFound, "That connection is not open"); }

// The rows pointer is copied, not moved, because the row count is read from it right after;
// initializers run in the order written.
std::expected<OpenTabResult, VeskError> open_tab_of(const EngineContext& engine, std::uint64_t handle,
                                                    std::string_view connection_key, std::uint64_t result_index,
                                                    ResultTabData data) {
  ResultToOpen result{.columns = std::move(data.columns),
                      .rows = data.rows,
                      .row_count = data.rows ? data.rows->size() : 0,
                      .dialect = data.dialect,
                      .elapsed_ms = data.elapsed_ms};
  return open_result_tab(engine, handle, connection_key, result_index, result);
}

}  // namespace

// Refuses a run that has not ended, before looking at its results. Without a sort or filter the
// tab shares the held rows; otherwise it gets rows of its own, and the held ones are left as they
// are.
std::expected<ResultTabData, VeskError> result_tab_data(RunRecord& run, std::uint64_t result_index, ResultSort sort,
                                                        std::optional<std::string_view> filter) {
  if (!run_has_ended(run)) {
    return std::unexpected(VeskError::other("That run is still going. Wait for it to finish, or stop it first."));
  }
  std::optional<StatementResult> entry = run_result_set_at(run, result_index);
  const RowsResult* held = entry ? entry->rows() : nullptr;
  if (!held) return std::unexpected(VeskError::other("That result has no rows."));

  ResultTabData data{.columns = held->columns, .rows = held->rows, .elapsed_ms = entry->elapsed_ms,
                     .dialect = run.dialect};
  const std::string_view filter_text = filter.value_or(std::string_view());
  if (sort || !filter_text.empty()) {
    // Column positions count from 0, so with three columns 2 is accepted and 3 is refused.
    if (sort && sort->first >= held->columns.size()) {
      return std::unexpected(VeskError(core::ErrorKind::NotFound, "That column is not in the result"));
    }
    // Absent rows become an empty list, so the view and the copy below have a list to work on.
    const SharedRows source = held->rows ? held->rows : std::make_shared<const HeldRows>();
    ViewOrder order = sorted_filtered_view(run, result_index, source, sort, filter_text);
    HeldRows copied;
    copied.reserve(order ? order->size() : 0);
    if (order) {
      // The order lists positions in the source: 2, 0 copies the third row, then the first, and
      // leaves the others out.
      for (std::uint64_t position : *order) copied.push_back((*source)[position]);
    }
    data.rows = std::make_shared<const HeldRows>(std::move(copied));
  }
  // Done last and on the copied columns, so the held result keeps its own names. Two columns
  // called total become total and total (2).
  const std::vector<std::string> keys = unique_column_keys(data.columns);
  for (std::size_t i = 0; i < keys.size(); ++i) data.columns[i].name = keys[i];
  return data;
}

std::expected<OpenTabResult, VeskError> open_held_result_tab(const EngineContext& engine, std::uint64_t run_id,
                                                             std::uint64_t result_index, ResultSort sort,
                                                             std::optional<std::string_view> filter,
                                                             std::uint64_t handle) {
  SharedRun run = find_held_run(*engine, run_id);
  if (!run) return std::unexpected(VeskError::other("That run's results are no longer held. Run the query again."));
  auto data = result_tab_data(*run, result_index, sort, filter);
  if (!data) return std::unexpected(std::move(data.error()));
  std::optional<std::string> key;
  // The handle must still be open; its connection key is what the tab is opened under. A handle
  // not in the list ends in the not-open error.
  for (auto& [open, connection_key] : list_open_handles(*engine)) {
    if (open == handle) {
      key = std::move(connection_key);
      break;
    }
  }
  if (!key) return std::unexpected(not_open());
  return open_tab_of(engine, handle, *key, result_index, std::move(*data));
}

std::expected<OpenTabResult, VeskError> open_kept_result_tab(const EngineContext& engine,
                                                             std::string_view result_id) {
  // Declared outside the block so that the lock covers just the lookup, not the building of the
  // tab. With no store of kept results it stays none and gives the same error as an unknown id.
  std::optional<KeptLookup> kept;
  if (engine->kept_results) {
    std::lock_guard guard(engine->kept_results->mutex);
    kept = find_kept_result(*engine->kept_results, result_id, std::nullopt);
  }
  if (!kept) {
    return std::unexpected(
        VeskError(core::ErrorKind::NotFound, "This result is no longer kept. VESK keeps the last 50."));
  }
  auto data = result_tab_data(*kept->run, kept->result_index, std::nullopt, std::nullopt);
  if (!data) return std::unexpected(std::move(data.error()));
  // The handle comes from the connection's present state, so a connection that is not open now is
  // refused even though the result is kept.
  const ConnectionState state = engine->sessions->connection_state(kept->connection_key);
  const auto* open = state.if_open();
  if (!open) return std::unexpected(not_open());
  return open_tab_of(engine, open->handle, kept->connection_key, kept->result_index, std::move(*data));
}

}  // namespace vesk::engine
