#include "engine/store/history_entry.h"

#include <algorithm>
#include <array>
#include <limits>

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

// Fills `entry` from the row the statement stands on. Every text is read
// in place, the coded ones only to be decoded, so a list of many rows costs
// little beyond the bytes it keeps. The views stay valid across the other
// columns' reads: only a step, a reset or another read of the same column
// moves them.
StoreResult<void> read_history_row(const SqliteStatement& row, HistoryEntry& entry) {
  VESK_STORE_TRY(id, row.integer(0));
  VESK_STORE_TRY(connection_id, row.text_view(1));
  VESK_STORE_TRY(connection_name, row.text_view(2));
  VESK_STORE_TRY(env_text, row.text_view(3));
  VESK_STORE_TRY(title, row.text_view(4));
  VESK_STORE_TRY(sql, row.text_view(5));
  VESK_STORE_TRY(kind_text, row.text_view(6));
  VESK_STORE_TRY(status_text, row.text_view(7));
  VESK_STORE_TRY(error_line, row.optional_integer(8));
  VESK_STORE_TRY(rows, row.integer(9));
  VESK_STORE_TRY(ms, row.integer(10));
  VESK_STORE_TRY(ran_at, row.integer(11));
  VESK_STORE_TRY(source_text, row.text_view(12));
  VESK_STORE_TRY(agent_client, row.optional_text(13));
  VESK_STORE_TRY(database, row.optional_text(14));

  const auto env = parse_environment_text(env_text);
  if (!env) return store_fail(StoreError::corrupt("env " + std::string(env_text)));
  const auto kind = value_of_stored_text<HistoryKind>(kind_texts, kind_text);
  if (!kind) return store_fail(StoreError::corrupt("history kind " + std::string(kind_text)));
  const auto status = value_of_stored_text<HistoryStatus>(status_texts, status_text);
  if (!status) return store_fail(StoreError::corrupt("history status " + std::string(status_text)));
  const auto source = value_of_stored_text<HistorySource>(source_texts, source_text);
  if (!source) return store_fail(StoreError::corrupt("history source " + std::string(source_text)));
  if (error_line && (*error_line < 0 || *error_line > std::numeric_limits<std::uint32_t>::max())) {
    return store_fail(StoreError::corrupt("history error line " + std::to_string(*error_line)));
  }
  if (rows < 0) return store_fail(StoreError::corrupt("history rows " + std::to_string(rows)));
  if (ms < 0) return store_fail(StoreError::corrupt("history ms " + std::to_string(ms)));

  // The texts are copied once, straight from the statement into the entry.
  entry.id = id;
  entry.connection_id.assign(connection_id);
  entry.connection_name.assign(connection_name);
  entry.env = *env;
  entry.title.assign(title);
  entry.sql.assign(sql);
  entry.kind = *kind;
  entry.status = *status;
  entry.error_line.reset();
  if (error_line) entry.error_line = static_cast<std::uint32_t>(*error_line);
  entry.rows = static_cast<std::uint64_t>(rows);
  entry.ms = static_cast<std::uint64_t>(ms);
  entry.ran_at = ran_at;
  entry.source = *source;
  entry.agent_client = std::move(agent_client);
  entry.database = std::move(database);
  return {};
}

// Rows a list reserves room for before it reads: a window asked for with
// no real bound must not reserve its bound.
constexpr std::uint64_t reserved_rows_at_most = 4096;

}  // namespace

StoreResult<HistoryEntry> history_entry_from_row(const SqliteStatement& row) {
  HistoryEntry entry;
  if (auto read = read_history_row(row, entry); !read) return store_fail(std::move(read.error()));
  return entry;
}

StoreResult<std::vector<HistoryEntry>> Store::recent_history(std::uint64_t limit) {
  auto held = lock();
  std::string sql = "SELECT ";
  sql.append(history_columns).append(" FROM history ORDER BY ran_at DESC, id DESC LIMIT ?1");
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  if (auto bound = stmt.bind_int(1, sql_limit(limit)); !bound) return store_fail(std::move(bound.error()));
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

}  // namespace vesk::engine
