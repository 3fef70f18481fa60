/*
 * Turns a state database of an earlier schema into the current one by running SQL batches in
 * number order. Control enters at migrate_store, which first checks the tables of a version-8 file
 * and then hands each number above the file's version to run_store_migration. Progress is kept in
 * the file itself, in user_version, which moves up after each batch. Most batches create tables or
 * add columns without a check that they exist, so a batch that ran once fails if it runs again,
 * and an entry's place in the array is its number. No transaction is opened here, so on an error
 * the caller must roll back the batches already run.
 */
#include "engine/store/migrations.h"

#include <fmt/format.h>

#include "engine/store/sqlite_statement.h"

namespace vesk::engine {

// Column names are quoted where SQL has a keyword of the same spelling.
const std::array<const char*, store_schema_version> store_migrations{
    // 1
    "CREATE TABLE connections ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " label TEXT,"
    " env TEXT NOT NULL,"
    " engine TEXT NOT NULL,"
    " host TEXT NOT NULL DEFAULT '',"
    " port INTEGER,"
    " username TEXT NOT NULL DEFAULT '',"
    " \"database\" TEXT,"
    " file TEXT,"
    " ssl TEXT NOT NULL DEFAULT 'prefer',"
    " read_only INTEGER NOT NULL DEFAULT 0,"
    " position INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE ui_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 2
    "CREATE TABLE saved_queries ("
    " id TEXT PRIMARY KEY,"
    " title TEXT NOT NULL,"
    " note TEXT NOT NULL DEFAULT '',"
    " sql TEXT NOT NULL,"
    " connection_id TEXT NOT NULL,"
    " connection_name TEXT NOT NULL,"
    " env TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL);"
    "CREATE TABLE history ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " connection_id TEXT NOT NULL,"
    " connection_name TEXT NOT NULL,"
    " env TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " sql TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " error_line INTEGER,"
    " \"rows\" INTEGER NOT NULL,"
    " ms INTEGER NOT NULL,"
    " ran_at INTEGER NOT NULL);"
    "CREATE INDEX history_ran_at ON history (ran_at DESC);",
    // 3
    "ALTER TABLE connections ADD COLUMN ssh_host TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_port INTEGER;"
    "ALTER TABLE connections ADD COLUMN ssh_user TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_auth TEXT;"
    "ALTER TABLE connections ADD COLUMN ssh_key_path TEXT;",
    // 4
    "ALTER TABLE connections ADD COLUMN tls_ca_file TEXT;"
    "ALTER TABLE connections ADD COLUMN tls_client_cert TEXT;"
    "ALTER TABLE connections ADD COLUMN tls_client_key TEXT;"
    "ALTER TABLE connections ADD COLUMN tls_server_name TEXT;"
    "ALTER TABLE connections ADD COLUMN time_zone TEXT;"
    "ALTER TABLE connections ADD COLUMN group_id TEXT;",
    // 5
    "CREATE TABLE agent_access ("
    " connection_id TEXT PRIMARY KEY,"
    " level TEXT NOT NULL,"
    " row_cap INTEGER NOT NULL,"
    " char_cap INTEGER NOT NULL);"
    "CREATE TABLE agent_activity ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " at INTEGER NOT NULL,"
    " session_id TEXT NOT NULL,"
    " client TEXT NOT NULL,"
    " connection_id TEXT NOT NULL,"
    " connection_name TEXT NOT NULL,"
    " env TEXT NOT NULL,"
    " tool TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " sql TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " words TEXT NOT NULL DEFAULT '',"
    " \"rows\" INTEGER NOT NULL DEFAULT 0,"
    " ms INTEGER NOT NULL DEFAULT 0,"
    " history_id INTEGER,"
    " result_id TEXT);"
    "CREATE INDEX agent_activity_at ON agent_activity (at DESC);"
    "ALTER TABLE history ADD COLUMN source TEXT NOT NULL DEFAULT 'you';"
    "ALTER TABLE history ADD COLUMN agent_client TEXT;"
    "ALTER TABLE saved_queries ADD COLUMN author TEXT;",
    // 6
    "ALTER TABLE connections ADD COLUMN color TEXT;",
    // 7
    "ALTER TABLE connections ADD COLUMN ssm_target TEXT;"
    "ALTER TABLE connections ADD COLUMN ssm_profile TEXT;"
    "ALTER TABLE connections ADD COLUMN ssm_region TEXT;"
    "ALTER TABLE connections ADD COLUMN ssm_local_port INTEGER;",
    // 8: databases named by a server connection take its environment and
    // rule; a connection without one keeps its environment pending.
    "CREATE TABLE connection_databases ("
    " connection_id TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " env TEXT,"
    " read_only INTEGER,"
    " hidden INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (connection_id, name));"
    "INSERT INTO connection_databases (connection_id, name, env, read_only, hidden)"
    " SELECT id, \"database\", env, read_only, 0 FROM connections"
    " WHERE engine <> 'sqlite' AND \"database\" IS NOT NULL AND \"database\" <> '';"
    "ALTER TABLE connections ADD COLUMN legacy_env_pending INTEGER NOT NULL DEFAULT 0;"
    "UPDATE connections SET legacy_env_pending = 1"
    " WHERE engine <> 'sqlite' AND (\"database\" IS NULL OR \"database\" = '');"
    "ALTER TABLE history ADD COLUMN \"database\" TEXT;"
    "ALTER TABLE agent_activity ADD COLUMN \"database\" TEXT;"
    "ALTER TABLE saved_queries ADD COLUMN \"database\" TEXT;",
    // 9
    "CREATE TABLE IF NOT EXISTS tunnel_catalog ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " revision INTEGER NOT NULL,"
    " body TEXT NOT NULL);",
    // 10
    "ALTER TABLE agent_activity ADD COLUMN access_kind TEXT;"
    "ALTER TABLE agent_activity ADD COLUMN approval TEXT;"
    "ALTER TABLE agent_activity ADD COLUMN approval_at INTEGER;"
    "ALTER TABLE agent_activity ADD COLUMN dismissed_at INTEGER;",
};

namespace {

// Looks the name up in SQLite's own catalog table, where table names are unique, so the count is 0
// or 1. The comparison is exact, including letter case.
StoreResult<std::int64_t> count_tables_named(sqlite3* db, const char* name) {
  auto stmt = SqliteStatement::prepare(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return store_fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, name); !bound) return store_fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  // COUNT(*) gives one row even when nothing matches, so an absent table normally arrives as a row
  // holding 0; a statement that ends without a row is read the same way.
  if (!*row) return 0;
  return stmt->integer(0);
}

}  // namespace

// The number must be from 1 to store_schema_version, since it is used as an index without a range
// check: migration 10 is entry 9. The version is written only after the batch has succeeded, so
// user_version does not name a migration whose statements failed.
StoreResult<void> run_store_migration(sqlite3* db, std::int32_t number) {
  if (auto ran = sqlite_exec(db, store_migrations[static_cast<std::size_t>(number - 1)]); !ran) return ran;
  return sqlite_exec(db, fmt::format("PRAGMA user_version = {}", number).c_str());
}

StoreResult<void> migrate_store(sqlite3* db, std::int32_t version) {
  // Version 8 alone does not tell which tables the file has, so they are looked up. With
  // tunnel_catalog present and connection_databases absent, batch 8 as listed above has not run on
  // this file. In the other combinations nothing extra runs and the loop below does the rest.
  if (version == 8) {
    auto catalogs = count_tables_named(db, "tunnel_catalog");
    if (!catalogs) return store_fail(std::move(catalogs.error()));
    if (*catalogs == 1) {
      auto databases = count_tables_named(db, "connection_databases");
      if (!databases) return store_fail(std::move(databases.error()));
      // The second check keeps batch 8 from running on a file that already has its table; its
      // CREATE TABLE would fail there and end the whole migration.
      if (*databases == 0) {
        // Entry 7 is migration 8. It is run directly, so user_version stays 8 and the loop still
        // starts at 9, whose CREATE TABLE IF NOT EXISTS then leaves the existing tunnel_catalog
        // and its row alone.
        if (auto ran = sqlite_exec(db, store_migrations[7]); !ran) return ran;
      }
    }
  }
  // A new file at version 0 runs 1 to 10, a file at 8 runs 9 and 10, and a file at 10 runs
  // nothing. The first failure stops the loop, because later batches alter tables that earlier
  // ones create.
  for (std::int32_t number = version + 1; number <= store_schema_version; ++number) {
    if (auto ran = run_store_migration(db, number); !ran) return ran;
  }
  return {};
}

}  // namespace vesk::engine
