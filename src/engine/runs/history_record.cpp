#include "engine/runs/history_record.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "base/text/unicode_text.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/kept_agent_sql.h"
#include "engine/runs/mask_secrets.h"
#include "engine/state/shell_state.h"
#include "engine/store/listed_text.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_change.h"
#include "engine/store/store_error.h"
#include "engine/store/store_refusal.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

constexpr const char* insert_sql =
    "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, error_line, rows, ms, "
    "ran_at, source, agent_client, database)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Past the newest ?1 rows, agents' reads go first: the owner's runs and
// agents' writes keep their own newest ?1, and agents' writes of the last
// 30 days (since ?2) stay up to ?3, however many reads an agent adds.
constexpr const char* trim_sql =
    "DELETE FROM history WHERE id IN (SELECT id FROM history ORDER BY ran_at DESC, id DESC LIMIT -1 OFFSET ?1)\n"
    "  AND id NOT IN (SELECT id FROM history WHERE NOT (source = 'agent' AND kind <> 'change')\n"
    "                 ORDER BY ran_at DESC, id DESC LIMIT ?1)\n"
    "  AND id NOT IN (SELECT id FROM history WHERE source = 'agent' AND kind = 'change' AND ran_at >= ?2\n"
    "                 ORDER BY ran_at DESC, id DESC LIMIT ?3)";

constexpr std::size_t title_chars = 44;
constexpr std::string_view unkept_title = "Query (SQL not kept)";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words of the text joined by single blanks, cut to the title's length.
std::string title_from_sql(std::string_view sql) {
  std::string joined;
  std::size_t i = 0;
  while (i < sql.size()) {
    while (i < sql.size() && is_blank(sql[i])) ++i;
    const std::size_t start = i;
    while (i < sql.size() && !is_blank(sql[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined += ' ';
      joined.append(sql.substr(start, i - start));
    }
  }
  return std::string(base::first_code_points(joined, title_chars));
}

// The title the workspace gives the tab, when it gives one.
std::optional<std::string> workspace_title(const EngineState& engine, std::uint64_t tab) {
  if (!engine.shell) return std::nullopt;
  std::lock_guard guard(engine.shell->workspace_mutex);
  for (const Tab& record : engine.shell->workspace.tabs) {
    if (record.id != tab) continue;
    if (const auto* query = record.kind.as<TabKind::Query>(); query && !query->title.empty()) return query->title;
    if (const auto* result = record.kind.as<TabKind::Result>(); result && !result->title.empty()) {
      return result->title;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool keep_sql(const EngineState& engine) {
  if (!engine.shell) return true;
  std::lock_guard guard(engine.shell->mutex);
  return engine.shell->published_prefs.history_keep_sql;
}

// A history row is a record of a run, written at every run's end before the
// run is reported ended; waiting for it to reach the disk (a sync of the
// write-ahead log, milliseconds on common disks) would delay every run. With
// a write-ahead log, NORMAL still never corrupts the file and keeps every
// row through a crash of this process; only the last rows can be lost if
// the machine itself stops. The connection's own level comes back after, so
// the other state writes stay as durable as they were.
class UnsyncedWrites {
 public:
  explicit UnsyncedWrites(sqlite3* db) : db_(db) {
    if (!in_wal_mode()) return;
    auto level = SqliteStatement::prepare(db_, "PRAGMA synchronous");
    if (!level) return;
    auto stepped = level->step();
    if (!stepped || !*stepped) return;
    auto value = level->integer(0);
    if (!value || *value <= normal) return;
    if (sqlite_exec(db_, "PRAGMA synchronous = NORMAL")) previous_ = *value;
  }
  ~UnsyncedWrites() {
    if (previous_) (void)sqlite_exec(db_, level_pragma(*previous_));
  }
  UnsyncedWrites(const UnsyncedWrites&) = delete;
  UnsyncedWrites& operator=(const UnsyncedWrites&) = delete;

 private:
  static constexpr std::int64_t normal = 1;
  static const char* level_pragma(std::int64_t level) {
    return level >= 3 ? "PRAGMA synchronous = EXTRA" : "PRAGMA synchronous = FULL";
  }
  // Without the log (a file system that refuses it), NORMAL could leave a
  // corrupt file after a power loss.
  bool in_wal_mode() const {
    auto mode = SqliteStatement::prepare(db_, "PRAGMA journal_mode");
    if (!mode) return false;
    auto stepped = mode->step();
    if (!stepped || !*stepped) return false;
    auto text = mode->text_view(0);
    return text && *text == "wal";
  }
  sqlite3* db_;
  std::optional<std::int64_t> previous_;
};

StoreResult<std::int64_t> insert_and_trim(Store& store, const HistoryEntry& entry) {
  StoreLock held = store.lock();
  sqlite3* db = held.db();
  const UnsyncedWrites unsynced(db);
  if (auto begun = sqlite_exec(db, "BEGIN DEFERRED"); !begun) return store_fail(std::move(begun.error()));
  auto written = [&]() -> StoreResult<std::int64_t> {
    auto insert = SqliteStatement::prepare(db, insert_sql);
    if (!insert) return store_fail(std::move(insert.error()));
    StoreResult<void> bound = insert->bind_text(1, entry.connection_id);
    if (bound) bound = insert->bind_text(2, entry.connection_name);
    if (bound) bound = insert->bind_text(3, environment_text(entry.env));
    if (bound) bound = insert->bind_text(4, entry.title);
    if (bound) bound = insert->bind_text(5, entry.sql);
    if (bound) bound = insert->bind_text(6, history_kind_text(entry.kind));
    if (bound) bound = insert->bind_text(7, history_status_text(entry.status));
    if (bound) {
      bound = insert->bind_optional_int(8, entry.error_line ? std::optional<std::int64_t>(*entry.error_line)
                                                            : std::nullopt);
    }
    if (bound) bound = insert->bind_int(9, static_cast<std::int64_t>(entry.rows));
    if (bound) bound = insert->bind_int(10, static_cast<std::int64_t>(entry.ms));
    if (bound) bound = insert->bind_int(11, entry.ran_at);
    if (bound) bound = insert->bind_text(12, history_source_text(entry.source));
    if (bound) bound = insert->bind_optional_text(13, entry.agent_client);
    if (bound) bound = insert->bind_optional_text(14, entry.database);
    if (bound) bound = insert->run();
    if (!bound) return store_fail(std::move(bound.error()));
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    auto trim = SqliteStatement::prepare(db, trim_sql);
    if (!trim) return store_fail(std::move(trim.error()));
    StoreResult<void> trimmed = trim->bind_int(1, history_limit);
    if (trimmed) trimmed = trim->bind_int(2, entry.ran_at - kept_agent_write_ms);
    if (trimmed) trimmed = trim->bind_int(3, kept_agent_write_rows);
    if (trimmed) trimmed = trim->run();
    if (trimmed) trimmed = sqlite_exec(db, "COMMIT");
    if (!trimmed) return store_fail(std::move(trimmed.error()));
    return id;
  }();
  if (!written && sqlite3_get_autocommit(db) == 0) (void)sqlite_exec(db, "ROLLBACK");
  return written;
}

}  // namespace

HistoryKind history_kind_of(std::string_view run_sql, core::SqlDialect dialect) {
  const bool mysql = dialect == core::SqlDialect::MySql;
  const auto statements = core::split_statement_spans(run_sql, dialect, mysql, false);
  for (const core::StatementSpan& statement : statements) {
    if (core::classify_statement(statement.in(run_sql), dialect).kind == core::StatementClassKind::Write) {
      return HistoryKind::Change;
    }
  }
  if (statements.size() == 1) {
    const std::string_view text = statements.front().in(run_sql);
    const auto tokens = core::tokenize_sql(text, dialect, mysql, false);
    const auto significant = core::significant_tokens(text, tokens);
    auto lower_is = [](std::string_view token, std::string_view word) {
      if (token.size() != word.size()) return false;
      for (std::size_t i = 0; i < token.size(); ++i) {
        const char c = token[i] >= 'A' && token[i] <= 'Z' ? static_cast<char>(token[i] + 32) : token[i];
        if (c != word[i]) return false;
      }
      return true;
    };
    if (significant.size() >= 3 && lower_is(significant[0].text, "select") && lower_is(significant[1].text, "count") &&
        significant[2].text == "(") {
      return HistoryKind::Count;
    }
  }
  return HistoryKind::Read;
}

namespace {

// The run's notice when its row was refused: the owner learns the history
// misses it, in the words every refused write of the store uses.
std::string history_not_kept_text(const StoreError& error) {
  if (auto cause = store_refusal_of(error)) return store_refusal_text(*cause, "this run is not in the history");
  return "This run could not be added to the history: " + error.what();
}

}  // namespace

std::optional<std::int64_t> write_history_row(const EngineState& engine, const RunContext& context,
                                              const RunRecord& run, const RunOrigin& origin, std::uint64_t tab,
                                              std::optional<std::string>* not_kept) {
  if (origin.kind == RunOrigin::Kind::Unrecorded) return std::nullopt;
  std::optional<std::string> title = workspace_title(engine, tab);
  const std::int64_t now = unix_millis_saturating(std::chrono::system_clock::now());

  HistoryEntry entry;
  std::string run_sql;
  {
    std::lock_guard guard(run.control_mutex);
    const RunControl& control = run.control;
    if (!control.summary) return std::nullopt;
    entry.ms = control.summary->total_ms;
    bool any_error = false;
    std::uint64_t read_rows = 0;
    std::uint64_t changed_rows = 0;
    auto add = [](std::uint64_t& sum, std::uint64_t n) {
      sum = n > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + n;
    };
    for (const StatementResult& result : control.outcomes) {
      if (const auto* error = std::get_if<core::VeskError>(&result.outcome); error && !any_error) {
        any_error = true;
        entry.error_line = error->line;
      }
      if (const auto* rows = result.rows(); rows && rows->rows) add(read_rows, rows->rows->size());
      if (const auto* changed = std::get_if<ChangedResult>(&result.outcome)) add(changed_rows, changed->affected);
    }
    entry.status = control.summary->cancelled ? HistoryStatus::Stopped
                   : any_error                ? HistoryStatus::Error
                                              : HistoryStatus::Ok;
    run_sql = run.run_sql;
    entry.kind = history_kind_of(run_sql, context.dialect);
    entry.rows = entry.kind == HistoryKind::Change ? changed_rows : read_rows;
  }
  const auto max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  entry.ran_at = entry.ms > max_ms || now - static_cast<std::int64_t>(entry.ms) < 0
                     ? now
                     : now - static_cast<std::int64_t>(entry.ms);

  const std::string_view key = context.connection_key;
  const std::size_t at = key.find('@');
  entry.connection_id = std::string(connection_id_of_key(key));
  entry.connection_name = context.connection_name;
  const std::uint8_t env = connection_env(engine, key);
  entry.env = env <= static_cast<std::uint8_t>(Environment::Local) ? static_cast<Environment>(env) : Environment::Dev;
  entry.database = connection_current_database(engine, key);
  if (!entry.database && at != std::string_view::npos) entry.database = std::string(key.substr(at + 1));

  core::EngineKind masking = core::EngineKind::Postgres;
  if (auto saved = find_saved_connection(engine, entry.connection_id)) masking = saved->engine;
  // The whole text is masked before the title is cut from it, so a cut
  // never splits a secret's literal into a part the masking misses.
  entry.sql = mask_secrets_in_sql(run_sql, masking);
  entry.title = title ? mask_secrets_in_sql(*title, masking) : title_from_sql(entry.sql);
  // An agent's statement keeps its head and its length only: agents send
  // megabytes at will, and each row goes whole into the owner's history
  // list. The owner's own statements keep their text.
  if (origin.kind == RunOrigin::Kind::Agent) entry.sql = keep_agent_sql(entry.sql, masking, kept_agent_text_bytes);
  if (!keep_sql(engine)) {
    entry.sql.clear();
    entry.title = std::string(unkept_title);
  }
  if (origin.kind == RunOrigin::Kind::Agent) {
    entry.source = HistorySource::Agent;
    entry.agent_client = origin.agent_name;
    // What the judgement counted as a write is one in the record, whatever
    // its verb, so the trim keeps it with the agent's other writes.
    if (origin.writes) entry.kind = HistoryKind::Change;
  }

  if (entry.rows > max_ms || entry.ms > max_ms) return std::nullopt;  // "history rows" / "history ms" out of range
  auto written = insert_and_trim(*engine.store, entry);
  if (!written) {
    if (not_kept) *not_kept = history_not_kept_text(written.error());
    return std::nullopt;
  }
  entry.id = *written;
  engine.store->publish_change(HistoryAdded{std::move(entry)});
  return *written;
}

core::Result<void> clear_history(const EngineState& engine) {
  StoreResult<void> cleared;
  {
    StoreLock held = engine.store->lock();
    cleared = sqlite_exec(held.db(), "DELETE FROM history");
  }
  if (!cleared) return core::fail(engine_error_from_state_error(cleared.error()));
  engine.store->publish_change(HistoryCleared{});
  return {};
}

}  // namespace vesk::engine
