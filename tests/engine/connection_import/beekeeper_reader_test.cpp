#include "engine/connection_import/beekeeper_reader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/connection_import/import_test_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

using import_test::failure_of;
using import_test::reading_of;

const char kTable[] =
    "CREATE TABLE saved_connection (id INTEGER PRIMARY KEY, name TEXT, connectionType TEXT, host TEXT, port "
    "INTEGER, socketPathEnabled INTEGER, username TEXT, defaultDatabase TEXT, sshEnabled INTEGER, sshHost TEXT, "
    "sshPort INTEGER, sshKeyfile TEXT, sshUsername TEXT, sshMode TEXT, sshBastionHost TEXT, ssl INTEGER, sslCaFile "
    "TEXT, sslCertFile TEXT, sslKeyFile TEXT, readOnlyMode INTEGER, options TEXT, password TEXT, workspaceId "
    "INTEGER);";

// Beekeeper Studio's database in WAL mode with its writer still open: the
// rows stay in the log until the writer goes.
class BeekeeperDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = dir_.path() / "app.db";
    ASSERT_EQ(sqlite3_open(database_.c_str(), &writer_), SQLITE_OK);
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    exec(kTable);
    std::filesystem::create_directory(temp_);
  }
  void TearDown() override { sqlite3_close(writer_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(writer_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  ImportFileOutcome read(BeekeeperReadOptions options = {}) {
    options.temp_parent = temp_;
    return read_beekeeper_database(database_, options);
  }

  bool temp_is_empty() const { return std::filesystem::is_empty(temp_); }

  test::TempDir dir_;
  std::filesystem::path database_;
  std::filesystem::path temp_ = dir_.path() / "tmp";
  sqlite3* writer_ = nullptr;
};

TEST_F(BeekeeperDatabase, ReadsTheRowsStillInTheLogIntoCandidatesAndReasons) {
  exec(R"(
    INSERT INTO saved_connection (id, name, connectionType, host, port, username, defaultDatabase, ssl, sslCaFile,
                                  password, readOnlyMode)
      VALUES (1, ' Shop ', 'PostgreSQL', 'db.example.com', 6543, 'ann', 'shop', 1, '/ca.pem', 'enc', 'true');
    INSERT INTO saved_connection (id, name, connectionType, host, port, sshEnabled, sshHost, sshPort, sshMode, workspaceId)
      VALUES (2, CAST(x'41ff42' AS TEXT), 'MariaDB', 'm', 70000, 1, 'jump', 0, 'USERPASS', -1);
    INSERT INTO saved_connection (id, name, connectionType, host) VALUES (3, 'Roach', 'cockroachdb', 'c');
    INSERT INTO saved_connection (id, name, connectionType, host) VALUES (4, 'Blank', '', 'c');
    INSERT INTO saved_connection (id, name, connectionType, host, workspaceId) VALUES (5, 'Cloud', 'mysql', 'c', 7);
    INSERT INTO saved_connection (id, name, connectionType, host, options)
      VALUES (6, 'Tunnel', 'mysql', 'c', '{"connectionMethod":"awsSsmTunnelWithAVeryLongName"}');
    INSERT INTO saved_connection (id, name, connectionType, host, options)
      VALUES (7, 'Manual', 'mysql', 'c', '{"connectionMethod":"manual"}');
    INSERT INTO saved_connection (id, name, connectionType, defaultDatabase) VALUES (8, '', 'sqlite', 'rel/app.db');
    INSERT INTO saved_connection (id, name, connectionType, defaultDatabase) VALUES (9, NULL, 'sqlite', '/abs/app.db');
    INSERT INTO saved_connection (id, name, connectionType, host, sshEnabled, sshHost, sshMode)
      VALUES (10, 'Key', 'postgres', 'k', 1, 'jump', 'keyfile');
    INSERT INTO saved_connection (id, name, connectionType, host, port) VALUES (11, 'Port', 'postgres', 'p', 'abc');
    INSERT INTO saved_connection (id, name, connectionType, host, socketPathEnabled)
      VALUES (12, 'Sock', 'postgres', 'p', 1);
  )");
  const auto reading = reading_of(read());
  EXPECT_TRUE(temp_is_empty());

  ASSERT_EQ(reading.candidates.size(), 5u);
  const ImportCandidate& pg = reading.candidates[0];
  EXPECT_EQ(pg.engine, core::EngineKind::Postgres);
  EXPECT_EQ(pg.name, "Shop");
  EXPECT_EQ(pg.host, "db.example.com");
  EXPECT_EQ(pg.port, 6543);
  EXPECT_EQ(pg.username, "ann");
  EXPECT_EQ(pg.database, "shop");
  EXPECT_EQ(pg.ssl, SslMode::VerifyFull);
  EXPECT_EQ(pg.tls_ca_file, "/ca.pem");
  EXPECT_TRUE(pg.read_only);
  EXPECT_EQ(pg.password, std::nullopt);
  EXPECT_EQ(pg.notes, (std::vector<std::string>{"Beekeeper Studio encrypts this password with a key VESK does not "
                                                "read. Enter the password after importing."}));
  EXPECT_EQ(pg.source_key, "1");

  const ImportCandidate& maria = reading.candidates[1];
  EXPECT_EQ(maria.engine, core::EngineKind::MySql);
  EXPECT_EQ(maria.name, "A\xEF\xBF\xBD" "B");  // read lossily, not skipped
  EXPECT_EQ(maria.port, std::nullopt);
  ASSERT_TRUE(maria.ssh);
  EXPECT_EQ(maria.ssh->port, 22);
  EXPECT_EQ(maria.ssh->auth, SshAuth::password());
  EXPECT_EQ(maria.notes.size(), 1u);

  EXPECT_EQ(reading.candidates[2].name, "Manual");
  EXPECT_EQ(reading.candidates[3].file, "/abs/app.db");
  EXPECT_EQ(reading.candidates[3].name, std::nullopt);
  EXPECT_EQ(reading.candidates[3].ssl, SslMode::Off);
  EXPECT_EQ(reading.candidates[4].port, std::nullopt);

  EXPECT_EQ(reading.unsupported_engines, (std::vector<std::string>{"CockroachDB"}));
  EXPECT_EQ(reading.malformed, 1u);
  EXPECT_EQ(reading.flag_reasons,
            (std::vector<std::string>{
                "Cloud belongs to a Beekeeper Studio cloud workspace, which VESK cannot read",
                "Tunnel connects with the awsSsmTunnelWithAVeryLon method, which VESK cannot carry over",
                "Connection 8 names its SQLite file with a path that is not absolute",
                "Key uses an SSH key file that VESK cannot find",
                "Sock connects through a local socket, which VESK cannot use",
            }));
}

TEST_F(BeekeeperDatabase, EveryRowInIdOrder) {
  // More than one listing offers: the summary, not the reader, caps them.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
       "INSERT INTO saved_connection (id, name, connectionType, host) SELECT 1501 - i, 'c', 'postgres', 'h' || i FROM n");
  const auto reading = reading_of(read());
  ASSERT_EQ(reading.candidates.size(), 1500u);
  EXPECT_EQ(reading.candidates.front().source_key, "1");
  EXPECT_EQ(reading.candidates.back().source_key, "1500");
  EXPECT_EQ(reading.unread, 0u);
}

TEST_F(BeekeeperDatabase, AChangeDuringEveryCopyFailsAfterThreeAttempts) {
  exec("INSERT INTO saved_connection (id, name, connectionType, host) VALUES (1, 'a', 'postgres', 'h')");
  int copies = 0;
  BeekeeperReadOptions options;
  options.after_copy = [&] {
    ++copies;
    exec("INSERT INTO saved_connection (name, connectionType, host) VALUES ('more', 'postgres', 'h')");
  };
  EXPECT_EQ(failure_of(read(options)), "app.db changed while it was being read. Close Beekeeper Studio and try again.");
  EXPECT_EQ(copies, 3);
  EXPECT_TRUE(temp_is_empty());

  // One change only: the second attempt's copy is good.
  copies = 0;
  options.after_copy = [&] {
    if (copies++ == 0) exec("INSERT INTO saved_connection (name, connectionType, host) VALUES ('x', 'postgres', 'h')");
  };
  EXPECT_EQ(reading_of(read(options)).candidates.size(), 5u);
  EXPECT_EQ(copies, 2);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(BeekeeperDatabase, ALogThatVanishesMakesTheAttemptFail) {
  exec("INSERT INTO saved_connection (id, name, connectionType, host) VALUES (1, 'a', 'postgres', 'h')");
  std::filesystem::path log = database_;
  log += "-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  BeekeeperReadOptions options;
  int copies = 0;
  options.after_copy = [&] {
    if (copies++ == 0) {
      sqlite3_close(writer_);  // the last connection checkpoints and removes the log
      writer_ = nullptr;
    }
  };
  EXPECT_EQ(reading_of(read(options)).candidates.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(copies, 2);
}

TEST_F(BeekeeperDatabase, WholeFileFailuresLeaveNoFolderBehind) {
  struct Case {
    const char* what;
    std::string content;  // written over app.db once the writer is gone
    const char* message;
  };
  const Case cases[] = {
      {"not a database", std::string(64, 'x'), "This file is not a database VESK can read"},
      {"another database", "", "This database is not a Beekeeper Studio database"},
  };
  sqlite3_close(writer_);
  writer_ = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(database_);
    if (c.content.empty()) {
      ASSERT_EQ(sqlite3_open(database_.c_str(), &writer_), SQLITE_OK);
      exec("CREATE TABLE saved_connection (id INTEGER, host TEXT)");
      sqlite3_close(writer_);
      writer_ = nullptr;
    } else {
      test::write_file(database_, c.content);
    }
    EXPECT_EQ(failure_of(read()), c.message);
    EXPECT_TRUE(temp_is_empty());
  }

  std::filesystem::remove(database_);
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read()));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(BeekeeperDatabase, AFolderOrLinkPlantedAtTheNameIsNeverUsed) {
  exec("INSERT INTO saved_connection (id, name, connectionType, host) VALUES (1, 'a', 'postgres', 'h')");
  const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path planted = temp_ / "vesk-import-planted";

  BeekeeperReadOptions options;
  options.folder_name.emplace("vesk-import-planted");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    std::filesystem::remove_all(planted);
    if (link) {
      std::filesystem::create_directory_symlink(elsewhere, planted);
    } else {
      std::filesystem::create_directory(planted);
      test::write_file(planted / "app.db", "planted");
    }
    const std::string message = failure_of(read(options));
    EXPECT_TRUE(message.starts_with("Could not make a temporary folder: ")) << message;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    if (!link) {
      EXPECT_EQ(test::read_file(planted / "app.db"), "planted");
    }
  }
  std::filesystem::remove_all(planted);
  EXPECT_EQ(reading_of(read(options)).candidates.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(BeekeeperDatabase, TooLargeADatabaseIsNotCopied) {
  exec("INSERT INTO saved_connection (id, name, connectionType, host) VALUES (1, 'a', 'postgres', 'h')");
  sqlite3_close(writer_);
  writer_ = nullptr;
  std::filesystem::resize_file(database_, 268'435'457);  // sparse
  EXPECT_EQ(failure_of(read()), "app.db is too large to read safely");
  EXPECT_TRUE(temp_is_empty());
}


// A database whose "saved_connection" computes its rows, or holds values
// larger than anything a connection needs, is refused as a whole; nothing
// it computes is run.
TEST_F(BeekeeperDatabase, ASavedConnectionThatIsNotAStoredTableOrTooLargeIsRefused) {
  const std::string not_a_table = "This database is not a Beekeeper Studio database: its saved_connection is not a table";
  const std::string too_large = "app.db holds a value too large to read safely";
  struct Case {
    const char* what;
    std::string schema;
    std::string message;
  };
  const Case cases[] = {
      {"an endless view",
       "CREATE VIEW saved_connection AS WITH RECURSIVE r(id, name, connectionType) AS (SELECT 1, 'a', 'postgres' "
       "UNION ALL SELECT id + 1, name, connectionType FROM r) SELECT * FROM r",
       not_a_table},
      {"a view of a huge value",
       "CREATE VIEW saved_connection AS SELECT 1 AS id, zeroblob(900000000) AS name, 'postgres' AS connectionType",
       not_a_table},
      {"a virtual table", "CREATE VIRTUAL TABLE saved_connection USING fts4(name, connectionType)", not_a_table},
      // The schema's type column says table, its text a view: SQLite
      // itself refuses such a schema.
      {"a view listed as a table",
       "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('table', 'saved_connection', "
       "'saved_connection', 0, 'CREATE VIEW saved_connection AS SELECT 1 AS name, 2 AS connectionType')",
       "This file is not a database VESK can read"},
      {"a stored value over the cap",
       "CREATE TABLE saved_connection (id INTEGER PRIMARY KEY, connectionType TEXT, name TEXT);"
       "INSERT INTO saved_connection (connectionType, name) VALUES ('postgres', printf('%.*c', 2000000, 'x'))",
       too_large},
  };
  sqlite3_close(writer_);
  writer_ = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(database_);
    ASSERT_EQ(sqlite3_open(database_.c_str(), &writer_), SQLITE_OK);
    exec(c.schema);
    sqlite3_close(writer_);
    writer_ = nullptr;
    EXPECT_EQ(failure_of(read()), c.message);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(BeekeeperDatabase, AReadPastItsBudgetOrStoppedIsRefused) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
       "INSERT INTO saved_connection (name, connectionType, host) SELECT 'c', 'postgres', 'h' || i FROM n");
  BeekeeperReadOptions options;
  options.limits.steps = 2000;
  EXPECT_EQ(failure_of(read(options)), "app.db took too long to read safely");
  EXPECT_TRUE(temp_is_empty());

  auto stop = std::make_shared<ForeignReadStop>();
  const ForeignReadScope scope(stop);
  EXPECT_EQ(reading_of(read()).candidates.size(), 1500u);
  stop->request();
  EXPECT_EQ(failure_of(read()), "Reading app.db was stopped");
  EXPECT_TRUE(temp_is_empty());
}

// A copy left by a process killed mid-read goes with the next reading; one
// of a process still running stays.
TEST_F(BeekeeperDatabase, CopiesLeftByKilledProcessesAreSwept) {
  exec("INSERT INTO saved_connection (id, name, connectionType, host) VALUES (1, 'a', 'postgres', 'h')");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const auto dead = temp_ / ("vesk-import-" + std::to_string(child) + "-1-0");
  const auto alive = temp_ / "vesk-import-1-1-0";  // init
  for (const auto& folder : {dead, alive}) {
    std::filesystem::create_directory(folder);
    test::write_file(folder / "app.db", "left");
  }
  EXPECT_EQ(reading_of(read()).candidates.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(alive / "app.db"));
}

}  // namespace
}  // namespace vesk::engine::connection_import
