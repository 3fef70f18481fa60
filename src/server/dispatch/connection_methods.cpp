/*
 * Answers the requests to connect, to list saved connections and to save one. connection_method
 * picks the handler, and each handler leaves store reads and writes to a lambda that holds its own
 * handles and data and runs on the blocking pool. Connecting and saving also pass through
 * spawn_and_await, while a listing does not. Listing and saving share the dispatcher state in
 * which password answers are kept, so a save makes it forget the connection before a new summary
 * is built.
 */
#include "server/dispatch/connection_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/connection_groups.h"
#include "engine/connections/store_connection.h"
#include "server/dispatch/connect_wait.h"
#include "server/dispatch/connection_draft.h"
#include "server/dispatch/connection_listing.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/wire/connection_replies.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

namespace {

// The parameters are taken by value, as they must live in the coroutine across its waits; key is
// used again for the reply once the connecting is done.
base::Async<MethodResult> connect_task(engine::EngineContext engine, std::string key,
                                       std::optional<std::string> trust, std::chrono::nanoseconds limit) {
  auto connecting = connect_and_wait(engine, key, std::move(trust), limit);
  core::Result<engine::ConnectionState> state = co_await std::move(connecting);
  // Covers only the case where no state came back. A connection that failed is a state like the
  // others and is answered by connect_reply below.
  if (!state) co_return std::unexpected(ErrorDto::from_error(state.error()));
  const ConnectOutcome outcome = connect_outcome_of(*state);
  // A failure's explanation reads the saved connection and may read the AWS
  // files beside it: the reply is built on the blocking pool.
  auto reply = [engine, key, outcome]() -> MethodResult {
    std::optional<engine::SavedConnection> saved;
    if (std::holds_alternative<connect_outcome::Failed>(outcome)) {
      // A find that fails is passed over: saved stays empty and the reply is still built from the
      // outcome.
      if (auto found = engine::find_saved_connection(*engine, key)) saved = std::move(*found);
    }
    return connect_reply(*engine, outcome, saved);
  };
  co_return co_await base::run_blocking(std::move(reply));
}

base::Async<MethodResult> connect(UiRequest request, ArmContext context) {
  auto& params = request.params<params::ConnectParams>();
  std::optional<std::string> trust;
  if (params.trust) trust = params.trust->str();
  auto work = connect_task(context.engine, params.id.str(), std::move(trust), context.session->session_time);
  co_return co_await spawn_and_await(std::move(work));
}

base::Async<MethodResult> list_connections(ArmContext context) {
  auto listing = [engine = context.engine, dispatcher = context.session->server_map]() -> MethodResult {
    auto connections = engine::load_saved_connections(*engine);
    if (!connections) return std::unexpected(ErrorDto::from_error(connections.error()));
    auto summaries = summarize_connections(*engine, *dispatcher, *connections);
    if (!summaries) return std::unexpected(ErrorDto::from_error(summaries.error()));
    return to_reply_value(ListConnectionsResult{std::move(*summaries)});
  };
  co_return co_await run_blocking_and_await(std::move(listing), "The connections could not be read");
}

// The most labels one save may carry: 2000 pass, 2001 are refused before any entry is built.
constexpr std::size_t max_labelled_databases = 2000;

// All checks come before the saving lambda is built, so a refusal leaves the store as it was. What
// is saved then goes in through one call to store_saved_connection.
base::Async<MethodResult> save_connection(UiRequest request, ArmContext context) {
  auto& params = request.params<params::SaveConnectionParams>();
  const params::ConnectionDraftDto& draft = params.connection;
  if (auto over = check_max_chars("The name", draft.name.view(), 200)) co_return std::unexpected(ErrorDto::refused(*over));
  if (draft.label) {
    if (auto over = check_max_chars("The label", draft.label->view(), 200)) {
      co_return std::unexpected(ErrorDto::refused(*over));
    }
  }
  // Only the password may be taken from a URL. This is checked ahead of secret_update, which is
  // given both secrets alike.
  if (params.ssh_secret && std::holds_alternative<params::kept_secret::FromUrl>(*params.ssh_secret)) {
    co_return std::unexpected(ErrorDto::refused("A URL cannot carry an SSH secret"));
  }
  auto password = secret_update(params.password);
  if (!password) co_return std::unexpected(std::move(password.error()));
  auto ssh_secret = secret_update(params.ssh_secret);
  if (!ssh_secret) co_return std::unexpected(std::move(ssh_secret.error()));

  // Stays empty when the request carried no labels, which is not the same as a list with no
  // entries: that one gives an engaged, empty vector. The engine is passed the difference.
  std::optional<std::vector<engine::DatabaseEnvEntry>> database_envs;
  if (params.database_labels) {
    if (params.database_labels->size() > max_labelled_databases) {
      co_return std::unexpected(ErrorDto::refused("That is too many databases to label at once"));
    }
    database_envs.emplace();
    database_envs->reserve(params.database_labels->size());
    // Entries keep the request's order and duplicates are passed on; one name that is too long
    // refuses the whole save.
    for (const params::DatabaseLabelDto& label : *params.database_labels) {
      if (auto over = check_max_chars("The database name", label.name.view(), 200)) {
        co_return std::unexpected(ErrorDto::refused(*over));
      }
      database_envs->push_back({label.name.str(), label.env});
    }
  }

  const bool url_had_no_password = password->url_had_no_password;
  // Mutable because the connection and both secrets are moved on into the store call, so the
  // lambda can do its work only once.
  auto saving = [engine = context.engine, dispatcher = context.session->server_map,
                 connection = saved_connection_of_draft(draft), password = std::move(password->change),
                 ssh_secret = std::move(ssh_secret->change), database_envs = std::move(database_envs),
                 url_had_no_password]() mutable -> MethodResult {
    auto saved = engine::store_saved_connection(*engine, std::move(connection), std::move(password),
                                                std::move(ssh_secret), database_envs);
    if (!saved) return std::unexpected(ErrorDto::from_error(saved.error()));
    // The secret may have changed: the next listing asks the store again.
    forget_connection_in_dispatcher(*dispatcher, saved->connection.id);
    // The save stands even when the colours cannot be read back: the reply
    // still names the new connection.
    std::optional<engine::SidebarColor> color;
    if (auto stored = engine::read_connection_color(*engine->store, saved->connection.id)) color = *stored;
    // Comes after the forget, so the password flags are looked up anew.
    SaveConnectionResult reply{summarize_connection(*engine, *dispatcher, saved->connection, color), saved->is_new,
                               saved->reconnect, saved->keychain_failed, url_had_no_password};
    return to_reply_value(reply);
  };
  auto work = run_blocking_and_await(std::move(saving), "The connection could not be saved");
  co_return co_await spawn_and_await(std::move(work));
}

}  // namespace

// The same methods must have a case in connection_method, or one claimed here ends in its default
// and is answered as not available.
bool answers_connection_method(Method method) {
  switch (method) {
    case Method::connect:
    case Method::listConnections:
    case Method::saveConnection:
      return true;
    default:
      return false;
  }
}

base::Async<MethodResult> connection_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    case Method::connect: {
      auto answering = connect(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::listConnections: {
      auto answering = list_connections(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::saveConnection: {
      auto answering = save_connection(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    default:
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
