/*
 * Opens state databases in many conditions through Store::open and inspects the files through
 * RawDb, a separate plain connection. Older files are made by running the first migrations by
 * hand, after which the store has to bring them to version 10 with their rows intact. Other tests
 * put something unusable in the way, such as a newer version, another program's tables or plain
 * text, and check the error and, in some of them, that the file kept its contents. Raw connections
 * used for preparing a file are closed before the store opens it.
 */
#include "engine/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "engine/store/migrations.h"
#include "engine/support/fake_keychain.h"
#include "engine/support/raw_db.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

using test::RawDb;

// Tables with their columns (name, type, not null, default, key) and the
// indexes: what two stores must agree on to have the same schema.
std::vector<std::string> schema_of(RawDb& db) {
  // A column becomes one entry, the table name followed by its fields joined with |. Tables are
  // sorted by name but columns keep their table order, so the same columns in another order count
  // as a different schema. The underscore is escaped because LIKE would otherwise take it for any
  // character.
  std::vector<std::string> out;
  for (const auto& table :
       db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
               "ORDER BY name")) {
    for (const auto& column : db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                      table + "')")) {
      out.push_back(table + ": " + column);
    }
  }
  // Indexes that SQLite makes itself for keys and unique columns have no SQL text, so this
  // condition leaves them out.
  for (const auto& index : db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                                   "NULL ORDER BY name")) {
    out.push_back("index " + index);
  }
  return out;
}

// A state file at `version`, built by running the first `version` migrations.
void make_store_at(const std::filesystem::path& path, int version) {
  RawDb db(path);
  db.exec("BEGIN");
  // run_store_migration also moves user_version, which this helper never sets itself. With version
  // 0 the loop does nothing and the file has no tables. A failed ASSERT_TRUE returns from this
  // helper alone, and the calling test goes on.
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(run_store_migration(db.get(), n)) << "migration " << n;
  db.exec("COMMIT");
}

class StoreOpen : public ::testing::Test {
 protected:
  // The data folder does not exist at first. Store::open creates it, but a test that builds the
  // file by hand has to create it beforehand.
  std::filesystem::path db_path() const { return dir_.path() / "data" / "vesk.db"; }

  StoreResult<std::shared_ptr<Store>> open() { return Store::open(db_path(), keychain_); }

  // The reference schema comes from a real open in a folder of its own, so it follows the
  // migrations without a list to maintain here.
  std::vector<std::string> fresh_schema() {
    test::TempDir other;
    auto store = Store::open(other.path() / "vesk.db", keychain_);
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(store) << debug_string(store.error());
    RawDb db(other.path() / "vesk.db");
    return schema_of(db);
  }

  test::TempDir dir_;
  std::shared_ptr<test::FakeKeychain> keychain_ = std::make_shared<test::FakeKeychain>();
};

TEST_F(StoreOpen, FreshStoreInMissingFoldersIsPrivateAndFullyMigrated) {
  const auto path = dir_.path() / "a" / "b" / "vesk.db";
  auto store = Store::open(path, keychain_);
  // The text after << is evaluated on failure alone, so error() is not asked of a good result.
  ASSERT_TRUE(store) << debug_string(store.error());
  EXPECT_EQ((*store)->path(), path);
  // Each folder level that the open creates must be private to the user, not just the innermost
  // one.
  EXPECT_EQ(test::file_mode(dir_.path() / "a"), 0700u);
  EXPECT_EQ(test::file_mode(dir_.path() / "a" / "b"), 0700u);
  EXPECT_EQ(test::file_mode(path), 0600u);

  // The store is still open here; WAL mode lets this second connection read beside it.
  RawDb db(path);
  EXPECT_EQ(db.scalar("PRAGMA user_version"), "10");
  EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                    "ORDER BY name"),
            (std::vector<std::string>{"agent_access", "agent_activity", "connection_databases", "connections",
                                      "history", "saved_queries", "tunnel_catalog", "ui_state"}));
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"agent_activity_at", "history_ran_at"}));
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('connections')").size(), 30u);
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('agent_activity')").size(), 21u);
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('history')").size(), 15u);
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('saved_queries')").size(), 11u);
}

TEST_F(StoreOpen, RelativePathBeginningWithFileIsAPlainFileName) {
  const auto previous = std::filesystem::current_path();
  // A path can begin with "file:" only when it is relative, so the test has to move into its
  // folder. The working directory belongs to the whole process and is put back before the first
  // assertion that could end the test.
  std::filesystem::current_path(dir_.path());
  // Read as a URI this would be a private in-memory database.
  auto store = Store::open("file:vesk.db?mode=memory", keychain_);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(store) << debug_string(store.error());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "file:vesk.db?mode=memory"));
}

TEST_F(StoreOpen, EveryOlderVersionMigratesToTheCurrentSchema) {
  const auto expected = fresh_schema();
  // Zero is a file without tables, and the last round opens a file that is already current, which
  // must come through unchanged.
  for (int version = 0; version <= store_schema_version; ++version) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const auto path = dir.path() / "vesk.db";
    make_store_at(path, version);
    auto store = Store::open(path, keychain_);
    ASSERT_TRUE(store) << debug_string(store.error());
    // Resets the shared_ptr inside the result, which lets go of the store before the file is read.
    store->reset();
    RawDb db(path);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), "10");
    EXPECT_EQ(schema_of(db), expected);
  }
}

TEST_F(StoreOpen, VersionThreeRowsKeepTheirValuesAndGetMigrationEightRules) {
  std::filesystem::create_directories(db_path().parent_path());
  make_store_at(db_path(), 3);
  {
    RawDb db(db_path());
    // The three rows take different paths through the migrations: a server with a named database,
    // a server with an empty database name, and a SQLite file.
    db.exec(
        "INSERT INTO connections (id, name, env, engine, \"database\", read_only, ssh_host, ssh_port, ssh_user, "
        "ssh_auth) VALUES "
        "('pg', 'Orders', 'prod', 'postgres', 'orders', 1, 'bastion', 22, 'ops', 'agent'),"
        "('my', 'Shop', 'dev', 'mysql', '', 0, NULL, NULL, NULL, NULL),"
        "('lite', 'Local', 'local', 'sqlite', 'main', 0, NULL, NULL, NULL, NULL);"
        "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\", ms, ran_at) "
        "VALUES ('pg', 'Orders', 'prod', 'q', 'SELECT 1', 'read', 'ok', 1, 2, 3);");
  }
  auto store = open();
  ASSERT_TRUE(store) << debug_string(store.error());
  store->reset();
  RawDb db(db_path());
  // The last column is legacy_env_pending. It is 1 for the MySQL row alone, which names no
  // database that could take over its environment.
  EXPECT_EQ(db.rows("SELECT id, name, ssh_host, ssh_user, ssh_auth, tls_ca_file, color, ssm_target, "
                    "legacy_env_pending FROM connections ORDER BY id"),
            (std::vector<std::string>{"lite|Local|NULL|NULL|NULL|NULL|NULL|NULL|0",
                                      "my|Shop|NULL|NULL|NULL|NULL|NULL|NULL|1",
                                      "pg|Orders|bastion|ops|agent|NULL|NULL|NULL|0"}));
  // The Postgres row names a database, so its name, environment and read-only flag are carried
  // over as pg|orders|prod|1. The other two connections get no row.
  EXPECT_EQ(db.rows("SELECT * FROM connection_databases"), (std::vector<std::string>{"pg|orders|prod|1|0"}));
  EXPECT_EQ(db.rows("SELECT title, source, agent_client, \"database\" FROM history"),
            (std::vector<std::string>{"q|you|NULL|NULL"}));
}

TEST_F(StoreOpen, VersionEightWithTunnelCatalogButNoDatabaseTableIsRepaired) {
  std::filesystem::create_directories(db_path().parent_path());
  {
    // An older ordering: the eighth migration created the tunnel catalog.
    RawDb db(db_path());
    db.exec("BEGIN");
    for (int n = 1; n <= 7; ++n) ASSERT_TRUE(run_store_migration(db.get(), n));
    // Run as plain SQL, without run_store_migration, so the version has to be set by hand below.
    // The file then claims version 8 but lacks connection_databases, and the open has to notice
    // the missing table instead of relying on the number.
    db.exec(store_migrations[8]);
    db.exec("INSERT INTO tunnel_catalog (id, revision, body) VALUES (1, 4, '{}');"
            "INSERT INTO connections (id, name, env, engine, \"database\") VALUES ('pg', 'P', 'qa', 'postgres', 'app');"
            "PRAGMA user_version = 8; COMMIT");
  }
  auto store = open();
  ASSERT_TRUE(store) << debug_string(store.error());
  store->reset();
  RawDb db(db_path());
  EXPECT_EQ(schema_of(db), fresh_schema());
  // The catalog row survives, so the repair must not create that table anew over the old one.
  EXPECT_EQ(db.rows("SELECT * FROM tunnel_catalog"), (std::vector<std::string>{"1|4|{}"}));
  EXPECT_EQ(db.rows("SELECT * FROM connection_databases"), (std::vector<std::string>{"pg|app|qa|0|0"}));
}

TEST_F(StoreOpen, RefusesUnusableVersionsWithoutTouchingTheFile) {
  struct Case {
    int version;
    const char* text;
    StoreError::Kind kind;
  };
  // One above the supported version and one below zero, the nearest values outside the range.
  const Case cases[] = {
      {11, "this data was written by a newer VESK (version 11, this app knows 10)", StoreError::Kind::NewerThanApp},
      {-1, "saved data is damaged: schema version -1", StoreError::Kind::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    test::TempDir dir;
    const auto path = dir.path() / "vesk.db";
    make_store_at(path, 2);
    // The temporary connection closes at the end of this statement, before the store opens the
    // file.
    RawDb(path).exec("PRAGMA user_version = " + std::to_string(c.version));
    auto store = Store::open(path, keychain_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), c.kind);
    EXPECT_EQ(store.error().what(), c.text);
    RawDb db(path);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), std::to_string(c.version));
    // A successful open switches the file to WAL, a setting that stays in the file. Finding
    // "delete" shows that the refusal came before the switch.
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "delete");
    // A migrated file has 30 columns here, so 13 shows that no migration ran.
    EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('connections')").size(), 13u);
  }
}

// Another program's database where the state database belongs: copied into
// its place at any version, or its WAL put beside the owner's store, where
// SQLite replays it. Refused, naming the file, and the file keeps every byte
// (no journal mode set, no checkpoint at the close).
TEST_F(StoreOpen, AnotherProgramsDatabaseIsRefusedAndKeepsEveryByte) {
  struct Case {
    const char* what;
    int version;
    bool as_wal;
  };
  const Case cases[] = {{"copied in, version 0", 0, false},
                        {"copied in, another version", 4, false},
                        {"its WAL beside the store", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto path = dir.path() / "vesk.db";
    const auto other = dir.path() / "photos.db";
    {
      RawDb foreign(other);
      if (c.as_wal) {
        // Both settings keep the foreign pages in the WAL file. Without them a checkpoint, at the
        // latest when the connection closes, would move the pages into photos.db, and the close
        // would remove the WAL that is copied below.
        foreign.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        sqlite3_db_config(foreign.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      }
      foreign.exec("CREATE TABLE photos(id INTEGER PRIMARY KEY); INSERT INTO photos VALUES (1);");
      foreign.exec("PRAGMA user_version = " + std::to_string(c.version));
    }
    if (c.as_wal) {
      // The result is a temporary, so the store closes again at once. That matters for the next
      // line: copy_file fails if the target exists, and a clean close removes the store's own WAL.
      ASSERT_TRUE(Store::open(path, keychain_));
      std::filesystem::copy_file(dir.path() / "photos.db-wal", dir.path() / "vesk.db-wal");
    } else {
      std::filesystem::rename(other, path);
    }
    // Taken once the foreign content is in place. The comparison at the end covers both the normal
    // and the read-only open.
    const std::string before = test::read_file(path);
    auto store = Store::open(path, keychain_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().sqlite_code(), SQLITE_NOTADB);
    EXPECT_EQ(store.error().what(), "local database: " + path.string() +
                                        " is not VESK's state database: it holds tables of another program, and is "
                                        "left as it is");
    auto reading = Store::open_read_only(path, keychain_, Store::ReadOnlyOpen::PrivateIndex);
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().sqlite_code(), SQLITE_NOTADB);
    EXPECT_EQ(test::read_file(path), before);
  }
}

// Processes opening one older file at the same moment: each migration step
// runs once, so every open succeeds.
TEST_F(StoreOpen, OpensOfAnOlderFileAtOnceAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir;
    const auto path = dir.path() / "vesk.db";
    make_store_at(path, 3);
    RawDb(path).exec("PRAGMA journal_mode = WAL");
    // Each slot starts as a failure, so an opener that never stores its result fails the test. The
    // vector keeps its size, which keeps the references held by the threads valid.
    std::vector<StoreResult<std::shared_ptr<Store>>> opened(3, store_fail(StoreError::corrupt("not opened")));
    {
      // jthread joins when destroyed, so the end of this block waits for all openers before the
      // slots are read.
      std::vector<std::jthread> openers;
      for (auto& slot : opened) openers.emplace_back([&] { slot = Store::open(path, keychain_); });
    }
    for (const auto& store : opened) EXPECT_TRUE(store) << debug_string(store.error());
  }
}

TEST_F(StoreOpen, FailedMigrationRollsBackToTheEarlierVersion) {
  std::filesystem::create_directories(db_path().parent_path());
  make_store_at(db_path(), 5);
  // Migration 6 adds this column and will fail on the duplicate.
  RawDb(db_path()).exec("ALTER TABLE connections ADD COLUMN color TEXT");
  auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(store.error().what(), "local database: duplicate column name: color");
  RawDb db(db_path());
  EXPECT_EQ(db.scalar("PRAGMA user_version"), "5");
  // No ssm column may be left either, neither from the failed step nor from a later one.
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('connections') WHERE name LIKE 'ssm%'").size(), 0u);
}

TEST_F(StoreOpen, FileThatIsNotADatabaseFailsWithSqliteError) {
  std::filesystem::create_directories(db_path().parent_path());
  // SQLite looks at a file's content on first use, so the error comes from the first read and not
  // from opening the handle.
  std::ofstream(db_path()) << "this is not a database, just some text that is long enough to be a header";
  auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().what(), "local database: file is not a database");
}

TEST_F(StoreOpen, FolderThatIsAFileFailsWithIoError) {
  // A plain file takes the name of the folder that db_path needs. The Io kind tells this apart
  // from an error reported by SQLite.
  std::ofstream(dir_.path() / "data") << "x";
  auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(store.error().what(), "file: Not a directory");
}

}  // namespace
}  // namespace vesk::engine
