// What backups and restores share: the names the PostgreSQL tools refuse,
// SQLite paths in dot commands, finding a tool, TLS settings per tool, the
// checks of an SQLite backup file, the failure line of a tool, and the
// restore script rule.

#include "engine/transfer/backup_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/transfer/restore_run.h"
#include "engine/transfer/tool_run.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

SavedConnection postgres() {
  SavedConnection c;
  c.id = "pg1";
  c.name = "Orders";
  c.engine = core::EngineKind::Postgres;
  c.host = "db.example.com";
  c.username = "app";
  c.database = "orders";
  return c;
}

void make_tool(const fs::path& path, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, perms);
}

TEST(BackupTools, PostgresDatabaseNamesThatToolsWouldMisreadAreRefused) {
  struct Case {
    std::optional<std::string> database;
    std::string expected;  // the name, or the refusal
  };
  const Case cases[] = {
      {"orders", "orders"},
      {std::nullopt, "postgres"},
      {"", ""},
      {"-orders", "The database name -orders cannot be used with the backup tools"},
      {"a=b", "The database name a=b cannot be used with the backup tools"},
      {"PostgreSQL://host/db", "The database name PostgreSQL://host/db cannot be used with the backup tools"},
      {"postgres://x", "The database name postgres://x cannot be used with the backup tools"},
      {"postgres_x", "postgres_x"},
  };
  for (const Case& c : cases) {
    SavedConnection connection = postgres();
    connection.database = c.database;
    auto name = pg_tool_database_name(connection);
    EXPECT_EQ(name ? *name : name.error(), c.expected) << c.database.value_or("(none)");
  }
}

TEST(BackupTools, SqlitePathsAreQuotedForDotCommands) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/tmp/a.db", R"("/tmp/a.db")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"/tmp/a\nb", "A SQLite file path cannot contain a line break"},
      {"/tmp/a\rb", "A SQLite file path cannot contain a line break"},
      {std::string("/tmp/a\0b", 8), "A SQLite file path cannot contain a line break"},
      {"/tmp/\xff.db", "A SQLite file path must be UTF-8 text"},
  };
  for (const Case& c : cases) {
    auto quoted = quote_sqlite_path(c.path);
    EXPECT_EQ(quoted ? *quoted : quoted.error(), c.expected) << c.path;
  }
  EXPECT_EQ(sqlite_file_argument("-x.db"), "./-x.db");
  EXPECT_EQ(sqlite_file_argument("/tmp/-x.db"), "/tmp/-x.db");
}

TEST(BackupTools, ToolsAreFoundOnAbsolutePathEntriesBeforeTheFixedFolders) {
  test::TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // Not executable, and a folder of the tool's name: both passed over.
  make_tool(first / "pg_dump", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(first / "pg_restore");
  make_tool(second / "pg_dump", fs::perms::owner_all);
  make_tool(second / "pg_restore", fs::perms::owner_read | fs::perms::others_exec);

  test::ScopedEnv path("PATH", first.string() + "::relative:" + second.string() + ":/usr/bin");
  EXPECT_EQ(find_backup_tool("pg_dump"), second / "pg_dump");
  EXPECT_EQ(find_backup_tool("pg_restore"), second / "pg_restore");
  // Found in /usr/bin, listed once.
  EXPECT_EQ(find_backup_tool("sqlite3"), fs::path("/usr/bin/sqlite3"));
  EXPECT_EQ(find_backup_tool("vesk-no-such-tool"), std::nullopt);

  test::ScopedEnv bare("PATH", std::nullopt);
  EXPECT_EQ(find_backup_tool("sqlite3"), fs::path("/usr/bin/sqlite3"));
}

TEST(BackupTools, TunnelsTurnBackupAndRestoreOff) {
  // The tools would connect to the saved host directly, past the tunnel.
  EXPECT_EQ(backup_tool_unavailable(true, true, core::EngineKind::Postgres, false),
            "Not available over an SSH tunnel yet.");
  EXPECT_EQ(backup_tool_unavailable(false, true, core::EngineKind::Sqlite, true),
            "Not available over an AWS SSM port forward yet.");
  EXPECT_EQ(backup_tool_unavailable(false, false, core::EngineKind::Postgres, false), std::nullopt);
}

TEST(BackupTools, TlsSettingsReachEachToolInItsOwnForm) {
  SavedConnection c = postgres();
  c.ssl = SslMode::VerifyFull;
  c.tls_ca_file = "/certs/ca.pem";
  c.tls_client_cert = "  ";
  c.tls_client_key = "/certs/key.pem";
  base::ChildCommand pg;
  set_pg_tls_env(pg, c);
  set_pg_login_env(pg, std::string("s3cret"), 12);
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(pg.env, (Env{{"PGSSLMODE", "verify-full"},
                         {"PGSSLROOTCERT", "/certs/ca.pem"},
                         {"PGSSLKEY", "/certs/key.pem"},
                         {"PGPASSWORD", "s3cret"},
                         {"PGCONNECT_TIMEOUT", "12"}}));
  EXPECT_TRUE(pg.args.empty());

  struct Case {
    SslMode mode;
    std::string pg;
    std::vector<std::string> mysql;
  };
  const Case cases[] = {
      {SslMode::Prefer, "prefer", {"--ssl"}},
      {SslMode::Require, "require", {"--ssl", "--ssl-verify-server-cert"}},
      {SslMode::Off, "disable", {"--skip-ssl"}},
      {SslMode::VerifyCa, "verify-ca", {"--ssl", "--ssl-verify-server-cert"}},
      {SslMode::VerifyFull, "verify-full", {"--ssl", "--ssl-verify-server-cert"}},
  };
  for (const Case& k : cases) {
    SavedConnection plain = postgres();
    plain.ssl = k.mode;
    base::ChildCommand pg_mode, mysql;
    set_pg_tls_env(pg_mode, plain);
    set_pg_login_env(pg_mode, std::nullopt, 30);
    EXPECT_EQ(pg_mode.env, (Env{{"PGSSLMODE", k.pg}, {"PGCONNECT_TIMEOUT", "30"}}));
    add_mysql_tls_args(mysql, plain);
    EXPECT_EQ(mysql.args, k.mysql) << k.pg;
  }
  base::ChildCommand files;
  add_mysql_tls_args(files, c);
  EXPECT_EQ(files.args, (std::vector<std::string>{"--ssl", "--ssl-verify-server-cert", "--ssl-ca=/certs/ca.pem",
                                                  "--ssl-key=/certs/key.pem"}));
}

TEST(BackupTools, SqliteBackupFilesAreCheckedBeforeARestore) {
  test::TempDir dir;
  const fs::path good = dir.path() / "good.sqlite";
  test::write_file(good, std::string("SQLite format 3\0rest of the page", 32));
  test::write_file(dir.path() / "empty.sqlite", "");
  test::write_file(dir.path() / "short.sqlite", "SQLite format 3");
  test::write_file(dir.path() / "text.sql", "CREATE TABLE t(a);\n-- and more text here");
  fs::create_symlink(good, dir.path() / "link.sqlite");
  fs::create_directories(dir.path() / "folder.sqlite");

  EXPECT_EQ(check_sqlite_backup_file(good), std::nullopt);
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"empty.sqlite", "The backup file is empty"},
      {"short.sqlite", "This file is not a SQLite database"},
      {"text.sql", "This file is not a SQLite database"},
      {"link.sqlite", "The backup file is a link. Choose the file it points to."},
      {"folder.sqlite", "The backup file is a folder"},
      {"missing.sqlite", "The backup file could not be read"},
  };
  for (const Case& c : cases) {
    auto refusal = check_sqlite_backup_file(dir.path() / c.name);
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->message, c.message) << c.name;
    EXPECT_EQ(refusal->kind, core::ErrorKind::Other);
  }
  EXPECT_EQ(check_sqlite_backup_file(dir.path() / "text.sql")->hint, "Pick a backup made from a SQLite file.");
}

TEST(BackupTools, TheSameDatabaseFileIsSeenThroughLinksAndParentSteps) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "data");
  test::write_file(dir.path() / "data" / "shop.sqlite", "x");
  fs::create_directory_symlink(dir.path() / "data", dir.path() / "alias");
  SavedConnection file;
  file.engine = core::EngineKind::Sqlite;
  file.file = (dir.path() / "data" / "shop.sqlite").string();
  EXPECT_TRUE(is_same_database_file(file, dir.path() / "alias" / "shop.sqlite"));
  EXPECT_TRUE(is_same_database_file(file, dir.path() / "data" / ".." / "data" / "shop.sqlite"));
  EXPECT_FALSE(is_same_database_file(file, dir.path() / "alias" / "other.sqlite"));
  SavedConnection pg = postgres();
  EXPECT_FALSE(is_same_database_file(pg, dir.path() / "data" / "shop.sqlite"));
}

TEST(BackupTools, RestoreRunsPsqlOnlyForSqlScripts) {
  struct Case {
    std::string path;
    bool script;
  };
  const Case cases[] = {
      {"/b/x.sql", true}, {"/b/x.SQL", true},       {"/b/x.Sql", true},     {"/b/x", false},
      {"/b/.sql", false}, {"/b/x.sql.gz", false},   {"/b/x.dump", false},   {"/b/x.sql/", false},
      {"/", false},       {"/b/..", false},         {"/b/x.sqlite", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_sql_script_name(c.path), c.script) << c.path;
  // A trailing slash names a folder, never the file before it.
  EXPECT_EQ(path_file_name("/b/x.sql/"), "");
  EXPECT_EQ(path_file_name("/"), "");
  EXPECT_EQ(path_file_name("/b/.."), "");
}

TEST(BackupTools, AFailedToolIsReportedByItsLastWordsWithThePasswordHidden) {
  ToolOutcome failed{"pg_dump", "", true, 1, 0, "failed"};
  failed.error_text = mask_password("warning: one\r\nfatal: password hunter2 rejected\r\n\n  \n", "hunter2");
  auto error = tool_failure_error("backup", failed);
  EXPECT_EQ(error.message, "The backup failed: fatal: password *** rejected");
  EXPECT_EQ(error.detail, "pg_dump exited with status 1");
  EXPECT_EQ(error.kind, core::ErrorKind::Other);

  ToolOutcome killed{"psql", "", false, 0, 9, "signal"};
  EXPECT_EQ(tool_failure_error("restore", killed).message, "The restore failed: The tool stopped with an error");
  EXPECT_EQ(tool_failure_error("restore", killed).detail, "psql was stopped by signal 9");

  ToolOutcome wordy{"mysql", std::string(301, 'e') + "\n", true, 2, 0, "failed"};
  EXPECT_EQ(tool_failure_error("restore", wordy).message, "The restore failed: " + std::string(300, 'e') + "...");

  EXPECT_EQ(tool_status(true, 0, 0), "success");
  EXPECT_EQ(tool_status(true, 3, 0), "failed");
  EXPECT_EQ(tool_status(false, 0, 9), "signal");
  EXPECT_EQ(tool_status(false, 0, 127), "failed");
  EXPECT_EQ(mask_password("a", ""), "a");
}

TEST(BackupTools, TheRestoreDialogWarnsMoreOnProduction) {
  const auto prod = restore_confirmation(Environment::Prod, "x.dump", "orders");
  EXPECT_EQ(prod.title, "Restore x.dump into orders?");
  EXPECT_EQ(prod.description,
            "This is production. Tables in the backup replace the ones there now, and the change cannot be undone "
            "here.");
  EXPECT_EQ(prod.ok_text, "Restore");
  EXPECT_TRUE(prod.production);
  const auto dev = restore_confirmation(Environment::Qa, "x.dump", "orders");
  EXPECT_EQ(dev.description, "Tables in the backup replace the ones there now. Back up first if you may want them.");
  EXPECT_FALSE(dev.production);
}

}  // namespace
}  // namespace vesk::engine
