#include "engine/sessions/close_connection.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "core/bridge/core_client.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/close_tabs.h"
#include "engine/tables/pending_save.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

CloseReport close_report(const EngineState& engine, std::string_view connection_id, const UnsavedWork& counts) {
  const StagedWork staged = staged_work_of_connection(engine, connection_id);
  CloseReport report;
  report.open_work = counts.tabs + staged.tables;
  report.uncommitted_transactions = counts.transactions;
  report.unsaved_edits = counts.edits + staged.tables;
  report.running_queries = counts.running + staged.saving;
  report.staged_tables = staged.tables;
  report.staged_changes = staged.changes;
  report.tables_saving = staged.saving;
  return report;
}

// Every table state of the connection, marked closing under its own lock
// before an unforced close counts: a change that lands first is counted, a
// later one is refused instead of going with the close.
std::vector<std::shared_ptr<TableState>> fence_connection_tables(const EngineState& engine,
                                                                 std::string_view connection_id) {
  std::vector<std::shared_ptr<TableState>> fenced;
  for (std::uint64_t handle : handles_of_connection(engine, connection_id)) {
    for (const TableKey& key : engine.tables->keys_of(handle)) {
      std::shared_ptr<TableState> state = engine.tables->get(key);
      if (!state) continue;
      std::lock_guard guard(state->mutex);
      if (state->closing) continue;
      state->closing = true;
      fenced.push_back(std::move(state));
    }
  }
  return fenced;
}

void lift_fences(const std::vector<std::shared_ptr<TableState>>& fenced) {
  for (const std::shared_ptr<TableState>& state : fenced) {
    std::lock_guard guard(state->mutex);
    state->closing = false;
  }
}

}  // namespace

base::Async<DisconnectOutcome> disconnect_connection(EngineContext engine, std::string connection_id,
                                                     UnsavedWork counts, bool force) {
  if (!force) {
    const std::vector<std::shared_ptr<TableState>> fenced = fence_connection_tables(*engine, connection_id);
    CloseReport report = close_report(*engine, connection_id, counts);
    if (report.open_work != 0) {
      lift_fences(fenced);
      co_return DisconnectOutcome{std::move(report)};
    }
  }
  // An unforced close reaches here only with nothing staged, so the drafts
  // it drops are those of open grids; a draft of a table not opened in this
  // run goes only when the owner forced the close.
  // A table whose save is in flight keeps its draft with the save's mark
  // until the save's answer settles it: the draft neither goes nor comes
  // back as work a second save would apply again.
  std::vector<base::CancelHandle> saves;
  for (std::uint64_t handle : handles_of_connection(*engine, connection_id)) {
    for (base::CancelHandle& save : engine->tables->outstanding_saves_of(handle)) saves.push_back(std::move(save));
    for (const TableKey& table : engine->tables->kept_draft_keys_of(handle)) {
      if (engine->tables->has_outstanding_save(save_table_identity(*engine, handle, table.schema, table.name))) continue;
      if (force || engine->tables->has_view(handle, table)) forget_table_view(*engine, handle, table);
    }
  }
  // Closed before the handles go, so an open under way cannot register its
  // handle afterwards.
  engine->sessions->mark_connection_closed(connection_id, false);
  std::vector<core::CoreReplyReceiver> closes;
  for (std::uint64_t handle : handles_of_connection(*engine, connection_id)) {
    for (core::CoreReplyReceiver& reply : release_core_handle(*engine, handle)) closes.push_back(std::move(reply));
  }
  // The core's close cancels the saves running on the handles and waits for
  // them; each answer (rolled back, or committed when the cancel came too
  // late) is then merged into the kept draft, which this waits for. A save
  // still unanswered at the limit leaves its draft marked as sent.
  for (core::CoreReplyReceiver& reply : closes) (void)co_await core::await_core_reply(std::move(reply));
  co_await wait_for_save_answers(std::move(saves), save_answer_wait_on_close);
  co_return DisconnectOutcome{};
}

base::Async<DisconnectOutcome> disconnect_and_remember(EngineContext engine, std::string connection_id,
                                                       UnsavedWork counts, bool force) {
  DisconnectOutcome outcome = co_await disconnect_connection(engine, connection_id, counts, force);
  if (!outcome.closed()) co_return outcome;
  forget_connection_state(*engine, connection_id);
  auto forget = [engine, connection_id] { forget_in_last_session(*engine, connection_id); };
  co_await base::run_blocking(std::move(forget));
  co_return outcome;
}

base::Async<ReconnectOutcome> reconnect_connection(EngineContext engine, std::string connection_id,
                                                   UnsavedWork counts, bool force) {
  ConnectionState state = engine->sessions->connection_state(connection_id);
  if (state.is_closed()) {
    if (!engine->sessions->was_abandoned(connection_id)) co_return ReconnectOutcome{std::move(state)};
  } else {
    DisconnectOutcome closed = co_await disconnect_connection(engine, connection_id, counts, force);
    if (closed.refused) co_return ReconnectOutcome{std::move(*closed.refused)};
  }
  core::Result<ConnectionState> connected = co_await connect_connection(engine, connection_id, std::nullopt);
  if (!connected) co_return ReconnectOutcome{std::move(connected.error())};
  co_return ReconnectOutcome{std::move(*connected)};
}

base::Async<RestartOutcome> restart_connection(EngineContext engine, std::string connection_id, bool force) {
  if (auto found = co_await load_saved_connection(engine, connection_id); !found) {
    co_return RestartOutcome{std::move(found.error())};
  }
  if (!engine->sessions->connection_state(connection_id).is_closed()) {
    const UnsavedWork counts = tabs_on_connection(*engine, connection_id);
    DisconnectOutcome closed = co_await disconnect_connection(engine, connection_id, counts, force);
    if (closed.refused) co_return RestartOutcome{std::move(*closed.refused)};
  }
  core::Result<ConnectionState> connected = co_await connect_connection(engine, connection_id, std::nullopt);
  if (!connected) co_return RestartOutcome{std::move(connected.error())};
  auto read_saved = [engine, connection_id] { return saved_connection_opt(*engine->store, connection_id); };
  std::optional<SavedConnection> saved = co_await base::run_blocking(std::move(read_saved));
  Restarted restarted;
  restarted.state = engine->sessions->connection_state_view(connection_id);
  restarted.saved = std::move(saved);
  co_return RestartOutcome{std::move(restarted)};
}

std::optional<SavedConnection> saved_connection_opt(Store& store, std::string_view connection_id) {
  try {
    auto found = find_saved_connection(store, connection_id);
    if (!found) return std::nullopt;
    return std::move(*found);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vesk::engine
