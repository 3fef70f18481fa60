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

StoreResult<void> check_version_and_migrate(sqlite3* db) {
  sqlite3_busy_timeout(db, 5000);
  auto version = read_user_version(db);
  if (!version) return store_fail(std::move(version.error()));
  if (*version < 0) return store_fail(StoreError::corrupt(fmt::format("schema version {}", *version)));
  if (*version > store_schema_version) {
    return store_fail(StoreError::newer_than_app(*version, store_schema_version));
  }
  // Outside the migration transaction: the journal mode cannot change inside one.
  if (auto wal = sqlite_exec(db, "PRAGMA journal_mode = WAL"); !wal) return wal;
  if (auto begun = sqlite_exec(db, "BEGIN DEFERRED"); !begun) return begun;
  auto migrated = migrate_store(db, *version);
  if (migrated) migrated = sqlite_exec(db, "COMMIT");
  if (!migrated) {
    sqlite_exec(db, "ROLLBACK");
    return migrated;
  }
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
  if (auto ready = check_version_and_migrate(db); !ready) {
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
  if (how == ReadOnlyOpen::PrivateIndex) {
    // Both before the first read: the WAL is then opened with an index in
    // this process's memory, and no statement may write.
    if (auto set = sqlite_exec(db, "PRAGMA locking_mode = EXCLUSIVE"); !set) return fail(std::move(set.error()));
    if (auto set = sqlite_exec(db, "PRAGMA query_only = 1"); !set) return fail(std::move(set.error()));
  }
  auto version = read_user_version(db);
  if (!version) return fail(std::move(version.error()));
  if (*version > store_schema_version) return fail(StoreError::newer_than_app(*version, store_schema_version));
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
