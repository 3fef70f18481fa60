/*
 * Answers one page of a grid. Under the table state's lock it decides whether the query is the
 * newest, which earlier requests to cancel, and whether a filtered count is known, running or
 * still to be started. With the lock released it sends the cancels, the page read and the count,
 * then waits. No lock is held across a wait, so the grid's entry is looked up again by number
 * before a page goes back. The entry's in-flight ids tie this together: a page whose read was
 * cancelled after its id left the list ends as superseded.
 */
#include "engine/tables/table_query_worker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/async/task.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "engine/sessions/core_requests.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "engine/transfer/import_drafts.h"

namespace vesk::engine {

namespace {

core::VeskError superseded() { return core::VeskError(core::ErrorKind::Cancelled, std::string(superseded_text)); }

// The result points into `columns`, so it holds only as long as that storage does; null means no
// exact match.
const TableColumn* column_named(std::span<const TableColumn> columns, std::string_view name) {
  auto found = std::ranges::find(columns, name, &TableColumn::name);
  return found == columns.end() ? nullptr : &*found;
}

bool known_sort_column(std::span<const TableColumn> columns, std::string_view name) {
  return name == core::any_column_marker || column_named(columns, name) != nullptr;
}

// A full column name wins before dots are looked at. With a JSON column `doc`, "doc.a.b" passes,
// while "doc." and "doc..b" fail on an empty piece.
bool known_filter_column(std::span<const TableColumn> columns, std::string_view name) {
  if (known_sort_column(columns, name)) return true;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const TableColumn* base = column_named(columns, name.substr(0, dot));
  if (!base || base->value_class != core::ValueClass::Json) return false;
  std::string_view rest = name.substr(dot + 1);
  for (;;) {
    const std::size_t next = rest.find('.');
    // Tested before the end of the path, so that a trailing dot, which leaves `rest` empty, is
    // refused too.
    if (rest.substr(0, next).empty()) return false;
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

// Held while a rows request is awaited: it leaves the grid's in-flight list
// when the worker ends, and a request whose answer was never taken is
// cancelled on the core, so a dropped page read stops at once.
class RowsRequestGuard {
 public:
  RowsRequestGuard(EngineContext engine, std::shared_ptr<TableState> state, std::uint64_t grid, std::uint64_t id)
      : engine_(std::move(engine)), state_(std::move(state)), grid_(grid), id_(id) {}
  // A copy would cancel the same request a second time when it ended.
  RowsRequestGuard(const RowsRequestGuard&) = delete;
  RowsRequestGuard& operator=(const RowsRequestGuard&) = delete;
  ~RowsRequestGuard() {
    {
      std::lock_guard guard(state_->mutex);
      if (auto entry = state_->grid_queries.find(grid_); entry != state_->grid_queries.end()) {
        // A newer query or a closing view may have taken the id off already; then this erases
        // nothing.
        std::erase(entry->second.in_flight, id_);
      }
    }
    // Still unfinished here means the worker was destroyed before its answer came. The cancel goes
    // out after the lock above is released.
    if (!finished_) send_cancel(*engine_, id_);
  }

  // Only rules out the cancel. The id stays listed until the guard is destroyed, which lets the
  // worker still ask, after the answer, whether the request was its own.
  void finish() { finished_ = true; }

 private:
  EngineContext engine_;
  std::shared_ptr<TableState> state_;
  std::uint64_t grid_;
  std::uint64_t id_;
  bool finished_ = false;
};

// Counts the rows under the filter and settles the grid's filtered count,
// only while that count is still the one running under `id`. The signal is
// finished in every case, so no waiting query is left behind.
// It holds only the request sender, so a count still running never keeps the
// engine alive.
base::Async<void> run_filtered_count(base::UnboundedSender<core::CoreMessage> requests,
                                     std::shared_ptr<TableState> state, std::uint64_t grid, std::uint64_t id,
                                     std::shared_ptr<FilteredCountSignal> signal, core::requests::CountRows request) {
  core::CoreReplyReceiver reply =
      core::send_core_request(requests, core::cancellable(id, core::CoreRequest(std::move(request))));
  auto counted = core::reply_as<std::int64_t>(co_await core::await_core_reply(std::move(reply)));
  {
    std::lock_guard guard(state->mutex);
    if (auto entry = state->grid_queries.find(grid); entry != state->grid_queries.end()) {
      FilteredCount& filtered = entry->second.filtered;
      // Both tests are needed: after a filter change the entry may hold no count, or a newer one
      // under another id, and this late answer must not settle that.
      if (filtered.status == FilteredCount::Status::Running && filtered.request_id == id) {
        if (counted) {
          filtered.status = FilteredCount::Status::Known;
          filtered.count = *counted < 0 ? 0 : static_cast<std::uint64_t>(*counted);
        } else {
          // A failed count stays failed for later queries that change only the sort; a change of
          // filters or a repeat of the same query under a larger number starts over.
          filtered.status = FilteredCount::Status::Failed;
        }
        filtered.request_id = 0;
        filtered.waiters = 0;
        filtered.signal.reset();
      }
    }
  }
  // Finished after the result is stored and the lock released, so a query that wakes here finds
  // the settled count.
  signal->done.finish();
}

}  // namespace

std::optional<std::string> unknown_query_column(std::span<const TableColumn> columns, const GridQuery& query) {
  if (query.sort && !known_sort_column(columns, query.sort->column)) return query.sort->column;
  for (const core::TableSort& sort : query.then_by) {
    if (!known_sort_column(columns, sort.column)) return sort.column;
  }
  for (const core::FilterCondition& condition : query.filters) {
    if (!known_filter_column(columns, condition.column)) return condition.column.str();
  }
  for (const auto& group : query.any_of) {
    for (const core::FilterCondition& condition : group) {
      if (!known_filter_column(columns, condition.column)) return condition.column.str();
    }
  }
  return std::nullopt;
}

base::Async<core::Result<GridPage>> query_table_rows(EngineContext engine, std::uint64_t handle, std::string schema,
                                                     std::string name, std::uint64_t grid, std::uint64_t number,
                                                     GridQuery query, std::uint64_t offset, std::uint32_t limit,
                                                     GridPageWriter writer) {
  auto view = open_view_of(*engine, handle, schema, name);
  if (!view) co_return std::unexpected(std::move(view.error()));
  if (auto bad = unknown_query_column(view->columns, query)) {
    co_return std::unexpected(core::VeskError(core::ErrorKind::NotFound, std::string(no_column_named_text) + *bad));
  }

  // Drawn before the read goes out and handed on with the rows, so they are recorded under the
  // query's place in the order and not under the time the answer came.
  const std::uint64_t seq = next_table_query_seq(*engine->tables, handle, schema, name);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine->tables, handle, schema, name);
  const bool has_filter = query.has_filter();
  std::vector<std::uint64_t> to_cancel;
  std::uint64_t rows_id = 0;
  std::optional<std::uint64_t> count_id;
  std::shared_ptr<FilteredCountSignal> count_signal;
  std::optional<std::uint64_t> known_count;
  bool older = false;
  {
    std::lock_guard guard(state->mutex);
    const std::uint64_t use = ++state->grid_use_counter;
    auto found = state->grid_queries.find(grid);
    if (found == state->grid_queries.end()) {
      // At the limit the least recently used grid makes room. Its requests are cancelled, and a
      // page still waiting on them finds no entry and ends as superseded.
      if (state->grid_queries.size() >= max_grid_entries) {
        auto oldest = std::ranges::min_element(state->grid_queries, {},
                                               [](const auto& entry) { return entry.second.used; });
        GridQueryEntry& evicted = oldest->second;
        to_cancel.insert(to_cancel.end(), evicted.in_flight.begin(), evicted.in_flight.end());
        if (evicted.filtered.status == FilteredCount::Status::Running) to_cancel.push_back(evicted.filtered.request_id);
        state->grid_queries.erase(oldest);
      }
      found = state->grid_queries.emplace(grid, GridQueryEntry{}).first;
    }
    GridQueryEntry& entry = found->second;
    entry.used = use;
    // With the entry at number 5, a request numbered 4 is refused, another page of the same query
    // at 5 runs beside the first, and 6 replaces both.
    if (number < entry.number) {
      older = true;
    } else {
      const bool same_query = query == entry.query;
      // A new sort keeps the filtered count, since the same rows match. The same query under a
      // larger number is a reload, so its count is made afresh.
      const bool filters_changed = query.filters != entry.query.filters || query.any_of != entry.query.any_of ||
                                   (same_query && number > entry.number);
      if (!same_query || number != entry.number) {
        to_cancel.insert(to_cancel.end(), entry.in_flight.begin(), entry.in_flight.end());
        entry.in_flight.clear();
      }
      if (filters_changed) {
        if (entry.filtered.status == FilteredCount::Status::Running) to_cancel.push_back(entry.filtered.request_id);
        // Queries already waiting hold their own reference to the old signal, so dropping the
        // entry's does not strand them.
        entry.filtered = FilteredCount{};
      }
      entry.query = query;
      entry.number = number;
      rows_id = next_request_id(*engine);
      // Listed before the read is sent and under the same lock as the number, so a newer query
      // that comes next finds the id to cancel.
      entry.in_flight.push_back(rows_id);
      if (has_filter) {
        FilteredCount& filtered = entry.filtered;
        switch (filtered.status) {
          case FilteredCount::Status::Known: known_count = filtered.count; break;
          case FilteredCount::Status::Failed: break;
          case FilteredCount::Status::Running:
            ++filtered.waiters;
            count_signal = filtered.signal;
            break;
          case FilteredCount::Status::None:
            count_id = next_request_id(*engine);
            count_signal = std::make_shared<FilteredCountSignal>();
            // Marked as running before the lock is released, so a second query with this filter
            // joins this count and does not start its own.
            filtered = FilteredCount{.status = FilteredCount::Status::Running,
                                     .request_id = *count_id,
                                     .signal = count_signal,
                                     .waiters = 1,
                                     .conditions = query.filters,
                                     .groups = query.any_of};
            break;
        }
      }
    }
  }
  // Cancels go out only once the state's lock is released.
  for (std::uint64_t id : to_cancel) send_cancel(*engine, id);
  // An older query drew no request id, so it has to leave before the guard and the read use
  // `rows_id`.
  if (older) co_return std::unexpected(superseded());

  core::requests::FetchTablePage read{.connection = handle, .table = {schema, name}, .columns = view->columns};
  read.page.sort = query.sort;
  read.page.sorts = query.then_by;
  read.page.filter.conditions = query.filters;
  read.page.filter.any_of = query.any_of;
  read.page.offset = offset;
  read.page.limit = limit;
  // From here on, leaving by any path takes the id off the list, and leaving before `finish` also
  // cancels the read.
  RowsRequestGuard rows_guard(engine, state, grid, rows_id);
  core::CoreReplyReceiver rows_reply =
      core::send_core_request(engine->core.requests, core::cancellable(rows_id, core::CoreRequest(std::move(read))));

  // The count is a task of its own, so it runs beside the page read and goes on for other waiting
  // queries if this page is dropped.
  if (count_id) {
    core::requests::CountRows count{.connection = handle, .table = {schema, name}, .columns = view->columns};
    count.filter.conditions = query.filters;
    count.filter.any_of = query.any_of;
    (void)base::spawn(engine->executor,
                      run_filtered_count(engine->core.requests, state, grid, *count_id, count_signal, std::move(count)));
  }

  auto rows = core::reply_as<core::TablePage>(co_await core::await_core_reply(std::move(rows_reply)));
  rows_guard.finish();
  if (!rows) {
    // Cancelled has two readings: an id gone from the list was replaced, evicted or closed, and is
    // reported as superseded; an id still listed was cancelled for another cause, and that error
    // is passed on.
    if (rows.error().kind == core::ErrorKind::Cancelled) {
      bool still_ours = false;
      {
        std::lock_guard guard(state->mutex);
        if (auto entry = state->grid_queries.find(grid); entry != state->grid_queries.end()) {
          still_ours = std::ranges::find(entry->second.in_flight, rows_id) != entry->second.in_flight.end();
        }
      }
      if (!still_ours) co_return std::unexpected(superseded());
    }
    co_return std::unexpected(std::move(rows.error()));
  }

  // Rows read after an import's outcome went unknown show the owner what it wrote.
  note_import_target_read(*engine, handle, schema, name, rows_id);
  if (count_signal) co_await count_signal->done.wait();

  GridPage page;
  {
    std::lock_guard guard(state->mutex);
    auto entry = state->grid_queries.find(grid);
    // A newer query may have arrived during the waits above, so rows that were read in full are
    // still dropped when the number has moved on.
    if (entry == state->grid_queries.end() || entry->second.number != number) {
      co_return std::unexpected(superseded());
    }
    if (known_count) {
      page.filtered_count = known_count;
    } else if (count_signal && entry->second.filtered.status == FilteredCount::Status::Known) {
      // Read only if the shared count succeeded; otherwise the page goes back without a filtered
      // count and is not failed for it.
      page.filtered_count = entry->second.filtered.count;
    }
  }
  page.keys.reserve(rows->rows.size());
  const std::vector<std::size_t> key_positions = row_key_positions(view->columns);
  for (const core::PageRow& row : rows->rows) {
    // One entry is added per row, empty where no key forms, so `keys[i]` belongs to `rows[i]`:
    // three rows with no key on the second give key, none, key.
    RowKeyResult key = row_key_at(key_positions, view->columns.size(), row);
    if (auto* formed = std::get_if<RowKey>(&key)) {
      page.keys.emplace_back(std::move(*formed));
    } else {
      page.keys.emplace_back(std::nullopt);
    }
  }
  // Moved only now, because the loop above reads the rows to form their keys.
  page.page = std::move(*rows);
  page.generation = number;
  // Looked up again after the waits, so the page carries the open view's present count, or none if
  // the table has no open view.
  if (auto now = copy_open_table(*engine, handle, schema, name)) page.row_count = now->row_count;
  note_table_row_count(engine, handle, schema, name, page.row_count);
  if (writer) {
    page.written = writer(page);
    // The writer has run by now, so rows and keys can move. Schema and name move with them and
    // must not be read below.
    page.to_keep = PageRowsToKeep{engine,          handle, std::move(schema), std::move(name), view->columns,
                                  std::move(page.page.rows), std::move(page.keys), seq};
    page.page.rows.clear();
    page.keys.clear();
  } else {
    // Without a writer the rows stay in the page for the caller, so they are recorded here before
    // it returns.
    record_copied_rows(*engine, handle, schema, name, view->columns, page.page.rows, seq);
  }
  co_return page;
}

void keep_page_rows(PageRowsToKeep rows) {
  record_keyed_rows(*rows.engine, rows.handle, rows.schema, rows.name, rows.columns, std::move(rows.rows),
                    std::move(rows.keys), rows.query_seq);
}

void cancel_grid_requests(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name, std::uint64_t grid) {
  std::shared_ptr<TableState> state = table_state_get(*engine.tables, handle, schema, name);
  // The state is looked up without opening one, so closing a view of a table with no state does
  // nothing.
  if (!state) return;
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard guard(state->mutex);
    auto it = state->grid_queries.find(grid);
    if (it == state->grid_queries.end()) return;
    ids = std::move(it->second.in_flight);
    // Emptying the list is what makes the cancelled pages end as superseded and not with a plain
    // Cancelled error.
    it->second.in_flight.clear();
    // The count task finishes its signal whatever became of the count.
    if (it->second.filtered.status == FilteredCount::Status::Running) ids.push_back(it->second.filtered.request_id);
  }
  // Sent after the lock is released, from the ids gathered under it.
  for (const std::uint64_t id : ids) send_cancel(engine, id);
}

}  // namespace vesk::engine
