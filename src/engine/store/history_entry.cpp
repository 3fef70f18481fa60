#include "engine/store/history_entry.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "engine/store/sqlite_statement.h"
#include "engine/store/stored_text.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

constexpr std::array<std::string_view, 3> kind_texts{"read", "count", "change"};
constexpr std::array<std::string_view, 3> status_texts{"ok", "error", "stopped"};
constexpr std::array<std::string_view, 2> source_texts{"you", "agent"};

}  // namespace

std::string_view history_kind_text(HistoryKind kind) { return kind_texts[static_cast<std::size_t>(kind)]; }
std::string_view history_status_text(HistoryStatus status) { return status_texts[static_cast<std::size_t>(status)]; }
std::string_view history_source_text(HistorySource source) { return source_texts[static_cast<std::size_t>(source)]; }

namespace {

// A history row's columns as read, the texts still in the statement's memory.
struct RawHistoryRow {
  std::int64_t id = 0;
  std::string_view connection_id;
  std::string_view connection_name;
  std::string_view env;
  std::string_view title;
  std::string_view sql;
  std::string_view kind;
  std::string_view status;
  std::optional<std::int64_t> error_line;
  std::int64_t rows = 0;
  std::int64_t ms = 0;
  std::int64_t ran_at = 0;
  std::string_view source;
  std::optional<std::string_view> agent_client;
  std::optional<std::string_view> database;
};

// The columns through the statement's checked readers, which name the first
// column of a wrong type. The views stay valid across the other columns'
// reads: only a step, a reset or another read of the same column moves them.
StoreResult<RawHistoryRow> read_checked(const SqliteStatement& row) {
  VESK_STORE_TRY(id, row.integer(0));
  VESK_STORE_TRY(connection_id, row.text_view(1));
  VESK_STORE_TRY(connection_name, row.text_view(2));
  VESK_STORE_TRY(env, row.text_view(3));
  VESK_STORE_TRY(title, row.text_view(4));
  VESK_STORE_TRY(sql, row.text_view(5));
  VESK_STORE_TRY(kind, row.text_view(6));
  VESK_STORE_TRY(status, row.text_view(7));
  VESK_STORE_TRY(error_line, row.optional_integer(8));
  VESK_STORE_TRY(rows, row.integer(9));
  VESK_STORE_TRY(ms, row.integer(10));
  VESK_STORE_TRY(ran_at, row.integer(11));
  VESK_STORE_TRY(source, row.text_view(12));
  std::optional<std::string_view> agent_client;
  std::optional<std::string_view> database;
  if (!row.is_null(13)) {
    VESK_STORE_TRY(text, row.text_view(13));
    agent_client = text;
  }
  if (!row.is_null(14)) {
    VESK_STORE_TRY(text, row.text_view(14));
    database = text;
  }
  return RawHistoryRow{id,     connection_id, connection_name, env,  title,  sql,          kind,    status,
                       error_line, rows,      ms,              ran_at, source, agent_client, database};
}

constexpr int history_column_count = 15;
// The type each column must hold, and which may also be NULL.
constexpr std::array<int, history_column_count> history_types{
    SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_TEXT, SQLITE_TEXT, SQLITE_TEXT, SQLITE_TEXT, SQLITE_TEXT,
    SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_TEXT};
constexpr std::array<bool, history_column_count> history_nullable{false, false, false, false, false,
                                                                  false, false, false, true,  false,
                                                                  false, false, false, true,  true};

std::string_view value_view(sqlite3_value* value) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// Reads the row straight from SQLite when every column holds its type, and
// any other row through the checked readers, which name the culprit. A list
// of many rows spends much of its time in SQLite's column calls, so each
// column is fetched once as a value and read from that: the store's
// connection has no mutex of its own (it is used under the store's lock), so
// the value needs none either.
StoreResult<RawHistoryRow> read_raw(const SqliteStatement& row) {
  sqlite3_stmt* stmt = row.handle();
  std::array<sqlite3_value*, history_column_count> values{};
  for (int c = 0; c < history_column_count; ++c) {
    const auto at = static_cast<std::size_t>(c);
    values[at] = sqlite3_column_value(stmt, c);
    const int type = sqlite3_value_type(values[at]);
    if (type != history_types[at] && !(history_nullable[at] && type == SQLITE_NULL)) return read_checked(row);
  }
  auto text = [&](std::size_t c) { return value_view(values[c]); };
  auto integer = [&](std::size_t c) { return static_cast<std::int64_t>(sqlite3_value_int64(values[c])); };
  auto is_null = [&](std::size_t c) { return sqlite3_value_type(values[c]) == SQLITE_NULL; };
  RawHistoryRow raw;
  raw.id = integer(0);
  raw.connection_id = text(1);
  raw.connection_name = text(2);
  raw.env = text(3);
  raw.title = text(4);
  raw.sql = text(5);
  raw.kind = text(6);
  raw.status = text(7);
  if (!is_null(8)) raw.error_line = integer(8);
  raw.rows = integer(9);
  raw.ms = integer(10);
  raw.ran_at = integer(11);
  raw.source = text(12);
  if (!is_null(13)) raw.agent_client = text(13);
  if (!is_null(14)) raw.database = text(14);
  return raw;
}

void assign_optional(std::optional<std::string>& target, std::optional<std::string_view> text) {
  if (text) {
    target.emplace(*text);
  } else {
    target.reset();
  }
}

// Fills `entry` from the row the statement stands on (columns as
// `history_columns`). The coded texts are only decoded, and every kept text
// is copied once, straight from the statement into the entry.
StoreResult<void> read_history_row(const SqliteStatement& row, HistoryEntry& entry) {
  VESK_STORE_TRY(raw, read_raw(row));
  const auto env = parse_environment_text(raw.env);
  if (!env) return store_fail(StoreError::corrupt("env " + std::string(raw.env)));
  const auto kind = value_of_stored_text<HistoryKind>(kind_texts, raw.kind);
  if (!kind) return store_fail(StoreError::corrupt("history kind " + std::string(raw.kind)));
  const auto status = value_of_stored_text<HistoryStatus>(status_texts, raw.status);
  if (!status) return store_fail(StoreError::corrupt("history status " + std::string(raw.status)));
  const auto source = value_of_stored_text<HistorySource>(source_texts, raw.source);
  if (!source) return store_fail(StoreError::corrupt("history source " + std::string(raw.source)));
  const auto error_line = raw.error_line;
  if (error_line && (*error_line < 0 || *error_line > std::numeric_limits<std::uint32_t>::max())) {
    return store_fail(StoreError::corrupt("history error line " + std::to_string(*error_line)));
  }
  if (raw.rows < 0) return store_fail(StoreError::corrupt("history rows " + std::to_string(raw.rows)));
  if (raw.ms < 0) return store_fail(StoreError::corrupt("history ms " + std::to_string(raw.ms)));

  entry.id = raw.id;
  entry.connection_id.assign(raw.connection_id);
  entry.connection_name.assign(raw.connection_name);
  entry.env = *env;
  entry.title.assign(raw.title);
  entry.sql.assign(raw.sql);
  entry.kind = *kind;
  entry.status = *status;
  entry.error_line.reset();
  if (error_line) entry.error_line = static_cast<std::uint32_t>(*error_line);
  entry.rows = static_cast<std::uint64_t>(raw.rows);
  entry.ms = static_cast<std::uint64_t>(raw.ms);
  entry.ran_at = raw.ran_at;
  entry.source = *source;
  assign_optional(entry.agent_client, raw.agent_client);
  assign_optional(entry.database, raw.database);
  return {};
}

// Rows a list reserves room for before it reads: a window asked for with
// no real bound must not reserve its bound.
constexpr std::uint64_t reserved_rows_at_most = 4096;

// Resets the statement on every way out of a read: one left on a row would
// keep a read transaction open on the store's connection, which holds back
// checkpoints and makes a schema change on that connection fail as locked.
class ResetOnExit {
 public:
  explicit ResetOnExit(SqliteStatement& stmt) : stmt_(stmt) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() { stmt_.reset(); }

 private:
  SqliteStatement& stmt_;
};

// Reads the newest-first rows a bound statement steps through, at most
// `limit` of them.
StoreResult<std::vector<HistoryEntry>> read_history_rows(SqliteStatement& stmt, std::uint64_t limit) {
  std::vector<HistoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::min(limit, reserved_rows_at_most)));
  for (;;) {
    auto more = stmt.step();
    if (!more) return store_fail(std::move(more.error()));
    if (!*more) return entries;
    // Read in place: an entry is large, and moving each one in costs more
    // than reading it.
    HistoryEntry& entry = entries.emplace_back();
    if (auto read = read_history_row(stmt, entry); !read) return store_fail(std::move(read.error()));
  }
}

}  // namespace

StoreResult<HistoryEntry> history_entry_from_row(const SqliteStatement& row) {
  HistoryEntry entry;
  if (auto read = read_history_row(row, entry); !read) return store_fail(std::move(read.error()));
  return entry;
}

StoreResult<std::vector<HistoryEntry>> Store::recent_history(std::uint64_t limit) {
  auto held = lock();
  // Kept prepared between calls: preparing fifteen columns and the sort
  // costs a good part of reading a whole window.
  if (!recent_history_statement_) {
    std::string sql = "SELECT ";
    sql.append(history_columns).append(" FROM history ORDER BY ran_at DESC, id DESC LIMIT ?1");
    VESK_STORE_TRY(prepared, SqliteStatement::prepare(held.db(), sql));
    recent_history_statement_ = std::make_unique<SqliteStatement>(std::move(prepared));
  }
  SqliteStatement& stmt = *recent_history_statement_;
  const ResetOnExit reset(stmt);
  if (auto bound = stmt.bind_int(1, sql_limit(limit)); !bound) return store_fail(std::move(bound.error()));
  return read_history_rows(stmt, limit);
}

StoreResult<std::vector<HistoryEntry>> Store::recent_history_heads(std::uint64_t limit, std::uint64_t text_chars) {
  auto held = lock();
  // Columns as `history_columns`, title and sql cut in place.
  constexpr std::string_view sql =
      "SELECT id, connection_id, connection_name, env, substr(title, 1, ?2), substr(sql, 1, ?2), kind, status, "
      "error_line, \"rows\", ms, ran_at, source, agent_client, \"database\" FROM history "
      "ORDER BY ran_at DESC, id DESC LIMIT ?1";
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  if (auto bound = stmt.bind_int(1, sql_limit(limit)); !bound) return store_fail(std::move(bound.error()));
  if (auto bound = stmt.bind_int(2, sql_limit(text_chars)); !bound) return store_fail(std::move(bound.error()));
  return read_history_rows(stmt, limit);
}

}  // namespace vesk::engine
