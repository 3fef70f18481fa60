/*
 * Answers the requests around saved connections: labels, table refresh, SSH host keys, AWS,
 * tunnels, restarts and URLs. `connection_extras_method` picks one arm by the request's method,
 * and the arm gives a JSON value or an `ErrorDto`. Arms that read the store or files pack what
 * they need into a closure for the blocking pool, while arms that wait on longer engine work
 * mostly run as a spawned task. Closures and tasks take their own copies of the engine context and
 * texts, so they do not depend on the request.
 */
#include "server/dispatch/connection_extras_methods.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/ssh_config.h"
#include "engine/aws/aws_methods.h"
#include "engine/aws/open_aws_sessions.h"
#include "engine/connections/connection_from_url.h"
#include "engine/connections/connection_groups.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/connection_url.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/database_url.h"
#include "engine/connections/host_keys.h"
#include "engine/connections/label_editing.h"
#include "engine/connections/labels.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/trust_host_key.h"
#include "engine/shell/connection_work.h"
#include "engine/shell/unsaved_work.h"
#include "engine/store/store.h"
#include "server/dispatch/connect_wait.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/connection_tool_params.h"
#include "server/params/tunnel_control_params.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/tunnel/tunnel_import.h"
#include "server/tunnel/tunnel_list.h"
#include "server/tunnel/tunnel_service_client.h"
#include "server/wire/aws_replies.h"
#include "server/wire/connection_replies.h"
#include "server/wire/connection_settings_reply.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/label_palette.h"
#include "server/wire/refused_close_error.h"
#include "server/wire/sidebar_replies.h"
#include "server/wire/table_entry.h"

namespace vesk::server {

namespace {

namespace json = base::json;

json::Value ok_reply() { return json::Value(json::Object{{"ok", json::Value(true)}}); }

// Absent stays absent and a blank text passes through as blank; nothing is trimmed here.
std::optional<std::string> text_of(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// The core's configuration, or an empty one (no data folder, no owner's
// file) for an engine made without it.
core::CoreConfig core_config_of(const engine::EngineState& engine) {
  // Returned by value, so a closure on the blocking pool carries its own configuration instead of
  // a reference into the engine.
  return engine.core.config ? *engine.core.config : core::CoreConfig{};
}

// Runs `work` as a task of its own; a task that throws or is aborted is
// answered kind "other" with `failure`.
base::Async<MethodResult> spawn_with_failure(base::Async<MethodResult> work, std::string failure) {
  // The task runs on the same executor as the coroutine that waits for it.
  auto executor = co_await boost::asio::this_coro::executor;
  base::JoinHandle<MethodResult> task = base::spawn(executor, std::move(work));
  base::JoinResult<MethodResult> joined = co_await std::move(task).join();
  // Only a task that gave no result at all is replaced by `failure`. An error the work itself
  // returned sits inside `joined` and passes through unchanged.
  if (!joined) co_return std::unexpected(ErrorDto::make("other", std::move(failure)));
  co_return std::move(*joined);
}

// ---- labels and tables ----

base::Async<MethodResult> labels(ArmContext context) {
  // Builds the whole reply on the blocking pool: first the labels, then the palette they can be
  // painted with.
  auto call = [engine = context.engine]() -> MethodResult {
    LabelsResult reply;
    std::size_t owners = 0;
    for (engine::Label& label : engine::load_labels(*engine)) {
      // A document written elsewhere past the count is listed up to it.
      if (!label.builtin && ++owners > engine::max_owner_labels) break;
      LabelDto dto{std::move(label.id), std::move(label.name), std::nullopt, std::nullopt, label.builtin,
                   label.rules};
      // A label without a color keeps both color fields empty; they are set together or not at
      // all.
      if (label.color) {
        dto.color = std::string(label_color_word(*label.color));
        dto.color_css = std::string(label_color_css(*label.color));
      }
      reply.items.push_back(std::move(dto));
    }
    // The palette is sent whole, whichever colors the labels use. The index is cast straight to
    // `LabelColor`, so the bound must cover its values: one numbered 8 or more would not be
    // offered.
    for (std::uint8_t index = 0; index < 8; ++index) {
      const auto color = static_cast<engine::LabelColor>(index);
      reply.colors.push_back({std::string(label_color_word(color)), std::string(label_color_css(color))});
    }
    return to_reply_value(reply);
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

base::Async<MethodResult> refresh_tables_task(engine::EngineContext engine, std::string id) {
  std::optional<std::uint64_t> handle;
  // The handle is read before the refresh, so the announcement names the session that was open
  // when the refresh began. A connection that was not open then still gets its tables listed, but
  // nothing is announced.
  const engine::ConnectionState before = engine->sessions->connection_state(id);
  if (const auto* open = before.if_open()) handle = open->handle;
  auto refreshing = engine::refresh_catalog(engine, id);
  core::Result<std::vector<core::TableEntry>> tables = co_await std::move(refreshing);
  // Returns before the announcement, so a failed refresh does not tell others that the catalog
  // changed.
  if (!tables) co_return std::unexpected(ErrorDto::from_error(tables.error()));
  if (handle) engine::announce_catalog_changed(*engine, *handle);
  co_return to_reply_value(ListTablesResult{std::move(*tables)});
}

base::Async<MethodResult> refresh_tables(UiRequest request, ArmContext context) {
  // The id is copied into the task, which may still be waiting when other work runs.
  auto work = refresh_tables_task(context.engine, request.params<params::ConnectionIdParams>().id.str());
  co_return co_await spawn_and_await(std::move(work));
}

// ---- SSH ----

base::Async<MethodResult> forget_host_key(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::ForgetHostKeyParams>());
  // Refuses a host of more than 200 characters before any file is touched.
  if (auto over = check_max_chars("The host", params.host.view(), 200)) {
    co_return std::unexpected(ErrorDto::refused(std::move(*over)));
  }
  // The closure holds the configuration, host and port by value, since the known hosts files are
  // handled on another thread.
  auto call = [config = core_config_of(*context.engine), host = params.host.str(),
               port = params.port]() -> MethodResult {
    auto forgotten = engine::forget_host_key(config, host, port);
    if (!forgotten) return std::unexpected(ErrorDto::from_error(forgotten.error()));
    // Tells removal apart from a host that still stands in the user's file: both can be true at
    // once, so the reply carries two flags and not one.
    ForgetHostKeyResult reply{forgotten->removed, forgotten->still_in_user_file,
                              engine::known_hosts_display_paths(config).second};
    return to_reply_value(reply);
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

base::Async<MethodResult> trust_host_key_task(engine::EngineContext engine, std::string id, std::string fingerprint,
                                              bool after_forget) {
  // `engine` and `id` are passed as copies because the reply below needs them again; the
  // fingerprint is not used after this and is moved.
  auto trusting = engine::trust_host_key(engine, core_config_of(*engine), id, std::move(fingerprint), after_forget);
  core::Result<engine::ConnectionState> state = co_await std::move(trusting);
  if (!state) co_return std::unexpected(ErrorDto::from_error(state.error()));
  // This arm does not go through `connect_and_wait`, so a state that is still connecting is
  // reported at once as already connecting.
  const ConnectOutcome outcome = connect_outcome_of(*state);
  // Built in a closure because looking up the saved connection and wording the reply can read the
  // store, which should not hold up the executor.
  auto reply = [engine, id, outcome]() -> MethodResult {
    std::optional<engine::SavedConnection> saved;
    // Only a failure's explanation reads the saved connection.
    if (std::holds_alternative<connect_outcome::Failed>(outcome)) {
      // A lookup that fails leaves `saved` empty, and the reply is then built without it; the
      // connect's own failure is what gets reported.
      if (auto found = engine::find_saved_connection(*engine, id)) saved = std::move(*found);
    }
    return connect_reply(*engine, outcome, saved);
  };
  co_return co_await base::run_blocking(std::move(reply));
}

base::Async<MethodResult> trust_host_key(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::TrustHostKeyParams>());
  // A flag left out counts as false.
  auto work = trust_host_key_task(context.engine, params.id.str(), params.fingerprint.str(),
                                  params.after_forget.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

base::Async<MethodResult> ssh_config_hosts(ArmContext context) {
  // Listing the hosts reads SSH configuration files, so it runs on the blocking pool with its own
  // copy of the configuration.
  auto call = [config = core_config_of(*context.engine)]() -> MethodResult {
    return to_reply_value(SshConfigHostsResult{core::list_ssh_config_hosts(config)});
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

// ---- AWS ----

base::Async<MethodResult> aws_tools_task() {
  // The engine gives a plain report and not a `Result`, so this arm has no error branch; whatever
  // is wrong with the tools has to be told by the report.
  core::AwsToolsReport report = co_await engine::aws_tools_report();
  co_return to_reply_value(report);
}

base::Async<MethodResult> aws_profiles_task() {
  std::vector<core::AwsProfile> profiles = co_await engine::aws_profiles();
  co_return to_reply_value(AwsProfilesResult{std::move(profiles)});
}

// Awaited in the caller's own coroutine, unlike the other AWS arms, which
// `connection_extras_method` runs as tasks.
base::Async<MethodResult> aws_sessions(ArmContext context) {
  auto listing = engine::list_open_aws_sessions(context.engine->store);
  std::vector<engine::AwsSessionGroup> groups = co_await std::move(listing);
  co_return to_reply_value(AwsSessionsResult{std::move(groups)});
}

// The texts come by value so that the coroutine's frame owns them while the call is under way.
base::Async<MethodResult> aws_terminate_task(std::string session_id, std::optional<std::string> profile,
                                             std::optional<std::string> region) {
  auto ending = engine::handle_aws_terminate_session(std::move(session_id), std::move(profile), std::move(region));
  core::Result<void> ended = co_await std::move(ending);
  if (!ended) co_return std::unexpected(ErrorDto::from_error(ended.error()));
  // Ending a session yields no data, so success is just the "ok" object.
  co_return ok_reply();
}

// Without a profile the engine receives nothing, not an empty name, and the choice is left to it.
base::Async<MethodResult> aws_sign_in_task(std::optional<std::string> profile) {
  auto signing_in = engine::handle_aws_sign_in(std::move(profile));
  core::Result<void> signed_in = co_await std::move(signing_in);
  if (!signed_in) co_return std::unexpected(ErrorDto::from_error(signed_in.error()));
  co_return ok_reply();
}

base::Async<MethodResult> aws_who_am_i_task(std::optional<std::string> profile, std::optional<std::string> region) {
  auto asking = engine::handle_aws_who_am_i(std::move(profile), std::move(region));
  core::Result<std::string> arn = co_await std::move(asking);
  if (!arn) co_return std::unexpected(ErrorDto::from_error(arn.error()));
  // The identity is sent as a single "arn" field, moved out of the result.
  co_return json::Value(json::Object{{"arn", json::Value(std::move(*arn))}});
}

// ---- tunnels ----

std::filesystem::path data_folder_of(const engine::EngineState& engine) {
  // The folder that holds the store's file: a store at /data/vesk/state.db gives /data/vesk. The
  // engine must have a store, which `control_tunnel_task` checks before it calls this.
  return engine.store->path().parent_path();
}

// Used both to answer `tunnelSnapshot` and as the last step of `control_tunnel_task`, so the two
// give the same reply shape.
base::Async<MethodResult> snapshot_task(engine::EngineContext engine) {
  auto reading = tunnel_snapshot(std::move(engine));
  core::Result<TunnelSnapshotResult> snapshot = co_await std::move(reading);
  if (!snapshot) co_return std::unexpected(ErrorDto::from_error(snapshot.error()));
  co_return to_reply_value(*snapshot);
}

base::Async<MethodResult> tunnel_snapshot_method(ArmContext context) {
  auto work = snapshot_task(context.engine);
  // Spawned with a text of its own, so a task that dies says what could not be done instead of
  // giving the general failure message.
  co_return co_await spawn_with_failure(std::move(work), "Could not read the tunnels");
}

base::Async<MethodResult> import_tunnels_method(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::TunnelImportParams>());
  auto call = [store = context.engine->store, text = params.text.str(), dry_run = params.dry_run]() -> MethodResult {
    // An engine without a store has no catalog to import into.
    if (!store) return std::unexpected(ErrorDto::make("other", "Could not import the tunnels"));
    // A dry run and a real import take the same path and give the same reply shape; only
    // `import_tunnels` tells them apart.
    auto imported = import_tunnels(*store, text, dry_run);
    if (!imported) return std::unexpected(ErrorDto::from_error(imported.error()));
    return to_reply_value(*imported);
  };
  // The same sentence as for an engine without a store, so either way the owner reads what failed.
  co_return co_await run_blocking_and_await(std::move(call), "Could not import the tunnels");
}

bool is_tunnel_action(std::string_view action) {
  // These four act on one tunnel and need its id; "start" and "stop", tested in
  // `control_tunnel_task`, take none. A new action must be added to one of the two groups, or it
  // is refused as unknown.
  return action == "connect" || action == "restart" || action == "disconnect" || action == "use-outside";
}

// Goes in a fixed order: refuse what can be refused without reading, check the tunnel against the
// catalog, record a disconnect, call the service, then answer with a fresh snapshot. Any step that
// fails ends the request there.
base::Async<MethodResult> control_tunnel_task(engine::EngineContext engine, std::string action,
                                              std::optional<std::string> key) {
  // The catalog and the service's folder both come from the store.
  if (!engine->store) co_return std::unexpected(ErrorDto::make("other", "Could not read the tunnels"));
  const bool for_a_tunnel = is_tunnel_action(action);
  // An unknown action, or a tunnel's action without a tunnel, is refused
  // before the catalog is read.
  if (!for_a_tunnel && action != "start" && action != "stop") {
    // Dereferenced without a test, so `check_tunnel_control` must refuse each action that reaches
    // this line. An action it learns to accept has to be accepted here too.
    co_return std::unexpected(*check_tunnel_control(action, key, {}));
  }
  if (for_a_tunnel && !key) co_return std::unexpected(*check_tunnel_control(action, key, {}));
  if (for_a_tunnel) {
    // The catalog is read on the blocking pool; the closure carries the store itself and not the
    // engine.
    auto load = [store = engine->store] { return load_tunnel_catalog(*store); };
    core::Result<TunnelCatalog> catalog = co_await base::run_blocking(std::move(load));
    if (!catalog) co_return std::unexpected(ErrorDto::from_error(catalog.error()));
    // Now checked against the real tunnels. The lookup below is dereferenced directly and counts
    // on this check having found the key.
    if (auto refused = check_tunnel_control(action, key, catalog->tunnels)) co_return std::unexpected(*refused);
    // The service is told the tunnel's own id, whatever the owner called it.
    key = find_saved_tunnel(catalog->tunnels, *key)->id;
    // The wanted mark is cleared before the service is called, so a store that cannot save it ends
    // the request with the service untouched. If the service call fails afterwards, the mark stays
    // cleared.
    if (action == "disconnect") {
      auto unmark = [store = engine->store, id = *key] { return set_tunnel_wanted(*store, id, false); };
      core::Result<void> unmarked = co_await base::run_blocking(std::move(unmark));
      if (!unmarked) co_return std::unexpected(ErrorDto::from_error(unmarked.error()));
    }
  }
  // False for "stop" and "disconnect", so a request to end something does not ask for a service to
  // be started first; true for the other four actions.
  const bool may_start = action != "stop" && action != "disconnect";
  auto calling = tunnel_service_call(data_folder_of(*engine), action, key, may_start);
  core::Result<ServiceReply> reply = co_await std::move(calling);
  // Two failures are told apart: here the call itself did not succeed, while the next line handles
  // a service that answered with an error. Both are sent as kind "other" with their own message.
  if (!reply) co_return std::unexpected(ErrorDto::make("other", reply.error().message));
  if (reply->error) co_return std::unexpected(ErrorDto::make("other", *reply->error));
  // `engine` is moved only now, because the data folder was still read from it above.
  auto work = snapshot_task(std::move(engine));
  co_return co_await std::move(work);
}

base::Async<MethodResult> control_tunnel(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::TunnelControlParams>());
  // The id may be absent at this point; the task decides whether the action needs one.
  auto work = control_tunnel_task(context.engine, params.action.str(), text_of(params.id));
  co_return co_await spawn_and_await(std::move(work));
}

// ---- restart, URLs and reports ----

base::Async<MethodResult> restart_task(engine::EngineContext engine, std::string id, bool force) {
  // `engine` and `id` are passed as copies, since the reply closure needs both after the restart.
  auto restarting = engine::restart_connection(engine, id, force);
  engine::RestartOutcome outcome = co_await std::move(restarting);
  if (const auto* refused = std::get_if<engine::CloseReport>(&outcome.value)) {
    // Staged table work counts as edits whether or not a tab shows it, so
    // the refusal always says what a restart would lose.
    co_return std::unexpected(refused_close_error(engine::unsaved_work_of_report(*refused)));
  }
  // The outcome holds one of three things: a refused close, an error or a restarted connection.
  // With the first two returned, `std::get` below can take the third.
  if (const auto* error = std::get_if<core::VeskError>(&outcome.value)) {
    co_return std::unexpected(ErrorDto::from_error(*error));
  }
  // Encoding the reply looks up facts about the open database, so it runs on the blocking pool.
  // The restarted state is moved into the closure, which then owns all it reads.
  auto reply = [engine, id, restarted = std::get<engine::Restarted>(std::move(outcome.value))]() -> MethodResult {
    OpenDatabaseFacts open;
    // A restart can end in a state that is not open; the facts then stay at their defaults and no
    // label is looked up.
    if (const auto* opened = restarted.state.state.if_open()) {
      open = open_database_facts(*engine, opened->handle);
      open.label_id = engine::connection_label_id(*engine, id);
    }
    // The saved connection is lent as a pointer into the closure's own copy, valid for this call;
    // null stands for none.
    return encode_connection_state_reply(restarted.state, restarted.saved ? &*restarted.saved : nullptr, open);
  };
  co_return co_await base::run_blocking(std::move(reply));
}

base::Async<MethodResult> restart_connection(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::RestartConnectionParams>());
  // Without the flag the restart is not forced, so unsaved work can still refuse it.
  auto work = restart_task(context.engine, params.id.str(), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// Only parses text in memory, so it is a plain function without a task or the blocking pool, and
// it may borrow the request by reference.
MethodResult parse_connection_url(UiRequest& request) {
  auto parsed = engine::parse_database_url(request.params<params::ParseConnectionUrlParams>().url.view());
  // The parser's own words become the refusal, whereas `secret_update` in the draft code answers a
  // bad URL with one fixed sentence.
  if (!parsed) return std::unexpected(ErrorDto::refused(std::move(parsed.error())));
  // The password stays here: the reply says only that there was one.
  ParseConnectionUrlResult reply{connection_spec_dto(engine::connection_from_url_spec(parsed->spec)),
                                 parsed->password.has_value()};
  return to_reply_value(reply);
}

base::Async<MethodResult> copy_connection_url(UiRequest request, ArmContext context) {
  // Copies the id before the work leaves this thread; finding the saved connection reads the
  // store.
  auto call = [engine = context.engine, id = request.params<params::ConnectionIdParams>().id.str()]() -> MethodResult {
    auto saved = engine::find_saved_connection(*engine, id);
    if (!saved) return std::unexpected(ErrorDto::from_error(saved.error()));
    // The URL is built from the saved connection alone, and no stored secret is fetched for it.
    return json::Value(json::Object{{"url", json::Value(engine::connection_url(*saved))}});
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

base::Async<MethodResult> damaged_connections(ArmContext context) {
  auto call = [store = context.engine->store]() -> MethodResult {
    auto damaged = engine::list_damaged_connections(*store);
    if (!damaged) return std::unexpected(ErrorDto::from_error(damaged.error()));
    DamagedConnectionsResult reply;
    // Worded before the loop, because the loop moves the ids, names and messages out of the rows.
    reply.words = engine::unreadable_connections_notice(*damaged);
    for (engine::DamagedConnection& row : *damaged) {
      reply.items.push_back({std::move(row.id), std::move(row.name), std::move(row.message)});
    }
    return to_reply_value(reply);
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

// Answers from the rules of the environment's label and not from a fixed table, so the default
// follows what those rules say.
base::Async<MethodResult> default_read_only(UiRequest request, ArmContext context) {
  const engine::Environment env = request.params<params::DefaultReadOnlyParams>().env;
  auto call = [engine = context.engine, env]() -> MethodResult {
    // The environment's text doubles as the id of its label, so the two spellings have to stay the
    // same for the lookup to find the rules.
    const engine::LabelRules rules =
        engine::label_rules_by_id(*engine, std::string(engine::environment_text(env)));
    return json::Value(json::Object{{"readOnly", json::Value(rules.read_only)}});
  };
  co_return co_await run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

}  // namespace

// Has to list the same methods as the switch in `connection_extras_method`: one missing here is
// not claimed by this family, and one missing there falls to its "not available" answer.
bool answers_connection_extras_method(Method method) {
  switch (method) {
    case Method::labels:
    case Method::refreshTables:
    case Method::forgetHostKey:
    case Method::trustHostKey:
    case Method::sshConfigHosts:
    case Method::awsTools:
    case Method::awsProfiles:
    case Method::awsSessions:
    case Method::awsTerminateSession:
    case Method::awsSignIn:
    case Method::awsWhoAmI:
    case Method::tunnelSnapshot:
    case Method::importTunnels:
    case Method::controlTunnel:
    case Method::restartConnection:
    case Method::parseConnectionUrl:
    case Method::copyConnectionUrl:
    case Method::damagedConnections:
    case Method::defaultReadOnly:
      return true;
    default:
      return false;
  }
}

// Owns the request and context and moves them into the chosen arm. Arms that need only the context
// are not given the request.
base::Async<MethodResult> connection_extras_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    // The braces are needed: without them a later case would jump past the initialized
    // `answering`, which C++ does not allow.
    case Method::labels: {
      auto answering = labels(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::refreshTables: {
      auto answering = refresh_tables(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::forgetHostKey: {
      auto answering = forget_host_key(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::trustHostKey: {
      auto answering = trust_host_key(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::sshConfigHosts: {
      auto answering = ssh_config_hosts(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::awsTools: {
      // Needs neither the request nor the context, since the report does not depend on the
      // engine's state.
      auto answering = spawn_and_await(aws_tools_task());
      co_return co_await std::move(answering);
    }
    case Method::awsProfiles: {
      auto answering = spawn_and_await(aws_profiles_task());
      co_return co_await std::move(answering);
    }
    case Method::awsSessions: {
      auto answering = aws_sessions(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::awsTerminateSession: {
      // A reference into the request, which stays in this frame; the texts are copied into the
      // task before it is spawned.
      auto& params = request.params<params::AwsTerminateParams>();
      auto work = aws_terminate_task(params.session_id.str(), text_of(params.profile), text_of(params.region));
      co_return co_await spawn_and_await(std::move(work));
    }
    case Method::awsSignIn: {
      auto work = aws_sign_in_task(text_of(request.params<params::AwsSignInParams>().profile));
      co_return co_await spawn_and_await(std::move(work));
    }
    case Method::awsWhoAmI: {
      auto& params = request.params<params::AwsWhoAmIParams>();
      auto work = aws_who_am_i_task(text_of(params.profile), text_of(params.region));
      co_return co_await spawn_and_await(std::move(work));
    }
    case Method::tunnelSnapshot: {
      auto answering = tunnel_snapshot_method(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::importTunnels: {
      auto answering = import_tunnels_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::controlTunnel: {
      auto answering = control_tunnel(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::restartConnection: {
      auto answering = restart_connection(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::parseConnectionUrl:
      // Passes the request by reference and answers without waiting, as the function ends before
      // this frame does.
      co_return parse_connection_url(request);
    case Method::copyConnectionUrl: {
      auto answering = copy_connection_url(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::damagedConnections: {
      auto answering = damaged_connections(std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::defaultReadOnly: {
      auto answering = default_read_only(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    default:
      // Reached only by a method that `answers_connection_extras_method` does not claim; it is
      // answered with an error and not ignored.
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
