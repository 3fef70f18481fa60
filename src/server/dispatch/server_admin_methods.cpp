/*
 * Answers requests about the server behind a connection: its sessions, roles, statistics and
 * databases, and the ending of a session. `server_admin_method` hands each request to a handler
 * that awaits the engine and turns its records into replies. The four listing handlers put a load
 * failure into the `error` field of an otherwise normal reply, while ending a session fails the
 * request itself. The database list takes a second step, in which `database_entry_dtos` joins what
 * the server listed with the settings saved for the connection.
 */
#include "server/dispatch/server_admin_methods.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/text/white_space.h"
#include "engine/admin/database_list.h"
#include "engine/admin/end_server_session.h"
#include "engine/admin/server_sessions.h"
#include "engine/connections/byte_size.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/environment_suggestion.h"
#include "engine/connections/labels.h"
#include "engine/runs/run_words.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/store.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/task_await.h"
#include "server/params/server_tool_params.h"
#include "server/wire/admin_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/object_method_replies.h"

namespace vesk::server {

namespace {

using base::Async;

// Taken by value so the texts can be moved into the reply. The fields are filled by position, with
// `since` left empty until it is worked out below.
ProcessDto process_dto(core::ServerSession session) {
  ProcessDto dto{std::move(session.id),    std::move(session.user),  std::move(session.database),
                 std::move(session.client), std::move(session.state), std::move(session.query),
                 session.seconds,           std::nullopt,            session.own};
  // A session without a known duration gets no words either, instead of a misleading zero.
  if (dto.seconds) dto.since = engine::format_duration(*dto.seconds);
  return dto;
}

// Raw numbers are sent along with their words, and the words are set just when the number is
// known.
ServerStatsDto stats_dto(const core::ServerStats& stats) {
  ServerStatsDto dto{stats.version, stats.database_size, std::nullopt,         stats.connections,
                     stats.max_connections, stats.uptime_seconds, std::nullopt};
  if (dto.database_size) dto.database_size_words = engine::format_byte_size(*dto.database_size);
  if (dto.uptime_seconds) dto.uptime_words = engine::format_duration(*dto.uptime_seconds);
  return dto;
}

// `params` refers into the request that `server_admin_method` keeps in its frame while it awaits
// this handler.
Async<MethodResult> processes(params::ToolConnParams& params, engine::EngineContext engine) {
  auto loading = engine::load_server_processes(std::move(engine), params.conn);
  auto listed = co_await std::move(loading);
  ProcessesResult result;
  if (listed) {
    result.items.reserve(listed->size());
    // The sessions are moved out one by one, so `listed` holds emptied records after the loop.
    for (core::ServerSession& session : *listed) result.items.push_back(process_dto(std::move(session)));
  } else {
    // The failure travels inside the reply, with `items` left empty, so the request as a whole
    // still succeeds.
    result.error = error_with_refused_kind(listed.error());
  }
  co_return to_reply_value(result);
}

Async<MethodResult> roles(params::ToolConnParams& params, engine::EngineContext engine) {
  auto loading = engine::load_server_roles(std::move(engine), params.conn);
  auto listed = co_await std::move(loading);
  RolesResult result;
  if (listed) {
    result.items = std::move(*listed);
  } else {
    result.error = error_with_refused_kind(listed.error());
  }
  co_return to_reply_value(result);
}

Async<MethodResult> server_stats(params::ToolConnParams& params, engine::EngineContext engine) {
  auto loading = engine::load_server_stats(std::move(engine), params.conn);
  auto read = co_await std::move(loading);
  ServerStatsResult result;
  if (read) {
    result.stats = stats_dto(*read);
  } else {
    result.error = error_with_refused_kind(read.error());
  }
  co_return to_reply_value(result);
}

Async<MethodResult> databases(params::ToolConnParams& params, engine::EngineContext engine) {
  const std::uint64_t handle = params.conn;
  // The engine is copied here, not moved as in the other handlers, because the merge below still
  // needs it.
  auto loading = engine::load_database_list(engine, handle);
  auto listed = co_await std::move(loading);
  if (!listed) {
    DatabasesResult result;
    result.error = error_with_refused_kind(listed.error());
    co_return to_reply_value(result);
  }
  // The merge reads the store: on the blocking pool.
  auto merge = [engine = std::move(engine), handle, listed = std::move(*listed)]() -> MethodResult {
    // The closure owns the engine and the listed entries, so it does not lean on this coroutine's
    // locals while it runs on another thread.
    DatabasesResult result;
    auto items = database_entry_dtos(*engine, handle, listed);
    if (items) {
      result.items = std::move(*items);
    } else {
      // Same shape as a failed load above: a saved connection that cannot be read is reported
      // inside the reply.
      result.error = error_with_refused_kind(items.error());
    }
    return to_reply_value(result);
  };
  co_return co_await run_blocking_and_await(std::move(merge), std::string(request_failed_message));
}

// Spawned by `kill_process`, so it owns both arguments and holds no reference into the request.
Async<MethodResult> kill_work(engine::EngineContext engine, engine::KillProcessParams params) {
  auto ended = co_await engine::end_server_session(std::move(engine), std::move(params));
  if (!ended) co_return std::unexpected(error_with_refused_kind(ended.error()));
  co_return to_reply_value(*ended);
}

Async<MethodResult> kill_process(params::KillProcessParams& params, engine::EngineContext engine) {
  // The texts are checked before the engine is asked for anything, so an overlong id or user name
  // is refused without touching the server.
  if (auto refusal = check_text(family_limits::session_id, params.id)) co_return std::unexpected(ErrorDto::refused(*refusal));
  if (params.expected_user) {
    if (auto refusal = check_text(family_limits::user, *params.expected_user)) {
      co_return std::unexpected(ErrorDto::refused(*refusal));
    }
  }
  // `query_only` is passed on as given. The expected user starts empty and is set just when the
  // request names one, so the engine can tell "no expectation" from an empty name.
  engine::KillProcessParams kill{params.conn, params.id.str(), params.query_only, std::nullopt};
  if (params.expected_user) kill.expected_user = params.expected_user->str();
  auto work = kill_work(std::move(engine), std::move(kill));
  co_return co_await spawn_and_await(std::move(work));
}

}  // namespace

// Joins the server's list with the saved settings and keeps the server's order and count: a saved
// row whose database is not listed adds no entry. It reads the store, so callers should run it on
// the blocking pool as `databases` does.
core::Result<std::vector<DatabaseEntryDto>> database_entry_dtos(const engine::EngineState& engine,
                                                               std::uint64_t handle,
                                                               const std::vector<core::DatabaseEntry>& listed) {
  std::vector<DatabaseEntryDto> items;
  items.reserve(listed.size());
  // Copies what the server itself reported; the saved settings are laid over this below.
  auto entry_of = [](const core::DatabaseEntry& listed_entry) {
    DatabaseEntryDto dto;
    dto.name = listed_entry.name;
    dto.current = listed_entry.current;
    dto.size_bytes = listed_entry.size_bytes;
    if (dto.size_bytes) dto.size_words = engine::format_byte_size(*dto.size_bytes);
    dto.file = listed_entry.file;
    dto.can_connect = listed_entry.can_connect;
    return dto;
  };

  const auto open = engine::list_open_handles(engine);
  const auto key = std::find_if(open.begin(), open.end(), [&](const auto& pair) { return pair.first == handle; });
  // With no open handle there is no key to look settings up by, so the entries go out with the
  // server's facts alone and without label, environment or default.
  if (key == open.end()) {
    for (const core::DatabaseEntry& listed_entry : listed) items.push_back(entry_of(listed_entry));
    return items;
  }
  // This lookup is required, since every label below is worked out from the saved connection; if
  // it fails, the whole list fails.
  auto saved = engine::find_saved_connection(engine, key->second);
  if (!saved) return std::unexpected(std::move(saved.error()));

  const std::string& connection_key = key->second;
  const std::string connection_id(engine::connection_id_of_key(connection_key));
  std::vector<engine::DatabaseSettings> rows;
  // Stored rows are optional: when they cannot be read, `rows` stays empty and the databases are
  // listed as if none had settings of their own.
  if (auto stored = engine.store->list_connection_databases(connection_id)) rows = std::move(*stored);
  std::optional<std::string> default_database;
  // Looked up by the connection id taken from the key, not by the key itself, so the default is
  // that of the underlying connection. A failed lookup or a name of blanks means no default; "
  // shop " is compared as "shop".
  if (auto bare = engine::find_saved_connection(engine, connection_id); bare && bare->database) {
    std::string trimmed(base::trim_white_space(*bare->database));
    if (!trimmed.empty()) default_database = std::move(trimmed);
  }
  const bool sqlite = saved->engine == core::EngineKind::Sqlite;

  for (const core::DatabaseEntry& listed_entry : listed) {
    DatabaseEntryDto dto = entry_of(listed_entry);
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const engine::DatabaseSettings& r) { return r.name == listed_entry.name; });
    // `NoRow` tells the label lookup that the row was already searched for and not found. The row
    // is copied, because `row` is read again for `hidden`.
    engine::DatabaseRowArgument row_argument = engine::NoRow{};
    if (row != rows.end()) row_argument = *row;
    // Environment and read-only state come from the effective label, which takes in both the
    // connection and the database's own row.
    const engine::EffectiveLabel label =
        engine::effective_database_label(engine, *saved, listed_entry.name, std::move(row_argument));
    dto.env = label.environment;
    dto.read_only = label.read_only;
    dto.hidden = row != rows.end() && row->hidden;
    // SQLite entries skip assigned labels and suggestions: the label is the environment's text if
    // there is one, and the default is whichever database is current.
    if (sqlite) {
      if (dto.env) dto.label_id = std::string(engine::environment_text(*dto.env));
      dto.is_default = listed_entry.current;
    } else {
      // A label assigned to this database comes first, then the text of its effective environment.
      // If it has neither, `label_id` stays empty and a suggestion is made from the database name,
      // sent in a field of its own so the front end can tell a guess from a setting.
      dto.label_id = engine::assigned_label_of(engine, connection_key, listed_entry.name);
      if (!dto.label_id) {
        if (dto.env) {
          dto.label_id = std::string(engine::environment_text(*dto.env));
        } else {
          dto.env_suggested = engine::suggest_environment("", listed_entry.name, "");
        }
      }
      // Compared exactly, including case, with the trimmed name; without a default name no entry
      // is marked.
      dto.is_default = default_database && *default_database == listed_entry.name;
    }
    items.push_back(std::move(dto));
  }
  return items;
}

// These five must match the cases in `server_admin_method`, or an accepted method ends in its
// not-available answer.
bool answers_server_admin_method(Method method) {
  switch (method) {
    case Method::processes:
    case Method::roles:
    case Method::serverStats:
    case Method::databases:
    case Method::killProcess: return true;
    default: return false;
  }
}

// Holds the request by value for as long as a handler runs, since the handlers take their
// parameters by reference.
Async<MethodResult> server_admin_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::processes: {
      auto answering = processes(request.params<params::ToolConnParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::roles: {
      auto answering = roles(request.params<params::ToolConnParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::serverStats: {
      auto answering = server_stats(request.params<params::ToolConnParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::databases: {
      auto answering = databases(request.params<params::ToolConnParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::killProcess: {
      auto answering = kill_process(request.params<params::KillProcessParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    default: break;
  }
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
