/*
 * Writes, deletes and lists the rows of saved_queries for the Store. Each method takes the store's
 * lock first and keeps it until it returns, so its statement is prepared, bound and stepped under
 * one hold. Columns travel by position, so the column lists in the SQL, the bind numbers and the
 * row reader must change together.
 */
#include "engine/store/saved_query.h"

#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// The indexes follow the SELECT list in list_saved_queries, counted from 0. The first column that
// cannot be read ends the function with that column's error.
StoreResult<SavedQuery> saved_query_from_row(const SqliteStatement& row) {
  VESK_STORE_TRY(id, row.text(0));
  VESK_STORE_TRY(title, row.text(1));
  VESK_STORE_TRY(note, row.text(2));
  VESK_STORE_TRY(sql, row.text(3));
  VESK_STORE_TRY(connection_id, row.text(4));
  VESK_STORE_TRY(connection_name, row.text(5));
  VESK_STORE_TRY(env_text, row.text(6));
  VESK_STORE_TRY(created_at, row.integer(7));
  VESK_STORE_TRY(updated_at, row.integer(8));
  // The author and database columns were added by later migrations without a default, so older
  // rows hold NULL here and give an empty optional.
  VESK_STORE_TRY(author, row.optional_text(9));
  VESK_STORE_TRY(database, row.optional_text(10));
  const auto env = parse_environment_text(env_text);
  // An environment word that does not parse is reported as corrupt data rather than replaced by a
  // default, and that one row fails the whole list.
  if (!env) return store_fail(StoreError::corrupt("env " + env_text));
  return SavedQuery{std::move(id),         std::move(title),           std::move(note),
                    std::move(sql),        std::move(connection_id),   std::move(connection_name),
                    *env,                  created_at,                 updated_at,
                    std::move(author),     std::move(database)};
}

}  // namespace

// The numbered parameters serve both the insert and the update, so each value is bound once.
// Saving an id with times 100/100 and again with 200/200 leaves created_at 100 and updated_at 200.
StoreResult<void> Store::upsert_saved_query(const SavedQuery& query) {
  auto held = lock();
  // A re-saved query keeps its first creation time.
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "INSERT INTO saved_queries (id, title, note, sql, connection_id, connection_name, env, "
                           "created_at, updated_at, author, \"database\") "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                           "ON CONFLICT(id) DO UPDATE SET title = ?2, note = ?3, sql = ?4, connection_id = ?5, "
                           "connection_name = ?6, env = ?7, updated_at = ?9, author = ?10, \"database\" = ?11"));
  // Each bind runs only if the one before it succeeded, so the first error is kept and returned
  // before anything is written.
  StoreResult<void> bound = stmt.bind_text(1, query.id);
  if (bound) bound = stmt.bind_text(2, query.title);
  if (bound) bound = stmt.bind_text(3, query.note);
  if (bound) bound = stmt.bind_text(4, query.sql);
  if (bound) bound = stmt.bind_text(5, query.connection_id);
  if (bound) bound = stmt.bind_text(6, query.connection_name);
  if (bound) bound = stmt.bind_text(7, environment_text(query.env));
  if (bound) bound = stmt.bind_int(8, query.created_at);
  if (bound) bound = stmt.bind_int(9, query.updated_at);
  if (bound) bound = stmt.bind_optional_text(10, query.author);
  if (bound) bound = stmt.bind_optional_text(11, query.database);
  if (!bound) return bound;
  return stmt.run();
}

// An id that matches no row is not an error: the statement finishes without deleting anything.
StoreResult<void> Store::delete_saved_query(std::string_view id) {
  auto held = lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "DELETE FROM saved_queries WHERE id = ?1"));
  if (auto bound = stmt.bind_text(1, id); !bound) return bound;
  return stmt.run();
}

// The id, being the primary key, settles ties between equal times, so the order is the same on
// every call.
StoreResult<std::vector<SavedQuery>> Store::list_saved_queries() {
  auto held = lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "SELECT id, title, note, sql, connection_id, connection_name, env, created_at, "
                           "updated_at, author, \"database\" FROM saved_queries "
                           "ORDER BY updated_at DESC, created_at DESC, id ASC"));
  return read_all_rows<SavedQuery>(stmt, saved_query_from_row);
}

}  // namespace vesk::engine
