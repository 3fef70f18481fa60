// What backups and restores share: the names the PostgreSQL tools refuse,
// SQLite paths in dot commands, finding a tool, TLS settings per tool, the
// checks of an SQLite backup file, the failure line of a tool, and the
// restore script rule.

#include "engine/transfer/backup_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "engine/transfer/backup_run.h"
#include "engine/transfer/restore_run.h"
#include "engine/transfer/tool_run.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// The base connection that tests copy and then change field by field. It sets neither a TLS mode
// nor a file, so a test that depends on either must assign it.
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

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// mode changes. fs::permissions replaces the whole mode by default, so the file ends up with
// exactly the bits passed in.
void make_tool(const fs::path& path, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, perms);
}

// libpq reads a database name that holds an equals sign or starts with a postgres URI scheme as a
// whole connection string, and a leading dash looks like an option. Such names must be refused,
// not passed on. The scheme counts in any letter case, but postgres_x is an ordinary name. A
// missing name becomes postgres, while an empty one stays empty.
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
    // Value and error are both strings, so one expected column serves both outcomes. A name that
    // is wrongly accepted fails here too, because it differs from the refusal text.
    EXPECT_EQ(name ? *name : name.error(), c.expected) << c.database.value_or("(none)");
  }
}

TEST(BackupTools, SqlitePathsAreQuotedForDotCommands) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Quoting wraps the path in double quotes and puts a backslash before each quote and backslash,
  // so a"b\c gains two backslashes and the outer quotes. The case with a NUL passes its length of
  // 8, since the plain constructor would stop after /tmp/a and test an ordinary path. NUL shares
  // the line break message, and bytes that are not UTF-8 have their own.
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
  // As a program argument, a relative path that starts with a dash would be taken for an option,
  // so it gets ./ in front. An absolute path starts with a slash and stays as it is, even when its
  // last part begins with a dash.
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
  // Only others may execute this file, not its owner, and the search is still expected to return
  // it. An execute bit for any class is enough, so a check of the owner bit alone would fail here.
  make_tool(second / "pg_restore", fs::perms::owner_read | fs::perms::others_exec);

  // The empty entry and the relative one stand between the two folders, so the search has to get
  // past both to reach second. The two unusable candidates in first come earlier still, which
  // shows that a bad match does not end the search.
  test::ScopedEnv path("PATH", first.string() + "::relative:" + second.string() + ":/usr/bin");
  EXPECT_EQ(find_backup_tool("pg_dump"), second / "pg_dump");
  EXPECT_EQ(find_backup_tool("pg_restore"), second / "pg_restore");
  // Found in /usr/bin, listed once.
  EXPECT_EQ(find_backup_tool("sqlite3"), fs::path("/usr/bin/sqlite3"));
  EXPECT_EQ(find_backup_tool("vesk-no-such-tool"), std::nullopt);

  // With no PATH at all, the fixed folders alone must find the tool. Both sqlite3 checks need that
  // program installed in /usr/bin on the machine that runs the tests. This override is destroyed
  // before the outer one, so the two unwind in the right order.
  test::ScopedEnv bare("PATH", std::nullopt);
  EXPECT_EQ(find_backup_tool("sqlite3"), fs::path("/usr/bin/sqlite3"));
}

// When both tunnel flags are set, the SSH message wins. The SSM case uses SQLite, so the refusal
// does not depend on the engine being a server. Without a tunnel the PostgreSQL case yields no
// message, which means the tools may be used.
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
  // A client certificate of blanks counts as not set: neither PGSSLCERT nor --ssl-cert may appear
  // in the results below, although the key beside it is still passed.
  c.tls_client_cert = "  ";
  c.tls_client_key = "/certs/key.pem";
  base::ChildCommand pg;
  // Both calls append to the same environment list and the comparison below is by order, so the
  // TLS entries must come before the login entries.
  set_pg_tls_env(pg, c);
  set_pg_login_env(pg, std::string("s3cret"), 12);
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(pg.env, (Env{{"PGSSLMODE", "verify-full"},
                         {"PGSSLROOTCERT", "/certs/ca.pem"},
                         {"PGSSLKEY", "/certs/key.pem"},
                         {"PGPASSWORD", "s3cret"},
                         {"PGCONNECT_TIMEOUT", "12"}}));
  // Everything travels in the environment, and the argument list stays empty. An argument such as
  // the password could be read in a process listing.
  EXPECT_TRUE(pg.args.empty());

  struct Case {
    SslMode mode;
    std::string pg;
    std::vector<std::string> mysql;
  };
  // PostgreSQL has a separate word for each mode, but the MySQL tools get only three forms:
  // Require, VerifyCa and VerifyFull all become --ssl with --ssl-verify-server-cert. Prefer asks
  // for TLS without the certificate check, and Off has to say --skip-ssl outright.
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
    // New commands for each mode, because the helpers add to what a command already holds and
    // entries from an earlier case would break the exact comparison.
    base::ChildCommand pg_mode, mysql;
    set_pg_tls_env(pg_mode, plain);
    // Without a password there must be no PGPASSWORD entry at all, not an empty one. The timeout
    // is written either way.
    set_pg_login_env(pg_mode, std::nullopt, 30);
    EXPECT_EQ(pg_mode.env, (Env{{"PGSSLMODE", k.pg}, {"PGCONNECT_TIMEOUT", "30"}}));
    add_mysql_tls_args(mysql, plain);
    EXPECT_EQ(mysql.args, k.mysql) << k.pg;
  }
  // The connection from the top of the test again, now for the MySQL tools: the CA and key files
  // follow the mode's own options as single arguments joined with an equals sign.
  base::ChildCommand files;
  add_mysql_tls_args(files, c);
  EXPECT_EQ(files.args, (std::vector<std::string>{"--ssl", "--ssl-verify-server-cert", "--ssl-ca=/certs/ca.pem",
                                                  "--ssl-key=/certs/key.pem"}));
}

TEST(BackupTools, SqliteBackupFilesAreCheckedBeforeARestore) {
  test::TempDir dir;
  const fs::path good = dir.path() / "good.sqlite";
  // The explicit length keeps the NUL that belongs to the 16-byte SQLite header: 15 characters,
  // the NUL, then 16 more bytes make 32. The short file below has the same text without the NUL,
  // so it is one byte too short to pass. The SQL file is long enough and fails on its content.
  test::write_file(good, std::string("SQLite format 3\0rest of the page", 32));
  test::write_file(dir.path() / "empty.sqlite", "");
  test::write_file(dir.path() / "short.sqlite", "SQLite format 3");
  test::write_file(dir.path() / "text.sql", "CREATE TABLE t(a);\n-- and more text here");
  // The link points to the file that passes the check, so its refusal can only come from being a
  // link. The check therefore has to look at the path itself before anything follows it.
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
    // ASSERT leaves the test when there is no refusal, because the lines below dereference it.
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
  // The alias is a link to the folder, not to the file, so comparing path text or only the last
  // component would miss the match. The paths have to be resolved first, including the parent step
  // in the second check.
  fs::create_directory_symlink(dir.path() / "data", dir.path() / "alias");
  SavedConnection file;
  file.engine = core::EngineKind::Sqlite;
  file.file = (dir.path() / "data" / "shop.sqlite").string();
  EXPECT_TRUE(is_same_database_file(file, dir.path() / "alias" / "shop.sqlite"));
  EXPECT_TRUE(is_same_database_file(file, dir.path() / "data" / ".." / "data" / "shop.sqlite"));
  // No file of this name exists, so the comparison must also give a plain false for a path that
  // cannot be fully resolved.
  EXPECT_FALSE(is_same_database_file(file, dir.path() / "alias" / "other.sqlite"));
  // A PostgreSQL connection has no database file, so no path can match it.
  SavedConnection pg = postgres();
  EXPECT_FALSE(is_same_database_file(pg, dir.path() / "data" / "shop.sqlite"));
}

TEST(BackupTools, RestoreRunsPgRestoreOnlyForWhatStartsAsAnArchive) {
  std::string tar(512, '\0');
  tar.replace(0, 8, "toc.dat\0");
  // A tar header carries its magic at offset 257, far behind the file name at the start, so the
  // caller has to read enough of the file for both. The explicit length keeps the NUL that ends
  // the magic.
  tar.replace(257, 6, std::string("ustar\0", 6));
  struct Case {
    const char* name;
    std::string head;
    bool archive;
  };
  // The cut header stops at byte 260, three bytes into the magic, so only "ust" is left and it
  // must not count as an archive. The custom format is known by its first five letters, in upper
  // case only. An empty head is not an archive either.
  const Case cases[] = {
      {"custom archive", "PGDMP\x01\x0e\x00", true},
      {"tar archive", tar, true},
      {"plain script", "--\n-- PostgreSQL database dump\n--\n", false},
      {"empty", "", false},
      {"cut tar header", tar.substr(0, 260), false},
      {"lower-case magic", "pgdmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_pg_archive_start(c.head), c.archive) << c.name;
  // A trailing slash names a folder, never the file before it.
  EXPECT_EQ(path_file_name("/b/x.sql/"), "");
  // The root and a path ending in a parent step name folders as well, so they have no file name to
  // give.
  EXPECT_EQ(path_file_name("/"), "");
  EXPECT_EQ(path_file_name("/b/.."), "");
}

TEST(BackupTools, AFailedToolIsReportedByItsLastWordsWithThePasswordHidden) {
  // The fields are set by position: tool name, error text, whether it exited by itself, exit
  // status, signal number and result word. The flag decides whether the detail speaks of a status
  // or of a signal.
  ToolOutcome failed{"pg_dump", "", true, 1, 0, "failed"};
  // The text ends in blank lines, one of them only spaces, and uses CRLF. The message must skip
  // back over those to the fatal line, drop its carriage return and leave out the earlier warning.
  // Masking happens before the text reaches the outcome.
  failed.error_text = mask_password("warning: one\r\nfatal: password hunter2 rejected\r\n\n  \n", "hunter2");
  auto error = tool_failure_error("backup", failed);
  EXPECT_EQ(error.message, "The backup failed: fatal: password *** rejected");
  EXPECT_EQ(error.detail, "pg_dump exited with status 1");
  EXPECT_EQ(error.kind, core::ErrorKind::Other);

  // With no error text the message falls back to a general sentence, and the signal number shows
  // up only in the detail.
  ToolOutcome killed{"psql", "", false, 0, 9, "signal"};
  EXPECT_EQ(tool_failure_error("restore", killed).message, "The restore failed: The tool stopped with an error");
  EXPECT_EQ(tool_failure_error("restore", killed).detail, "psql was stopped by signal 9");

  // One character over the limit: of 301 letters the first 300 stay and three dots follow.
  ToolOutcome wordy{"mysql", std::string(301, 'e') + "\n", true, 2, 0, "failed"};
  EXPECT_EQ(tool_failure_error("restore", wordy).message, "The restore failed: " + std::string(300, 'e') + "...");

  // The exit status counts only if the tool exited by itself. Without an exit the number 9 reads
  // as a signal, but 127 is reported as an ordinary failure.
  EXPECT_EQ(tool_status(true, 0, 0), "success");
  EXPECT_EQ(tool_status(true, 3, 0), "failed");
  EXPECT_EQ(tool_status(false, 0, 9), "signal");
  EXPECT_EQ(tool_status(false, 0, 127), "failed");
  // An empty password must leave the text alone, since an empty search string matches at every
  // position.
  EXPECT_EQ(mask_password("a", ""), "a");
}

TEST(BackupTools, AToolsErrorIsItsErrorLineWithTheServersExplanationNeverTheEchoedStatement) {
  struct Case {
    const char* name;
    std::string error_text;
    std::string line;
  };
  // The last error line wins, and DETAIL and HINT lines after it are joined on with a space.
  // Echoed SQL, the caret, LINE and CONTEXT are left out, because an echoed statement can carry
  // the user's data. pg_dump hides its echo behind a lower-case "detail: Query was", so that word
  // alone must not mark an explanation. When nothing but an echo is left, the general sentence is
  // used.
  const Case cases[] = {
      {"pg_restore and a dependent view",
       "pg_restore: error: could not execute query: ERROR:  cannot drop table plain.kitchen because other objects "
       "depend on it\nDETAIL:  view plain.menu depends on table plain.kitchen\nHINT:  Use DROP ... CASCADE to drop "
       "the dependent objects too.\nCommand was: DROP TABLE IF EXISTS plain.kitchen;\n\n",
       "pg_restore: error: could not execute query: ERROR:  cannot drop table plain.kitchen because other objects "
       "depend on it DETAIL:  view plain.menu depends on table plain.kitchen HINT:  Use DROP ... CASCADE to drop the "
       "dependent objects too."},
      {"psql's caret", "psql:/b/fix.sql:3: ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC 1;\n        ^\n",
       "psql:/b/fix.sql:3: ERROR:  syntax error at or near \"SELEC\""},
      {"a function's trace",
       "psql:/b/f.sql:9: ERROR:  boom\nCONTEXT:  PL/pgSQL function f() line 3 at RAISE\n",
       "psql:/b/f.sql:9: ERROR:  boom"},
      {"pg_dump's lock wait and the query it echoes",
       "pg_dump: error: query failed: ERROR:  canceling statement due to lock timeout\npg_dump: detail: Query was: "
       "LOCK TABLE public.items IN ACCESS SHARE MODE\n",
       "pg_dump: error: query failed: ERROR:  canceling statement due to lock timeout"},
      {"a login refused", "pg_dump: error: connection to server failed: FATAL:  password authentication failed\n",
       "pg_dump: error: connection to server failed: FATAL:  password authentication failed"},
      {"the last of several errors", "psql:a:1: ERROR:  first\npsql:a:2: ERROR:  second\nHINT:  try again\n",
       "psql:a:2: ERROR:  second HINT:  try again"},
      {"mysql", "ERROR 1064 (42000) at line 178: You have an error in your SQL syntax\n",
       "ERROR 1064 (42000) at line 178: You have an error in your SQL syntax"},
      {"a tool's own words", "mysqldump: Couldn't execute 'show events': Access denied (1044)\n",
       "mysqldump: Couldn't execute 'show events': Access denied (1044)"},
      {"only an echo", "Command was: DROP TABLE t;\n   ^\n", "The tool stopped with an error"},
      {"nothing", "", "The tool stopped with an error"},
  };
  // In the check after this loop, "ERROR:  " takes 8 characters, so 292 of the 400 letters fit
  // within the limit of 300 before the dots.
  for (const Case& c : cases) EXPECT_EQ(tool_error_line(c.error_text), c.line) << c.name;
  // Each line is cut on its own, so a long error keeps its explanation.
  EXPECT_EQ(tool_error_line("ERROR:  " + std::string(400, 'e') + "\nDETAIL:  why\n"),
            "ERROR:  " + std::string(292, 'e') + "... DETAIL:  why");
}

TEST(BackupTools, AScriptThatNamesItsDumpProgramMustEndWithThatProgramsClosingLine) {
  // The sandbox comment pushes the dump header to the second line, and pg_dump opens with a bare
  // "--" line as well. The header therefore has to be looked for in the first two lines, not just
  // the first.
  const std::string maria_head = "/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19  Distrib 10.11\n--\n";
  const std::string pg_head = "--\n-- PostgreSQL database dump\n--\n\n\\restrict abc\n\nSET statement_timeout = 0;\n";
  const std::string pg_end = "\n--\n-- PostgreSQL database dump complete\n--\n\n\\unrestrict abc\n\n";
  const std::string cut_mysql = "The backup is cut short: mysqldump wrote it, but its closing line \"-- Dump completed\" is missing";
  const std::string cut_pg =
      "The backup is cut short: pg_dump wrote it, but its closing line \"-- PostgreSQL database dump complete\" is missing";
  struct Case {
    const char* name;
    std::string head;
    std::string tail;
    std::optional<std::string> refusal;
  };
  // The head decides which program wrote the script, and the tail must then hold that program's
  // own closing line. MySQL's closing line may end in a timestamp or not, so it is matched by how
  // it starts. A script with no known header, even an empty one, is let through, since nothing
  // says how it should end. The case with its header on the third line has no closing line either,
  // and is still accepted.
  const Case cases[] = {
      {"complete MariaDB dump", maria_head, "UNLOCK TABLES;\n\n-- Dump completed on 2026-12-30 20:41:57\n", std::nullopt},
      {"MariaDB dump cut at a statement", maria_head, "/*!40000 ALTER TABLE `items` ENABLE KEYS */;\nUNLOCK TABLES;\n",
       cut_mysql},
      {"MySQL dump on its first line, CRLF", "-- MySQL dump 10.13\r\n", "-- Dump completed\r\n\r\n", std::nullopt},
      {"MySQL dump cut", "-- MySQL dump 10.13\n", "INSERT INTO `t` VALUES (1", cut_mysql},
      {"a header past the second line is the owner's", "SELECT 1;\n\n-- MariaDB dump\n", "SELECT 2;\n", std::nullopt},
      {"complete plain pg_dump script", pg_head, pg_end, std::nullopt},
      {"pg_dump before 15.14", "--\n-- PostgreSQL database dump\n--\n", "\n--\n-- PostgreSQL database dump complete\n--\n\n",
       std::nullopt},
      {"plain script cut before a COPY", pg_head, "--\n-- Data for Name: big; Type: TABLE DATA\n--\n\n", cut_pg},
      {"cluster dump cut", "--\n-- PostgreSQL database cluster dump\n--\n", "CREATE ROLE x;\n",
       "The backup is cut short: pg_dumpall wrote it, but its closing line \"-- PostgreSQL database cluster dump "
       "complete\" is missing"},
      {"the owner's own script", "BEGIN;\nDROP TABLE items;\n", "COMMIT;\n", std::nullopt},
      {"empty", "", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_script_refusal(c.head, c.tail), c.refusal) << c.name;
}

TEST(BackupTools, APartlyRestoredScriptNamesTheTableItHadReached) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string script =
      "-- MariaDB dump\n"                                  // 1
      "DROP TABLE IF EXISTS `first`;\n"                    // 2
      "CREATE TABLE `first` (id int);\n"                   // 3
      "LOCK TABLES `first` WRITE;\n"                       // 4
      "INSERT INTO `first` VALUES (1),(2);\n"              // 5
      "UNLOCK TABLES;\n"                                   // 6
      "DROP TABLE IF EXISTS `odd``name`;\n"                // 7
      "INSERT INTO `odd``name` VALUES ('`x`');\n";         // 8
  std::fputs(script.c_str(), file);
  // The text must leave the stdio buffer first, because reached_table reads through the descriptor
  // and would otherwise see an empty file. The flush leaves the file position at the end, so the
  // function cannot count on starting at the beginning.
  std::fflush(file);
  const int fd = ::fileno(file);
  EXPECT_EQ(reached_table(fd, 1, std::nullopt), std::nullopt);
  EXPECT_EQ(reached_table(fd, 5, std::nullopt), "first");
  EXPECT_EQ(reached_table(fd, 7, std::nullopt), "odd`name");
  EXPECT_EQ(reached_table(fd, 1000, std::nullopt), "odd`name");
  // By offset the line the tool was reading counts.
  EXPECT_EQ(reached_table(fd, std::nullopt, script.find("odd") - 5), "first");
  // One byte into the name the statement is still incomplete, so the table before it is reported.
  // The quoted form takes 9 characters and its closing backtick follows, so at 10 the name is
  // complete and counts.
  EXPECT_EQ(reached_table(fd, std::nullopt, script.find("odd") + 1), "first");
  EXPECT_EQ(reached_table(fd, std::nullopt, script.find("odd") + 10), "odd`name");
  // The descriptor belongs to this stream, so it may be closed only after the last reached_table
  // call. Closing also deletes the temporary file.
  std::fclose(file);
  EXPECT_EQ(partly_restored_text("items"),
            "The database may now be partly restored: the restore had reached table `items`.");
  EXPECT_EQ(partly_restored_text(std::nullopt), "The database may now be partly restored.");
}

TEST(BackupTools, AMariaDbBackupKeepsEventsAndHistoryWhereItCanAndNamesWhatItLeavesOut) {
  // The added options must land before the "--", since everything behind it is read as a name. The
  // expected lists place them right after --single-transaction.
  const std::vector<std::string> base_args{"--single-transaction", "--host", "h", "--", "shop"};
  struct Case {
    const char* name;
    std::optional<DumpCoverage> coverage;
    bool history_option;
    std::vector<std::string> args;
    std::vector<std::string> notices;
  };
  const std::string no_events =
      "The backup leaves out the database's events: this user may not read them (it needs the EVENT privilege).";
  // Each coverage holds whether events can be read, then the versioned tables with a flag for
  // whether their history can be dumped. --dump-history applies to the whole run, so a single
  // table with a false flag drops it for all, and the notice names audit as well as trx. With no
  // versioned tables the option is left out without a notice.
  const Case cases[] = {
      {"everything readable", DumpCoverage{true, {{"audit", true}, {"prices", true}}}, true,
       {"--single-transaction", "--events", "--dump-history", "--host", "h", "--", "shop"}, {}},
      {"no versioned tables", DumpCoverage{true, {}}, true,
       {"--single-transaction", "--events", "--host", "h", "--", "shop"}, {}},
      {"no event privilege", DumpCoverage{false, {}}, true, base_args, {no_events}},
      {"a table versioned by transaction", DumpCoverage{true, {{"audit", true}, {"trx", false}}}, true,
       {"--single-transaction", "--events", "--host", "h", "--", "shop"},
       {"The backup keeps only the current rows of `audit` and `trx`: `trx` keeps its history by transaction, which "
        "mysqldump cannot dump."}},
      {"a tool without --dump-history", DumpCoverage{true, {{"audit", true}}}, false,
       {"--single-transaction", "--events", "--host", "h", "--", "shop"},
       {"The backup keeps only the current rows of `audit`: this mysqldump cannot dump the history of "
        "system-versioned tables."}},
      {"nothing could be looked up", std::nullopt, true, base_args,
       {"The backup leaves out the database's events and the history of its system-versioned tables: they could "
        "not be looked up."}},
  };
  for (const Case& c : cases) {
    base::ChildCommand command;
    command.args = base_args;
    // A null coverage means the lookup itself failed. The arguments then stay as they were and one
    // notice covers both events and history, unlike a lookup that found the privilege missing.
    const std::vector<std::string> notices =
        apply_dump_coverage(command, c.coverage ? &*c.coverage : nullptr, c.history_option);
    EXPECT_EQ(command.args, c.args) << c.name;
    EXPECT_EQ(notices, c.notices) << c.name;
  }
}

TEST(BackupTools, TheRestoreDialogWarnsMoreOnProduction) {
  const auto prod = restore_confirmation(Environment::Prod, "x.dump", "orders");
  EXPECT_EQ(prod.title, "Restore x.dump into orders?");
  EXPECT_EQ(prod.description,
            "This is production. Tables in the backup replace the ones there now, and the change cannot be undone "
            "here.");
  EXPECT_EQ(prod.ok_text, "Restore");
  EXPECT_TRUE(prod.production);
  // Qa stands for the environments other than production: the text suggests a backup first, where
  // production warns that the change cannot be undone. The optional last argument adds the
  // sentence on ownership after that text and replaces none of it.
  const auto dev = restore_confirmation(Environment::Qa, "x.dump", "orders");
  EXPECT_EQ(dev.description, "Tables in the backup replace the ones there now. Back up first if you may want them.");
  EXPECT_FALSE(dev.production);
  // PostgreSQL tools restore without the backup's owners.
  EXPECT_EQ(restore_confirmation(Environment::Dev, "x.dump", "orders", "app").description,
            "Tables in the backup replace the ones there now. Back up first if you may want them. Everything it "
            "restores will be owned by app, the user this connection signs in as.");
}

}  // namespace
}  // namespace vesk::engine
