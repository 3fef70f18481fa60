#include "engine/store/store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/fs/private_files.h"
#include "engine/connections/keychain.h"
#include "engine/store/migrations.h"
#include "engine/store/sqlite_statement.h"

namespace vesk::engine {

namespace {

StoreResult<std::int32_t> read_user_version(sqlite3* db) {
  auto stmt = SqliteStatement::prepare(db, "PRAGMA user_version");
  if (!stmt) return store_fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  if (!*row) return 0;
  auto version = stmt->integer(0);
  if (!version) return store_fail(std::move(version.error()));
  return static_cast<std::int32_t>(*version);
}

StoreResult<std::int64_t> count_schema_entries(sqlite3* db, const char* sql) {
  auto stmt = SqliteStatement::prepare(db, sql);
  if (!stmt) return store_fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  if (!*row) return 0;
  return stmt->integer(0);
}

// Whether the file holds tables and none of the app's: another program's
// database copied or synced into the state file's place, or another
// database's WAL beside it that SQLite replayed over the owner's pages (it
// then reads as that database, most often as version 0). Migrating it
// would bury the owner's state under the app's fresh tables.
StoreResult<bool> holds_foreign_tables(sqlite3* db) {
  VESK_STORE_TRY(entries, count_schema_entries(db, "SELECT COUNT(*) FROM sqlite_master"));
  if (entries == 0) return false;
  VESK_STORE_TRY(own, count_schema_entries(db,
                                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"
                                           " AND name IN ('connections', 'ui_state')"));
  return own == 0;
}

// Refused as SQLite refuses a file that is no database at all.
StoreError not_app_store(const std::filesystem::path& path) {
  return StoreError::sqlite(
      path.string() + " is not VESK's state database: it holds tables of another program, and is left as it is",
      SQLITE_NOTADB);
}

StoreResult<void> check_version(std::int32_t version) {
  if (version < 0) return store_fail(StoreError::corrupt(fmt::format("schema version {}", version)));
  if (version > store_schema_version) return store_fail(StoreError::newer_than_app(version, store_schema_version));
  return {};
}

// How long a start waits for another process's migration of the same file
// to commit: a large store's takes longer than a plain write.
constexpr int migration_wait_ms = 60000;

StoreResult<void> migrate_under_write_lock(sqlite3* db, std::int32_t first_read, const std::filesystem::path& path) {
  // Other processes may open the same older file at the same moment: the
  // write lock is taken first and the version read again under it, so each
  // step runs once, and a process that finds the work done goes on.
  sqlite3_busy_timeout(db, migration_wait_ms);
  auto begun = sqlite_exec(db, "BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db, 5000);
  if (!begun) return begun;
  auto migrated = [&]() -> StoreResult<void> {
    VESK_STORE_TRY(current, read_user_version(db));
    if (auto checked = check_version(current); !checked) return checked;
    if (current == store_schema_version) return {};
    if (current != first_read) {
      VESK_STORE_TRY(foreign, holds_foreign_tables(db));
      if (foreign) return store_fail(not_app_store(path));
    }
    return migrate_store(db, current);
  }();
  if (migrated) migrated = sqlite_exec(db, "COMMIT");
  if (!migrated) {
    sqlite_exec(db, "ROLLBACK");
    return migrated;
  }
  return {};
}

StoreResult<void> check_version_and_migrate(sqlite3* db, const std::filesystem::path& path) {
  sqlite3_busy_timeout(db, 5000);
  // Until the file is known to be the app's and ready, closing this
  // connection must not write a WAL beside it into it.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto version = read_user_version(db);
  if (!version) return store_fail(std::move(version.error()));
  if (auto checked = check_version(*version); !checked) return checked;
  // Before the journal mode is set, which would write the file.
  VESK_STORE_TRY(foreign, holds_foreign_tables(db));
  if (foreign) return store_fail(not_app_store(path));
  // Outside any transaction: the journal mode cannot change inside one.
  if (auto wal = sqlite_exec(db, "PRAGMA journal_mode = WAL"); !wal) return wal;
  if (*version < store_schema_version) {
    if (auto migrated = migrate_under_write_lock(db, *version, path); !migrated) return migrated;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return {};
}

}  // namespace

StoreResult<std::shared_ptr<Store>> Store::open(const std::filesystem::path& path,
                                                std::shared_ptr<Keychain> keychain) {
  std::error_code error;
  // SQLite reads a name beginning "file:" as a URI; an absolute path never
  // begins so.
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return store_fail(StoreError::io(error));
  if (path.has_parent_path()) {
    if (const auto created = base::create_private_directories(absolute.parent_path())) {
      return store_fail(StoreError::io(created));
    }
  }
  // A new state file is made owner-only before SQLite opens it, so it never
  // exists with wider permissions (SQLite gives its -wal and -shm files the
  // same mode). An existing file is opened as it is; any other failure is
  // left for SQLite to report.
  (void)base::create_exclusive_file(absolute, base::kOwnerOnlyFile);

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(absolute.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    auto failure = db ? StoreError::sqlite_last(db) : StoreError::sqlite(sqlite3_errstr(rc), rc);
    sqlite3_close_v2(db);
    return store_fail(std::move(failure));
  }
  if (auto ready = check_version_and_migrate(db, absolute); !ready) {
    sqlite3_close_v2(db);
    return store_fail(std::move(ready.error()));
  }
  return std::shared_ptr<Store>(new Store(path, std::move(keychain), db));
}

namespace {

// A path as the path of a "file:" URI: the bytes a URI gives a meaning to
// are percent-encoded.
std::string uri_path(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '?' || c == '#' || byte < 0x20 || byte >= 0x7f) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

StoreResult<std::shared_ptr<Store>> Store::open_read_only(const std::filesystem::path& path,
                                                          std::shared_ptr<Keychain> keychain, ReadOnlyOpen how) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return store_fail(StoreError::io(error));
  std::string name = absolute.string();
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (how == ReadOnlyOpen::UnwritableFolder) {
    name = "file:" + uri_path(name) + "?mode=ro";
    // Without a WAL file beside it, the file holds every commit; SQLite
    // then needs no index it would have to make in the folder.
    std::filesystem::path wal = absolute;
    wal += "-wal";
    if (!std::filesystem::exists(wal, error)) name += "&immutable=1";
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  auto fail = [&db](StoreError failure) {
    sqlite3_close_v2(db);
    return store_fail(std::move(failure));
  };
  if (rc != SQLITE_OK) return fail(db ? StoreError::sqlite_last(db) : StoreError::sqlite(sqlite3_errstr(rc), rc));
  sqlite3_busy_timeout(db, 5000);
  // A reader never writes the file, not even a WAL beside it at its close.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (how == ReadOnlyOpen::PrivateIndex) {
    // Both before the first read: the WAL is then opened with an index in
    // this process's memory, and no statement may write.
    if (auto set = sqlite_exec(db, "PRAGMA locking_mode = EXCLUSIVE"); !set) return fail(std::move(set.error()));
    if (auto set = sqlite_exec(db, "PRAGMA query_only = 1"); !set) return fail(std::move(set.error()));
  }
  auto version = read_user_version(db);
  if (!version) return fail(std::move(version.error()));
  if (*version > store_schema_version) return fail(StoreError::newer_than_app(*version, store_schema_version));
  auto foreign = holds_foreign_tables(db);
  if (!foreign) return fail(std::move(foreign.error()));
  if (*foreign) return fail(not_app_store(absolute));
  // An older file needs its migrations, which write.
  if (*version != store_schema_version) return fail(StoreError::corrupt(fmt::format("schema version {}", *version)));
  return std::shared_ptr<Store>(new Store(path, std::move(keychain), db));
}

Store::Store(std::filesystem::path path, std::shared_ptr<Keychain> keychain, sqlite3* db)
    : path_(std::move(path)),
      keychain_(std::move(keychain)),
      db_(db),
      changes_(base::broadcast_channel<StoreChange>(change_capacity).first) {
  positions_.watch(db_);
}

Store::~Store() {
  recent_history_statement_.reset();
  sqlite3_close_v2(db_);
}

StoreLock Store::lock() { return StoreLock(mutex_, db_); }

void Store::publish_change(StoreChange change) const { changes_.send(std::move(change)); }

}  // namespace vesk::engine
