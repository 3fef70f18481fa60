/*
 * Reads and writes the per-database settings of saved connections as rows of
 * `connection_databases`, keyed by connection id and database name. Every read decodes its rows
 * through `settings_from_row`, so the column order of the shared SELECT and the indices used there
 * must change together. The two free functions work on a lock the caller already holds, while the
 * `Store` methods take the lock themselves and then run their statements under it.
 */
#include "engine/store/database_settings.h"

#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// Stops after the table name so that callers can append their own WHERE, or splice a column in
// before " FROM".
constexpr std::string_view select_settings = "SELECT name, env, read_only, hidden FROM connection_databases";

// NULL in `env` or `read_only` becomes an empty optional, which stays distinct from a stored 0.
// For example, ("app", NULL, 0, 1) gives no environment, `read_only` false and `hidden` true.
StoreResult<DatabaseSettings> settings_from_row(const SqliteStatement& row) {
  VESK_STORE_TRY(name, row.text(0));
  VESK_STORE_TRY(env_text, row.optional_text(1));
  VESK_STORE_TRY(read_only, row.optional_integer(2));
  VESK_STORE_TRY(hidden, row.integer(3));
  DatabaseSettings settings{std::move(name), std::nullopt, std::nullopt, hidden != 0};
  if (env_text) {
    // Text that names no environment fails the read as corrupt, so it can't pass for a database
    // with no environment set.
    settings.env = parse_environment_text(*env_text);
    if (!settings.env) return store_fail(StoreError::corrupt("env " + *env_text));
  }
  if (read_only) settings.read_only = *read_only != 0;
  return settings;
}

// Maps true to 1, false to 0 and unset to no value, the reverse of how `settings_from_row` reads
// `read_only`.
std::optional<std::int64_t> flag(std::optional<bool> value) {
  return value ? std::optional<std::int64_t>(*value ? 1 : 0) : std::nullopt;
}

}  // namespace

// A missing row is a success holding an empty optional; only a failed statement or an unreadable
// row gives an error.
StoreResult<std::optional<DatabaseSettings>> query_connection_database(StoreLock& held, std::string_view connection_id,
                                                                       std::string_view name) {
  std::string sql(select_settings);
  sql.append(" WHERE connection_id = ?1 AND name = ?2");
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  StoreResult<void> bound = stmt.bind_text(1, connection_id);
  if (bound) bound = stmt.bind_text(2, name);
  if (!bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(row, stmt.step());
  if (!row) return std::optional<DatabaseSettings>();
  VESK_STORE_TRY(settings, settings_from_row(stmt));
  return std::optional<DatabaseSettings>(std::move(settings));
}

StoreResult<void> write_connection_database(StoreLock& held, std::string_view connection_id,
                                            const DatabaseSettings& settings) {
  // Removes the row once nothing is set; where none exists, the DELETE matches nothing.
  if (settings.empty()) {
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                             held.db(), "DELETE FROM connection_databases WHERE connection_id = ?1 AND name = ?2"));
    StoreResult<void> bound = stmt.bind_text(1, connection_id);
    if (bound) bound = stmt.bind_text(2, settings.name);
    if (!bound) return bound;
    return stmt.run();
  }
  // SQLite accepts this conflict target only if a unique index or primary key covers exactly
  // (connection_id, name). The update reuses ?3 to ?5, so each value is bound once for both
  // outcomes.
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "INSERT INTO connection_databases (connection_id, name, env, read_only, hidden) "
                           "VALUES (?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT(connection_id, name) DO UPDATE SET env = ?3, read_only = ?4, hidden = ?5"));
  // Each later bind runs only if those before it succeeded, so `bound` keeps the first error.
  StoreResult<void> bound = stmt.bind_text(1, connection_id);
  if (bound) bound = stmt.bind_text(2, settings.name);
  if (bound) {
    bound = settings.env ? stmt.bind_text(3, environment_text(*settings.env)) : stmt.bind_null(3);
  }
  if (bound) bound = stmt.bind_optional_int(4, flag(settings.read_only));
  if (bound) bound = stmt.bind_int(5, settings.hidden ? 1 : 0);
  if (!bound) return bound;
  return stmt.run();
}

StoreResult<std::optional<DatabaseSettings>> Store::connection_database(std::string_view id, std::string_view name) {
  auto held = lock();
  return query_connection_database(held, id, name);
}

StoreResult<std::vector<DatabaseSettings>> Store::list_connection_databases(std::string_view id) {
  auto held = lock();
  std::string sql(select_settings);
  sql.append(" WHERE connection_id = ?1 ORDER BY name");
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  if (auto bound = stmt.bind_text(1, id); !bound) return store_fail(std::move(bound.error()));
  return read_all_rows<DatabaseSettings>(stmt, settings_from_row);
}

StoreResult<std::vector<std::pair<std::string, DatabaseSettings>>> Store::list_all_connection_databases() {
  auto held = lock();
  std::string sql(select_settings);
  // The id after the settings' own columns, which `settings_from_row` reads.
  sql.replace(sql.find(" FROM"), 0, ", connection_id");
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  return read_all_rows<std::pair<std::string, DatabaseSettings>>(
      stmt, [](const SqliteStatement& row) -> StoreResult<std::pair<std::string, DatabaseSettings>> {
        VESK_STORE_TRY(settings, settings_from_row(row));
        // The spliced column follows the four settings columns 0 to 3, hence index 4.
        VESK_STORE_TRY(id, row.text(4));
        return std::pair<std::string, DatabaseSettings>(std::move(id), std::move(settings));
      });
}

// Replaces both `env` and `read_only`, so passing no value clears that setting. `hidden` is
// carried over from the stored row, or is false without one.
StoreResult<void> Store::update_connection_database(std::string_view id, std::string_view name,
                                                    std::optional<Environment> env, std::optional<bool> read_only) {
  // One hold spans the read and the write, so no other holder of this lock can change `hidden` in
  // between.
  auto held = lock();
  VESK_STORE_TRY(found, query_connection_database(held, id, name));
  DatabaseSettings settings = found.value_or(DatabaseSettings{std::string(name), std::nullopt, std::nullopt, false});
  settings.env = env;
  settings.read_only = read_only;
  // Clearing both values deletes a row whose `hidden` is false, but keeps one whose `hidden` is
  // true.
  return write_connection_database(held, id, settings);
}

}  // namespace vesk::engine
