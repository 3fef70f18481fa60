/*
 * Answers six connection requests by handing each to the engine inside a coroutine task and
 * wording the result as JSON. connection_shell_method picks the handler; the handler copies what
 * it needs out of the request into a `task` lambda, and spawn_and_await brings the task's result
 * back. Engine commands are awaited directly, while state_reply, reconnect_reply and
 * database_switch_reply run under base::run_blocking. Unsaved work and engine errors become an
 * ErrorDto on the unexpected side, except in switch_database, where database_switch_reply words
 * the outcome.
 */
#include "server/dispatch/connection_shell_methods.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/query_tab_database.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/connection_tasks.h"
#include "engine/shell/connection_work.h"
#include "engine/shell/switch_database.h"
#include "server/dispatch/database_switch_reply.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/connection_group_params.h"
#include "server/params/database_params.h"
#include "server/wire/connection_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/refused_close_error.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

namespace json = base::json;

// Checked before a task is made, so a database name over the limit of 200 never reaches the
// engine. None means the name may go on.
std::optional<ErrorDto> over_limit(std::string_view text) {
  if (auto over = check_max_chars("The database name", text, 200)) return ErrorDto::refused(std::move(*over));
  return std::nullopt;
}

// The connection's state as the sidebar shows it. Blocking.
json::Value state_reply(const engine::EngineState& engine, std::string_view key) {
  const engine::ConnectionStateView view = engine.sessions->connection_state_view(key);
  // A key without a saved connection still gets a reply: the encoder is then handed a null
  // pointer. Otherwise it gets a pointer to this local, which lives until the call returns.
  const std::optional<engine::SavedConnection> saved = engine::saved_connection_opt(*engine.store, key);
  // Keeps its defaults unless the connection is open. For an open one the facts are assigned as a
  // whole and the label id set afterwards; the other order would lose the label to the assignment.
  OpenDatabaseFacts open;
  if (const auto* opened = view.state.if_open()) {
    open = open_database_facts(engine, opened->handle);
    open.label_id = engine::connection_label_id(engine, key);
  }
  return encode_connection_state_reply(view, saved ? &*saved : nullptr, open);
}

// Answers a task's refusal or error; none when it was done.
template <class Done>
std::optional<ErrorDto> task_error(const engine::ConnectionTaskOutcome<Done>& outcome) {
  // Callers take none to mean `Done`. remove_connection then reads the removal with std::get,
  // which would throw for either of the two alternatives handled here.
  if (const auto* work = std::get_if<engine::UnsavedWork>(&outcome.value)) return refused_close_error(*work);
  if (const auto* error = std::get_if<core::VeskError>(&outcome.value)) return ErrorDto::from_error(*error);
  return std::nullopt;
}

// Switches the connection to another database. The engine's result carries the outcome and the
// database used before, so for a move from "app" to "logs" the reply is built with previous "app"
// and database "logs".
base::Async<MethodResult> switch_database(UiRequest request, ArmContext context) {
  auto& params = request.params<params::SwitchDatabaseParams>();
  if (auto refused = over_limit(params.database.view())) co_return std::unexpected(*refused);
  // The lambda is itself a coroutine, so it captures nothing and takes its state as parameters:
  // those are copied into its own frame and survive each suspension, while captures would tie the
  // task to the handler's frame. The other `task` lambdas here follow the same rule.
  auto task = [](engine::EngineContext engine, std::string id, std::string database,
                 bool force) -> base::Async<MethodResult> {
    engine::DatabaseSwitchResult result = co_await engine::switch_database(engine, id, database, force);
    auto reply = [engine, id, database, result = std::move(result)] {
      return database_switch_reply(*engine, id, database, result.previous, result.outcome);
    };
    co_return co_await base::run_blocking(std::move(reply));
  };
  auto work = task(context.engine, params.id.str(), params.database.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// Removes a connection and reports what went with it. The tab ids are copied in the engine's
// order: dropping tabs 4 and 7 gives droppedTabs [4, 7], and dropping none gives an empty array
// rather than a missing field.
base::Async<MethodResult> remove_connection(UiRequest request, ArmContext context) {
  auto& params = request.params<params::RemoveConnectionParams>();
  // The shared_ptr keeps the dispatcher state alive across the engine call, because it is used
  // again once that call is done.
  auto task = [](engine::EngineContext engine, std::shared_ptr<DispatcherState> dispatcher, std::string key,
                 bool force) -> base::Async<MethodResult> {
    auto outcome = co_await engine::remove_connection_command(engine, key, force);
    // Whatever the outcome, the key's cached secret presence is read afresh.
    forget_connection_in_dispatcher(*dispatcher, key);
    // This early return has to stay below the forget step; above it, a refused removal would leave
    // the cached entry in place.
    if (auto error = task_error(outcome)) co_return std::unexpected(std::move(*error));
    const auto& removal = std::get<engine::ConnectionRemoval>(outcome.value);
    json::Array dropped;
    for (std::uint64_t tab : removal.dropped_tabs) dropped.push_back(json::Value(tab));
    co_return json::Value(json::Object{{"id", json::Value(removal.removed.id)},
                                       {"groupKey", json::Value(removal.removed.group_key)},
                                       {"groupStillUsed", json::Value(removal.removed.group_still_used)},
                                       {"droppedTabs", json::Value(std::move(dropped))}});
  };
  auto work = task(context.engine, context.session->server_map, params.id.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// Takes the same parameters as disconnect, but runs close_database_command and answers a bare ok
// instead of the connection's state.
base::Async<MethodResult> close_database(UiRequest request, ArmContext context) {
  auto& params = request.params<params::DisconnectParams>();
  auto task = [](engine::EngineContext engine, std::string key, bool force) -> base::Async<MethodResult> {
    auto outcome = co_await engine::close_database_command(engine, key, force);
    if (auto error = task_error(outcome)) co_return std::unexpected(std::move(*error));
    co_return json::Value(json::Object{{"ok", json::Value(true)}});
  };
  auto work = task(context.engine, params.id.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

base::Async<MethodResult> disconnect(UiRequest request, ArmContext context) {
  auto& params = request.params<params::DisconnectParams>();
  auto task = [](engine::EngineContext engine, std::string id, bool force) -> base::Async<MethodResult> {
    auto outcome = co_await engine::disconnect_command(engine, id, force);
    if (auto error = task_error(outcome)) co_return std::unexpected(std::move(*error));
    // Built only after the command has succeeded, so the sidebar gets the state the disconnect
    // left behind and not the one before it.
    auto reply = [engine, id] { return state_reply(*engine, id); };
    co_return co_await base::run_blocking(std::move(reply));
  };
  auto work = task(context.engine, params.id.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// The connect outcome of an open or failed reconnect; the state reply of a
// connection left closed.
MethodResult reconnect_reply(const engine::EngineState& engine, std::string_view key,
                             const engine::ConnectionState& state) {
  if (const auto* open = state.if_open()) {
    const ConnectOutcome outcome =
        connect_outcome::Connected{open->handle, open->facts.server_version, open->facts.table_count};
    return connect_reply(engine, outcome, std::nullopt);
  }
  // Points into `state`, which the caller keeps alive, and the error is copied into the outcome
  // before returning. A connection that failed and one that was lost are worded alike; for both
  // the saved connection is looked up and passed along, which the connected reply above does
  // without.
  const core::VeskError* error = nullptr;
  if (const auto* failed = std::get_if<engine::ConnectionState::Failed>(&state.value)) error = &failed->error;
  if (const auto* lost = std::get_if<engine::ConnectionState::Lost>(&state.value)) error = &lost->error;
  if (error) {
    const ConnectOutcome outcome = connect_outcome::Failed{*error};
    return connect_reply(engine, outcome, engine::saved_connection_opt(*engine.store, key));
  }
  return state_reply(engine, key);
}

// Reconnects the connection's keys one after the other and answers for the first. The given id is
// reduced to the connection's id before the keys are listed, so the key of a single database leads
// to the keys of the whole connection.
base::Async<MethodResult> reconnect_after_edit(UiRequest request, ArmContext context) {
  auto& params = request.params<params::DisconnectParams>();
  auto task = [](engine::EngineContext engine, std::string id, bool force) -> base::Async<MethodResult> {
    auto read_keys = [engine, id] { return engine::connection_keys_of(*engine, engine::connection_id_of_key(id)); };
    std::vector<std::string> keys = co_await base::run_blocking(std::move(read_keys));
    std::optional<engine::ConnectionState> first;
    // The first refusal or error ends the run, and earlier reconnects are not undone. With keys
    // k1, k2 and k3 and unsaved work at k2, k1 has already been through, k3 is not tried, and the
    // caller gets only the refusal.
    for (const std::string& key : keys) {
      engine::ReconnectOutcome outcome = co_await engine::reconnect_tabs_connection(engine, key, force);
      if (const auto* report = std::get_if<engine::CloseReport>(&outcome.value)) {
        co_return std::unexpected(refused_close_error(engine::unsaved_work_of_report(*report)));
      }
      if (const auto* error = std::get_if<core::VeskError>(&outcome.value)) {
        co_return std::unexpected(ErrorDto::from_error(*error));
      }
      // A connection state that is failed or lost does not stop the loop: it is a result like an
      // open one, and reconnect_reply words it if it belongs to the first key.
      if (!first) first = std::get<engine::ConnectionState>(outcome.value);
    }
    auto reply = [engine, key = keys.front(), state = std::move(*first)] { return reconnect_reply(*engine, key, state); };
    co_return co_await base::run_blocking(std::move(reply));
  };
  auto work = task(context.engine, params.id.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// Moves one query tab, named by its number, to another database and answers with the workspace
// that results. There is no force flag to pass here.
base::Async<MethodResult> switch_query_database(UiRequest request, ArmContext context) {
  auto& params = request.params<params::SwitchQueryDatabaseParams>();
  if (auto refused = over_limit(params.database.view())) co_return std::unexpected(*refused);
  auto task = [](engine::EngineContext engine, std::uint64_t tab, std::string database) -> base::Async<MethodResult> {
    core::Result<engine::WorkspaceDto> moved = co_await engine::switch_query_tab_database(engine, tab, database);
    if (!moved) {
      // Not-found errors keep the form from_error gives them; any other error is refused with its
      // message alone.
      if (moved.error().kind == core::ErrorKind::NotFound) co_return std::unexpected(ErrorDto::from_error(moved.error()));
      co_return std::unexpected(ErrorDto::refused(moved.error().message));
    }
    co_return to_reply_value(workspace_of_engine(*moved));
  };
  auto work = task(context.engine, params.tab, params.database.str());
  co_return co_await spawn_and_await(std::move(work));
}

}  // namespace

// Has to list the same methods as the switch in connection_shell_method: one named only here would
// be answered with not_available.
bool answers_connection_shell_method(Method method) {
  switch (method) {
    case Method::switchDatabase:
    case Method::removeConnection:
    case Method::closeDatabase:
    case Method::disconnect:
    case Method::reconnectAfterEdit:
    case Method::switchQueryDatabase:
      return true;
    default:
      return false;
  }
}

// The method is read before the request is moved into a handler. On the default branch nothing has
// been moved yet, so the request can still be asked for its method.
base::Async<MethodResult> connection_shell_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    case Method::switchDatabase: {
      auto answering = switch_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::removeConnection: {
      auto answering = remove_connection(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::closeDatabase: {
      auto answering = close_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::disconnect: {
      auto answering = disconnect(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::reconnectAfterEdit: {
      auto answering = reconnect_after_edit(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::switchQueryDatabase: {
      auto answering = switch_query_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    default:
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
