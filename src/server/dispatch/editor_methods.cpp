// The SQL editor's arms. Completion runs on the request task and waits on
// the database worker only for columns it has not read at this catalog
// version; everything that reads or writes files or the state database
// runs on the blocking pool.

#include "server/dispatch/editor_methods.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "core/bridge/core_request.h"
#include "engine/agents/agent_hand_over.h"
#include "engine/connections/connection_keys.h"
#include "engine/editor/column_cache.h"
#include "engine/editor/completion_words.h"
#include "engine/editor/history_list.h"
#include "engine/editor/sql_completion.h"
#include "engine/editor/sql_formatter.h"
#include "engine/owner_files/sql_files.h"
#include "engine/runs/history_record.h"
#include "engine/runs/save_named_query.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/settings/settings_cache.h"
#include "engine/shell/saved_query_commands.h"
#include "engine/store/listed_text.h"
#include "engine/store/store.h"
#include "server/dispatch/editor_offsets.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/saved_query_params.h"
#include "server/params/sql_text_params.h"
#include "server/wire/editor_replies.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/history_replies.h"

namespace vesk::server {

namespace {

// Checked on the request task before any work goes to the blocking pool, so an oversized request
// never takes up a thread there.
constexpr std::size_t max_path_chars = 4096;
constexpr std::size_t max_title_chars = 200;
constexpr std::size_t max_note_chars = 10000;
constexpr std::string_view history_failed_message = "The history could not be read";
constexpr std::string_view format_failed_message = "The SQL could not be formatted";

// Empty when the text fits; otherwise a ready refusal that names `label`, for the caller to return
// as it is.
std::optional<ErrorDto> over_limit(std::string_view label, std::string_view text, std::size_t max) {
  if (auto over = check_max_chars(label, text, max)) return ErrorDto::refused(std::move(*over));
  return std::nullopt;
}

// A store failure of a listing keeps its kind ("other") and its message.
template <class T>
MethodResult reply_or_error(core::Result<T> result) {
  if (!result) return std::unexpected(ErrorDto::from_error(result.error()));
  return to_reply_value(*result);
}

// Saving refuses in the owner's words, a removed connection included.
ErrorDto save_error(const core::VeskError& error) {
  // `from_error` would give a removed connection its own kind. Only the kind is overwritten, so
  // whatever else it filled in stays.
  if (error.kind == core::ErrorKind::NotFound) {
    ErrorDto out = ErrorDto::from_error(error);
    out.kind = "refused";
    return out;
  }
  return error_with_refused_kind(error);
}

// Runs on the blocking pool, since it reads both the history and the saved connections from the
// store. Folding comes after the read, so repeats are folded only among the rows fetched for
// `limit`.
MethodResult history_reply(const engine::EngineState& engine, std::uint32_t limit, bool dedupe) {
  auto rows = engine.store->recent_history(engine::history_list_count(limit));
  if (!rows) return std::unexpected(ErrorDto::from_error(engine::engine_error_from_state_error(rows.error())));
  std::vector<engine::HistoryListEntry> entries = engine::fold_history(std::move(*rows), dedupe);
  // Each entry's table is read by the SQL rules of its connection's engine,
  // PostgreSQL's when the connection is gone.
  std::vector<engine::SavedConnection> connections;
  // A failed read leaves the list empty and does not fail the history: each entry is then read by
  // PostgreSQL's rules.
  if (auto loaded = engine::load_saved_connections(engine)) connections = std::move(*loaded);
  HistoryResult out;
  out.items.reserve(entries.size());
  for (const engine::HistoryListEntry& listed : entries) {
    // Declared inside the loop so that an entry without a connection does not inherit the engine
    // of the entry before it.
    core::EngineKind dialect = core::EngineKind::Postgres;
    const auto found = std::ranges::find(connections, listed.entry.connection_id, &engine::SavedConnection::id);
    if (found != connections.end()) dialect = found->engine;
    out.items.push_back(history_item_from_entry(listed.entry, dialect, listed.repeats));
  }
  return to_reply_value(out);
}

MethodResult format_reply(const engine::EngineState& engine, core::EngineKind dialect, std::string_view sql) {
  // The settings are read at each call, so a changed tab size or keyword case applies to the next
  // formatting. The dialect comes from the request, not from a connection.
  const engine::Settings settings = engine::current_settings(engine);
  engine::SqlFormatOptions options;
  options.dialect = dialect;
  options.indent_width = settings.editor.tab_size;
  options.uppercase_keywords = settings.editor.uppercase_keywords;
  auto formatted = engine::format_sql(sql, options);
  if (!formatted) return std::unexpected(error_with_refused_kind(formatted.error()));
  return to_reply_value(SqlResult{std::move(*formatted)});
}

// A successful reply with no items. Completion answers this way when suggestions are off or the
// handle is not open, so typing does not raise errors.
MethodResult empty_completion() { return to_reply_value(CompleteResult{}); }

// The open connection on `handle`: its key, while it is still open on it.
std::optional<std::string> open_connection_key(const engine::EngineState& engine, std::uint64_t handle) {
  for (auto& [open, key] : engine::list_open_handles(engine)) {
    if (open != handle) continue;
    // The list and the state are read one after the other, and the connection may close or reopen
    // in between. The key counts only if its state is still open on this very handle: if handle 7
    // was listed but the state now holds 9, the answer is empty.
    const engine::ConnectionState state = engine.sessions->connection_state(key);
    const auto* opened = state.if_open();
    if (opened == nullptr || opened->handle != handle) return std::nullopt;
    return key;
  }
  return std::nullopt;
}

// What a completion needs from the store, gathered in one trip to the blocking pool. The dialect
// stays PostgreSQL when neither the saved connection nor the handle tells the engine.
struct CompletionInputs {
  core::EngineKind dialect = core::EngineKind::Postgres;
  std::vector<engine::SavedQuery> saved;
};

// The blocking part of a completion: the connection's engine and the saved
// queries (a failed read counts as none).
CompletionInputs completion_inputs(const engine::EngineState& engine, const std::string& key, std::uint64_t handle) {
  CompletionInputs out;
  if (auto connection = engine::find_saved_connection(engine, key)) {
    out.dialect = connection->engine;
  } else if (auto kind = engine.sessions->handle_kind(handle)) {
    // A connection removed while open still speaks its own dialect.
    out.dialect = *kind;
  }
  if (auto saved = engine.store->list_saved_queries()) out.saved = std::move(*saved);
  return out;
}

// Works in stages: find the connection, read the store's part, get the table list, work out what
// fits at the caret, fetch columns if they are wanted, then build the words. `sql` must stay
// unchanged throughout, because the byte positions found in it are turned back into offsets at the
// end.
base::Async<MethodResult> complete(engine::EngineContext engine, std::uint64_t handle, std::string sql,
                                   std::uint32_t offset) {
  // The request counts in UTF-16 units, the engine in bytes. In "SELECT 'é', na" the caret after
  // "na" is offset 14 but byte 15, because "é" is one unit and two bytes.
  const std::size_t caret = utf16_offset_to_byte(sql, offset);
  if (!engine::current_settings(*engine).editor.suggest) co_return empty_completion();
  const std::optional<std::string> key = open_connection_key(*engine, handle);
  if (!key) co_return empty_completion();

  // The closure holds its own copy of the key and the engine context, as it runs on another
  // thread.
  auto read_inputs = [engine, key = *key, handle] { return completion_inputs(*engine, key, handle); };
  CompletionInputs inputs = co_await base::run_blocking(std::move(read_inputs));

  std::vector<core::TableEntry> catalog;
  {
    // Read again, because the connection may have closed or changed during the await; if it is no
    // longer open, the catalog stays empty. The listing is moved out of this local state.
    engine::ConnectionState state = engine->sessions->connection_state(*key);
    if (auto* opened = std::get_if<engine::ConnectionState::Open>(&state.value)) catalog = std::move(opened->listing);
  }
  // With no tables at hand the catalog is fetched. If that fails, completion goes on without
  // tables instead of answering with an error.
  if (catalog.empty()) {
    std::string connection = *key;
    auto listed = co_await engine::refresh_catalog(engine, std::move(connection));
    if (listed) catalog = std::move(*listed);
  }

  const engine::CompletionScope scope = engine::complete_sql(catalog, inputs.dialect, sql, caret);
  engine::CompletionColumns columns;
  // Columns are fetched only when they fit at the caret; at other places the map stays empty and
  // the database is not asked for any.
  if (scope.fit == engine::CompletionFit::Columns) {
    // Read once before the loop, so all tables of this completion share one version. The version
    // is part of the cache key: columns kept for handle 7 at version 3 are no longer found once
    // the version is 4, and are read anew.
    const std::uint64_t version = engine::catalog_version(*engine, handle);
    for (const engine::CompletionTable& table : scope.tables) {
      engine::ColumnCacheKey cache_key{handle, version, table.schema, table.name};
      // A hit skips the database worker. Misses are asked one table at a time, each awaited before
      // the next.
      if (auto cached = engine->catalog->completion_columns.find(cache_key)) {
        columns.emplace(table, std::move(*cached));
        continue;
      }
      core::requests::TableColumns request{.connection = handle, .table = core::TableRef{table.schema, table.name}};
      auto read = co_await engine::ask_core_for(*engine, std::move(request));
      // A table whose columns cannot be read offers none.
      if (!read) continue;
      std::vector<std::string> names;
      names.reserve(read->size());
      for (const core::GridColumn& column : *read) names.push_back(column.name);
      // Stored before the move below, which empties `names`. The key can be moved here because the
      // look-up above was its last use. A table that could not be read is not stored, so the next
      // completion asks for it again.
      engine->catalog->completion_columns.store(std::move(cache_key), names);
      columns.emplace(table, std::move(names));
    }
  }

  // Read again after the awaits, so a keyword case changed meanwhile already applies.
  const bool uppercase = engine::current_settings(*engine).editor.uppercase_keywords;
  engine::CompletionList list =
      engine::completion_words(scope, catalog, inputs.dialect, uppercase, inputs.saved, columns);
  CompleteResult out;
  // Back to the request's UTF-16 units: in the text "SELECT 'é', na" the word "na" starts at byte
  // 13, which is sent as 12.
  out.from = byte_to_utf16_offset(sql, list.from);
  out.to = byte_to_utf16_offset(sql, list.to);
  out.items = std::move(list.items);
  co_return to_reply_value(out);
}

}  // namespace

// Must name the same methods as the cases of `editor_method`. One listed only here would be
// claimed and then answered as not in this build.
bool answers_editor_method(Method method) {
  switch (method) {
    case Method::readSqlFile:
    case Method::writeSqlFile:
    case Method::complete:
    case Method::formatSql:
    case Method::history:
    case Method::clearHistory:
    case Method::savedQueries:
    case Method::saveQuery:
    case Method::saveTabQuery:
    case Method::deleteSavedQuery: return true;
    default: return false;
  }
}

// Each arm copies what it needs out of the request into a closure that owns its data, then awaits
// that closure on the blocking pool; `complete` alone is awaited directly, as it moves between the
// store and the database worker itself.
base::Async<MethodResult> editor_method(UiRequest request, engine::EngineContext engine) {
  const std::string failed(request_failed_message);
  switch (request.method()) {
    case Method::readSqlFile: {
      std::string path(request.params<params::ReadSqlFileParams>().path.view());
      if (auto over = over_limit("The path", path, max_path_chars)) co_return std::unexpected(std::move(*over));
      auto read = [path = std::move(path)]() -> MethodResult {
        auto file = engine::read_sql_file(path);
        if (!file) return std::unexpected(error_with_refused_kind(file.error()));
        return to_reply_value(SqlFileTextResult{std::move(file->text), file->bytes});
      };
      co_return co_await run_blocking_and_await(std::move(read), failed);
    }
    case Method::writeSqlFile: {
      auto& params = request.params<params::WriteSqlFileParams>();
      std::string path(params.path.view());
      if (auto over = over_limit("The path", path, max_path_chars)) co_return std::unexpected(std::move(*over));
      // A request without "overwrite" counts as false, so replacing a file has to be asked for.
      // The engine is captured because the write also takes the path of the state database.
      auto write = [engine, path = std::move(path), text = std::string(params.text.view()),
                    overwrite = params.overwrite.value_or(false)]() -> MethodResult {
        auto written = engine::write_sql_file(path, text, overwrite, engine->store->path());
        if (!written) return std::unexpected(error_with_refused_kind(written.error()));
        return to_reply_value(BytesWrittenResult{*written});
      };
      co_return co_await run_blocking_and_await(std::move(write), failed);
    }
    case Method::complete: {
      auto& params = request.params<params::CompleteParams>();
      // Copied, since `complete` keeps the text across its awaits.
      std::string sql(params.sql.view());
      co_return co_await complete(std::move(engine), params.conn, std::move(sql), params.offset);
    }
    case Method::formatSql: {
      auto& params = request.params<params::FormatSqlParams>();
      auto format = [engine, dialect = params.engine, sql = std::string(params.sql.view())] {
        return format_reply(*engine, dialect, sql);
      };
      // Formatting and history pass their own message here; the other blocking arms pass the
      // general one.
      std::string message(format_failed_message);
      co_return co_await run_blocking_and_await(std::move(format), std::move(message));
    }
    case Method::history: {
      const auto& params = request.params<params::HistoryParams>();
      auto list = [engine, limit = params.limit, dedupe = params.dedupe.value_or(false)] {
        return history_reply(*engine, limit, dedupe);
      };
      std::string message(history_failed_message);
      co_return co_await run_blocking_and_await(std::move(list), std::move(message));
    }
    case Method::clearHistory: {
      auto clear = [engine]() -> MethodResult {
        auto cleared = engine::clear_history(*engine);
        if (!cleared) return std::unexpected(ErrorDto::from_error(cleared.error()));
        return to_reply_value(OkResult{});
      };
      co_return co_await run_blocking_and_await(std::move(clear), failed);
    }
    case Method::savedQueries: {
      auto list = [engine]() -> MethodResult {
        auto saved = engine->store->list_saved_queries();
        if (!saved) return std::unexpected(ErrorDto::from_error(engine::engine_error_from_state_error(saved.error())));
        // An agent's query stored over the hand-over bounds goes out cut, so
        // the list always fits one reply.
        SavedQueriesResult listed;
        listed.items.reserve(saved->size());
        for (auto& query : *saved) listed.items.push_back(engine::listed_saved_query(std::move(query)));
        return to_reply_value(listed);
      };
      co_return co_await run_blocking_and_await(std::move(list), failed);
    }
    case Method::saveQuery: {
      auto& params = request.params<params::SaveQueryParams>();
      std::string note = params.note ? std::string(params.note->view()) : std::string();
      // The checks run in order and the first that fails is the whole answer. A title of 201
      // characters is refused even if the note is too long as well.
      if (auto over = over_limit("The title", params.title.view(), max_title_chars)) co_return std::unexpected(*over);
      if (auto over = over_limit("The note", note, max_note_chars)) co_return std::unexpected(*over);
      // A cut copy from the list would replace the whole query with its head.
      if (engine::is_cut_for_listing(params.sql.view())) {
        co_return std::unexpected(ErrorDto::refused(
            "This text was cut when VESK listed it, so VESK does not save it over the whole query."));
      }
      // Stays empty when the request names no query, which keeps "no id" apart from an empty id.
      std::optional<std::string> id;
      if (params.id) id = std::string(params.id->view());
      // `mutable` lets the body move the captured id, note and text on into the save, so the
      // closure is good for one run.
      auto save = [engine, id = std::move(id), connection = std::string(params.connection_id.view()),
                   title = std::string(params.title.view()), note = std::move(note),
                   sql = std::string(params.sql.view())]() mutable -> MethodResult {
        auto saved = engine::save_named_query(*engine, std::move(id), connection, title, std::move(note),
                                              std::move(sql), std::nullopt);
        if (!saved) return std::unexpected(save_error(saved.error()));
        return to_reply_value(*saved);
      };
      co_return co_await run_blocking_and_await(std::move(save), failed);
    }
    case Method::saveTabQuery: {
      auto& params = request.params<params::SaveTabQueryParams>();
      std::string note = params.note ? std::string(params.note->view()) : std::string();
      if (auto over = over_limit("The title", params.title.view(), max_title_chars)) co_return std::unexpected(*over);
      if (auto over = over_limit("The note", note, max_note_chars)) co_return std::unexpected(*over);
      // The request brings only the tab, title and note, not the SQL, so there is no listed text
      // to check for a cut as in `saveQuery`.
      auto save = [engine, tab = params.tab, title = std::string(params.title.view()),
                   note = std::move(note)]() mutable -> MethodResult {
        auto saved = engine::save_tab_query_command(engine, tab, std::move(title), std::move(note));
        if (!saved) return std::unexpected(save_error(saved.error()));
        // Only the query part of the result is sent, not the rest of what the command returns.
        return to_reply_value(saved->query);
      };
      co_return co_await run_blocking_and_await(std::move(save), failed);
    }
    case Method::deleteSavedQuery: {
      auto remove = [engine, id = std::string(request.params<params::DeleteSavedQueryParams>().id.view())]()
          -> MethodResult {
        auto deleted = engine::delete_saved_query_command(engine, id);
        // Unlike the saving arms, this keeps the error's own kind, so an id that is not found is
        // not turned into a refusal.
        if (!deleted) return std::unexpected(ErrorDto::from_error(deleted.error()));
        return to_reply_value(OkResult{});
      };
      co_return co_await run_blocking_and_await(std::move(remove), failed);
    }
    default:
      co_return method_not_in_build(request.method());
  }
}

}  // namespace vesk::server
