/*
 * Reads and writes the agent_activity and agent_access tables through prepared SQLite statements
 * and turns their rows into checked structs. Each function that queries the store takes its lock
 * first and holds it until it returns, so the statements of one call run together. Rows go through
 * activity_from_row or agent_access_from_row, which read columns by position and report a value
 * out of range as corrupt. The column lists in the SQL constants must therefore keep the same
 * order as those two readers.
 */
#include "engine/store/agent_rows.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "engine/store/agent_activity_view.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// SQLite integers are 64-bit signed while the caps are held in 32 unsigned bits. A stored
// 4294967295 still fits; 4294967296 would turn into 0 when cast, so the reader rejects it first.
constexpr std::int64_t max_cap = std::numeric_limits<std::uint32_t>::max();

// The indexes follow activity_columns. A column added in the middle there shifts every index after
// it here, and neighbouring text columns would swap without an error.
StoreResult<AgentActivityEntry> activity_from_row(const SqliteStatement& row) {
  VESK_STORE_TRY(id, row.integer(0));
  VESK_STORE_TRY(at, row.integer(1));
  VESK_STORE_TRY(session_id, row.text(2));
  VESK_STORE_TRY(client, row.text(3));
  VESK_STORE_TRY(connection_id, row.text(4));
  VESK_STORE_TRY(connection_name, row.text(5));
  VESK_STORE_TRY(env_text, row.text(6));
  VESK_STORE_TRY(tool, row.text(7));
  VESK_STORE_TRY(reason, row.text(8));
  VESK_STORE_TRY(sql, row.text(9));
  VESK_STORE_TRY(outcome, row.text(10));
  VESK_STORE_TRY(words, row.text(11));
  VESK_STORE_TRY(rows, row.integer(12));
  VESK_STORE_TRY(ms, row.integer(13));
  VESK_STORE_TRY(history_id, row.optional_integer(14));
  VESK_STORE_TRY(result_id, row.optional_text(15));
  VESK_STORE_TRY(database, row.optional_text(16));
  VESK_STORE_TRY(access_kind, row.optional_text(17));
  VESK_STORE_TRY(approval, row.optional_text(18));
  VESK_STORE_TRY(approval_at, row.optional_integer(19));
  VESK_STORE_TRY(dismissed_at, row.optional_integer(20));

  const auto env = parse_environment_text(env_text);
  // An unknown environment makes the row corrupt, so it cannot pass for the struct's default, Dev.
  if (!env) return store_fail(StoreError::corrupt("env " + env_text));
  // Both counts are checked before they are cast to unsigned: a stored -1 would otherwise show as
  // 18446744073709551615.
  if (rows < 0) return store_fail(StoreError::corrupt("activity rows " + std::to_string(rows)));
  if (ms < 0) return store_fail(StoreError::corrupt("activity ms " + std::to_string(ms)));

  // The values are matched to the fields by position. Many neighbours have the same type, so a
  // wrong order would still compile.
  return AgentActivityEntry{id,
                            at,
                            std::move(session_id),
                            std::move(client),
                            std::move(connection_id),
                            std::move(connection_name),
                            *env,
                            std::move(tool),
                            std::move(reason),
                            std::move(sql),
                            std::move(outcome),
                            std::move(words),
                            static_cast<std::uint64_t>(rows),
                            static_cast<std::uint64_t>(ms),
                            history_id,
                            std::move(result_id),
                            std::move(database),
                            std::move(access_kind),
                            std::move(approval),
                            approval_at,
                            dismissed_at};
}

}  // namespace

// The level is passed on as stored, without a check of its words. The caps are checked against the
// 32-bit range before the casts below narrow them.
StoreResult<AgentAccessEntry> agent_access_from_row(const SqliteStatement& row) {
  VESK_STORE_TRY(connection_id, row.text(0));
  VESK_STORE_TRY(level, row.text(1));
  VESK_STORE_TRY(row_cap, row.integer(2));
  VESK_STORE_TRY(char_cap, row.integer(3));
  if (row_cap < 0 || row_cap > max_cap) {
    return store_fail(StoreError::corrupt("agent row cap " + std::to_string(row_cap)));
  }
  if (char_cap < 0 || char_cap > max_cap) {
    return store_fail(StoreError::corrupt("agent char cap " + std::to_string(char_cap)));
  }
  return AgentAccessEntry{std::move(connection_id), std::move(level), static_cast<std::uint32_t>(row_cap),
                          static_cast<std::uint32_t>(char_cap)};
}

// Ends in a space so that a caller can append its WHERE or ORDER BY directly. The names rows and
// database are quoted because they are SQL keywords.
constexpr std::string_view activity_columns =
    "SELECT id, at, session_id, client, connection_id, connection_name, env, tool, reason, "
    "sql, outcome, words, \"rows\", ms, history_id, result_id, \"database\", access_kind, "
    "approval, approval_at, dismissed_at FROM agent_activity ";

// Rows with the same time are ordered by id, so the cut made by the limit falls at a definite row.
StoreResult<std::vector<AgentActivityEntry>> Store::recent_agent_activity(std::uint64_t limit) {
  auto held = lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), std::string(activity_columns) +
                                                               "ORDER BY at DESC, id DESC LIMIT ?1"));
  if (auto bound = stmt.bind_int(1, sql_limit(limit)); !bound) return store_fail(std::move(bound.error()));
  return read_all_rows<AgentActivityEntry>(stmt, activity_from_row);
}

// An id without a row gives an empty optional, which is a success; an error means that the query
// failed or the row could not be read.
StoreResult<std::optional<AgentActivityEntry>> Store::agent_activity_row(std::int64_t id) {
  auto held = lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), std::string(activity_columns) + "WHERE id = ?1"));
  if (auto bound = stmt.bind_int(1, id); !bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(found, stmt.step());
  if (!found) return std::optional<AgentActivityEntry>();
  VESK_STORE_TRY(entry, activity_from_row(stmt));
  return std::optional<AgentActivityEntry>(std::move(entry));
}

// The number of changed rows is not looked at, so a caller does not learn from the result whether
// the id exists.
StoreResult<void> Store::set_activity_approval(std::int64_t activity_id, std::string_view approval,
                                               std::int64_t approval_at) {
  auto held = lock();
  VESK_STORE_TRY(stmt,
                 SqliteStatement::prepare(held.db(), "UPDATE agent_activity SET approval = ?2, approval_at = ?3 WHERE id = ?1"));
  // Each bind runs only if the one before it succeeded, so the first error is the one returned and
  // the statement does not run half bound.
  StoreResult<void> bound = stmt.bind_int(1, activity_id);
  if (bound) bound = stmt.bind_text(2, approval);
  if (bound) bound = stmt.bind_int(3, approval_at);
  if (!bound) return bound;
  return stmt.run();
}

namespace {

// Has no trailing space, unlike activity_columns: callers begin their clause with one. The order
// is the one agent_access_from_row expects.
constexpr std::string_view access_columns = "SELECT connection_id, level, row_cap, char_cap FROM agent_access";

}  // namespace

StoreResult<std::vector<AgentAccessEntry>> read_agent_access_rows(Store& store) {
  StoreLock held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), std::string(access_columns) + " ORDER BY connection_id"));
  return read_all_rows<AgentAccessEntry>(stmt, agent_access_from_row);
}

// An empty optional means that the connection has no settings row. A row with a cap out of range
// comes back as an error instead, so the two cases stay apart.
StoreResult<std::optional<AgentAccessEntry>> find_agent_access_row(Store& store, std::string_view connection_id) {
  StoreLock held = store.lock();
  VESK_STORE_TRY(stmt,
                 SqliteStatement::prepare(held.db(), std::string(access_columns) + " WHERE connection_id = ?1"));
  if (auto bound = stmt.bind_text(1, connection_id); !bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(found, stmt.step());
  if (!found) return std::optional<AgentAccessEntry>();
  VESK_STORE_TRY(entry, agent_access_from_row(stmt));
  return std::optional<AgentAccessEntry>(std::move(entry));
}

// A second save for the same connection replaces level and both caps in place. The update reuses
// the numbered parameters of the insert, so each value is bound once.
StoreResult<void> upsert_agent_access(Store& store, const AgentAccessEntry& entry) {
  StoreLock held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "INSERT INTO agent_access (connection_id, level, row_cap, char_cap) VALUES (?1, ?2, ?3, ?4)\n"
                           "             ON CONFLICT(connection_id) DO UPDATE SET level=?2, row_cap=?3, char_cap=?4"));
  StoreResult<void> bound = stmt.bind_text(1, entry.connection_id);
  if (bound) bound = stmt.bind_text(2, entry.level);
  if (bound) bound = stmt.bind_int(3, entry.row_cap);
  if (bound) bound = stmt.bind_int(4, entry.char_cap);
  if (!bound) return bound;
  return stmt.run();
}

StoreResult<void> delete_agent_access(Store& store, std::string_view connection_id) {
  StoreLock held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "DELETE FROM agent_access WHERE connection_id = ?1"));
  if (auto bound = stmt.bind_text(1, connection_id); !bound) return bound;
  return stmt.run();
}

StoreResult<void> delete_all_agent_activity(Store& store) {
  StoreLock held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "DELETE FROM agent_activity"));
  // The counting table is dropped only once the rows are gone; after a failed delete it stays as
  // it was. A temp table belongs to one SQLite connection, so the drop has to run on this one.
  if (auto ran = stmt.run(); !ran) return ran;
  // The activity writer counts again from nothing.
  return sqlite_exec(held.db(), "DROP TABLE IF EXISTS temp.agent_activity_count");
}

// The rows the owner must not lose sight of: writes, what the owner was
// asked and what was refused.
constexpr std::string_view kept_in_view =
    "(coalesce(access_kind, '') = 'write' OR outcome = 'denied' OR coalesce(approval, '') IN ('waiting', "
    "'approved', 'approved_session', 'denied', 'blocked', 'timed_out', 'cancelled'))";

// Runs up to three queries under one lock: the kept rows, the others if there is room, and the
// total. The first two share the limit, and the result is sorted again as a whole.
StoreResult<ActivityView> recent_agent_activity_view(Store& store, std::uint64_t limit) {
  auto held = store.lock();
  const std::string order = " ORDER BY at DESC, id DESC LIMIT ?1";
  VESK_STORE_TRY(first, SqliteStatement::prepare(held.db(), std::string(activity_columns) + "WHERE " +
                                                                std::string(kept_in_view) + order));
  if (auto bound = first.bind_int(1, sql_limit(limit)); !bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(kept, read_all_rows<AgentActivityEntry>(first, activity_from_row));
  ActivityView view;
  view.rows = std::move(kept);
  // With a limit of 50 and 12 kept rows, 38 places are left. The min keeps the unsigned
  // subtraction from wrapping below zero.
  const std::uint64_t room = limit - std::min<std::uint64_t>(limit, view.rows.size());
  if (room > 0) {
    // NOT splits the table cleanly because kept_in_view replaces null access kinds and approvals
    // through coalesce. With a plain null the condition could be null, NOT of it would be null
    // too, and the row would be in neither query.
    VESK_STORE_TRY(rest, SqliteStatement::prepare(held.db(), std::string(activity_columns) + "WHERE NOT " +
                                                                 std::string(kept_in_view) + order));
    if (auto bound = rest.bind_int(1, sql_limit(room)); !bound) return store_fail(std::move(bound.error()));
    VESK_STORE_TRY(reads, read_all_rows<AgentActivityEntry>(rest, activity_from_row));
    view.rows.insert(view.rows.end(), std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()));
  }
  // Each part is ordered by itself but they were joined end to end. Kept rows at times 9 and 3
  // followed by others at 8 and 5 become 9, 8, 5, 3.
  std::sort(view.rows.begin(), view.rows.end(), [](const AgentActivityEntry& a, const AgentActivityEntry& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
  });
  VESK_STORE_TRY(count, SqliteStatement::prepare(held.db(), "SELECT count(*) FROM agent_activity"));
  VESK_STORE_TRY(counted, count.step());
  std::int64_t total = 0;
  if (counted) {
    VESK_STORE_TRY(value, count.integer(0));
    total = value;
  }
  const auto shown = static_cast<std::int64_t>(view.rows.size());
  // With 200 rows in the table and 50 shown, 150 are left out. The comparison keeps a negative
  // difference from being cast to a huge unsigned number.
  view.left_out = total > shown ? static_cast<std::uint64_t>(total - shown) : 0;
  return view;
}

}  // namespace vesk::engine
