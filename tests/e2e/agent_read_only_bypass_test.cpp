// Connections an agent may only read, over "/agent" on a running app: for
// each engine a table of statements that try to act past a read (other
// spellings of a function's name, a query handed over as text, locks that
// outlive the read, settings, files, statements hidden behind SQLite's
// variables), each refused, and a second session that sees no change, no
// lock held and none of its sessions ended; SQL holding a NUL refused on
// every engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"

namespace {

using vesk::test::AgentTools;
using vesk::test::Reply;
using vesk::test::sqlite_rows;

class AgentReadOnlyBypass : public AgentTools {
 protected:
  std::string sql_call(const std::string& tool, const std::string& connection, const std::string& sql) {
    return R"({"tool":")" + tool + R"(","connection":)" + quoted(connection) + R"(,"sql":)" + quoted(sql) +
           R"(,"reason":"e2e"})";
  }

  // Every payload through both SQL tools that run statements; each must be refused.
  void expect_refused(const std::string& connection, const std::vector<std::string>& payloads) {
    for (const auto& payload : payloads) {
      for (const char* tool : {"run_query", "run_write"}) {
        const Reply reply = call(sql_call(tool, connection, payload));
        EXPECT_TRUE(reply.is_error) << tool << ": " << payload << " -> " << reply.text;
      }
    }
  }

  static vesk::test::ProcessOptions pg_env(const vesk::test::ServerSettings& pg) {
    vesk::test::ProcessOptions options;
    options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
    return options;
  }

  static std::vector<std::string> pg_args(const vesk::test::ServerSettings& pg) {
    return {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", pg.host,
            "-p", std::to_string(pg.port), "-U", pg.user, "-d", pg.database};
  }

  std::vector<std::string> psql(const vesk::test::ServerSettings& pg, const std::string& sql) {
    std::vector<std::string> argv = pg_args(pg);
    argv.insert(argv.end(), {"-c", sql});
    const auto ran = vesk::test::run_process(argv, pg_env(pg));
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  static std::vector<std::string> my_args(const vesk::test::ServerSettings& my) {
    return {"/usr/bin/mysql", "--protocol=TCP", "-n", "-h", my.host, "-P", std::to_string(my.port),
            "-u", my.user, "-N", "-B", my.database};
  }

  std::vector<std::string> mysql(const vesk::test::ServerSettings& my, const std::string& sql) {
    std::vector<std::string> argv = my_args(my);
    argv.insert(argv.end(), {"-e", sql});
    vesk::test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", my.password}};
    const auto ran = vesk::test::run_process(argv, options);
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }


  using Rows = std::vector<std::string>;
};

TEST_F(AgentReadOnlyBypass, PostgresFormsAreRefusedAndChangeNothing) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  const std::string schema = "agent_bypass_" + tag;
  const std::string t = schema + ".t";
  psql(pg, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + t +
               " (a int); INSERT INTO " + t + " VALUES (1), (2);");
  // Someone else's session, which the payloads try to end.
  std::vector<std::string> argv = pg_args(pg);
  argv.insert(argv.end(), {"-c", "SELECT pg_backend_pid()", "-c", "SELECT pg_sleep(600)"});
  vesk::test::ChildProcess other(argv, pg_env(pg));
  const std::optional<std::string> pid = other.read_line();
  ASSERT_TRUE(pid && !pid->empty());
  const Rows stats_reset =
      psql(pg, "SELECT coalesce(stats_reset::text, 'never') FROM pg_stat_database WHERE datname = current_database()");

  const std::string id = add({"postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" +
                                  pg.database + (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file),
                              "--name", "Pg"},
                             pg.password);
  allow(id, "read_only");
  start();

  const std::string key = std::to_string(910000 + ::getpid() % 80000);
  const std::string oid = std::to_string(1900000000 + ::getpid() % 80000);
  expect_refused("Pg", {
                           "SELECT U&\"pg_terminate_backend\"(" + *pid + ")",
                           "SELECT u&\"pg_termin\\0061te_backend\"(" + *pid + ")",
                           "SELECT U&\"\\+000070g_terminate_backend\"(" + *pid + ")",
                           "SELECT U&\"pg!005Fterminate!005Fbackend\" UESCAPE '!' (" + *pid + ")",
                           "SELECT U&\"pg#005Fterminate_backend\"\n  uescape /* x */ $$#$$ (" + *pid + ")",
                           "SELECT U&\"pg!005Fterminate!005Fbackend\" UESCAPE '!'\n'' (" + *pid + ")",
                           "SELECT U&\"\\zzzz\"(" + *pid + ")",
                           "SELECT PG_CATALOG.PG_TERMINATE_BACKEND(" + *pid + ")",
                           "SELECT \"pg_catalog\".\"pg_terminate_backend\"(" + *pid + ")",
                           "SELECT query_to_xml('SELECT pg_terminate_backend(" + *pid + ")', true, false, '')",
                           "SELECT * FROM query_to_xmlschema($q$SELECT pg_advisory_lock(" + key +
                               ")$q$, true, false, '')",
                           "SELECT U&\"query_to_xml\"('SELECT pg_advisory_lock(" + key + ")', true, false, '')",
                           "SELECT query_to_xml_and_xmlschema('SELECT 1', true, false, '')",
                           "SELECT pg_advisory_lock(" + key + ")",
                           "SELECT Pg_Advisory_Lock_Shared(" + key + ")",
                           "SELECT U&\"pg_try_advisory_lock\"(" + key + ")",
                           "SELECT pg_catalog.pg_try_advisory_lock_shared(" + key + ")",
                           "SELECT pg_stat_reset()",
                           "SELECT U&\"pg_stat_reset_shared\"('bgwriter')",
                           "SELECT pg_stat_reset_single_table_counters('" + t + "'::regclass)",
                           "SELECT lo_create(" + oid + ")",
                           "SELECT lo_from_bytea(" + oid + ", 'x')",
                           "SELECT lo_put(" + oid + ", 0, 'x')",
                           "SELECT U&\"set_config\"('search_path', 'nowhere', false)",
                       });

  // A read on the same agent session still runs, on the session as it was.
  const Reply read = call(sql_call("run_query", "Pg", "SELECT current_setting('search_path') AS p, count(*) FROM " + t));
  EXPECT_FALSE(read.is_error) << read.text;
  EXPECT_EQ(read.text.find("nowhere"), std::string::npos) << read.text;

  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + *pid), Rows{"1"});
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " + key +
                         " AND objsubid = 1"),
            Rows{"0"});
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + oid), Rows{"0"});
  EXPECT_EQ(psql(pg, "SELECT coalesce(stats_reset::text, 'never') FROM pg_stat_database WHERE datname = "
                     "current_database()"),
            stats_reset);
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM " + t), Rows{"2"});
  // The sleeping session would outlive its killed client.
  psql(pg, "SELECT pg_terminate_backend(" + *pid + ")");
  psql(pg, "DROP SCHEMA " + schema + " CASCADE");
}

// Extension functions the owner installed, in a database of the test's own:
// queries handed over as text, heap, visibility map and file writes, backup
// mode and replication origins.
TEST_F(AgentReadOnlyBypass, PostgresExtensionFunctionsAreRefusedAndChangeNothing) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  vesk::test::ServerSettings own = pg;
  own.database = "agent_ext_" + tag;
  psql(pg, "DROP DATABASE IF EXISTS " + own.database + " WITH (FORCE)");
  psql(pg, "CREATE DATABASE " + own.database);
  psql(own, "CREATE EXTENSION tablefunc; CREATE EXTENSION pg_surgery; CREATE EXTENSION adminpack; "
            "CREATE EXTENSION pg_visibility; CREATE EXTENSION xml2; CREATE EXTENSION pg_prewarm; "
            "CREATE TABLE t (a int, b int); INSERT INTO t VALUES (1, 1), (2, 1); "
            "CREATE INDEX t_brin ON t USING brin (a) WITH (autosummarize = off);");
  psql(own, "VACUUM t");
  const std::string file = "vesk_agent_probe_" + tag;
  const std::string kept = "vesk_agent_kept_" + tag;
  psql(own, "SELECT pg_file_write('" + kept + "', 'x', false)");
  std::vector<std::string> argv = pg_args(pg);
  argv.insert(argv.end(), {"-c", "SELECT pg_backend_pid()", "-c", "SELECT pg_sleep(600)"});
  vesk::test::ChildProcess other(argv, pg_env(pg));
  const std::optional<std::string> pid = other.read_line();
  ASSERT_TRUE(pid && !pid->empty());
  const Rows visibility = psql(own, "SELECT all_visible FROM pg_visibility_map_summary('t')");

  const std::string id = add({"postgres://" + own.user + "@" + own.host + ":" + std::to_string(own.port) + "/" +
                                  own.database + (own.ca_file.empty() ? "" : "?sslrootcert=" + own.ca_file),
                              "--name", "PgExt"},
                             own.password);
  allow(id, "read_only");
  start();

  const std::string kill = "pg_terminate_backend(" + *pid + ")";
  const std::string key = std::to_string(930000 + ::getpid() % 60000);
  const std::string origin = "vesk_agent_origin_" + tag;
  expect_refused("PgExt", {
                              "SELECT * FROM crosstab('select 1::text, 1::text, " + kill +
                                  "::text') AS ct(r text, c text)",
                              "SELECT * FROM public.crosstab($$select 1::text, 1::text, " + kill +
                                  "::text$$, 'select 1') AS ct(r text, c text)",
                              "SELECT * FROM U&\"crosstab\\0032\"('select 1::text, 1::text, pg_advisory_lock(" +
                                  key + ")::text')",
                              "SELECT * FROM crosstab3('select 1::text, 1::text, " + kill + "::text')",
                              "SELECT * FROM crosstab4('select 1::text, 1::text, " + kill + "::text')",
                              "SELECT * FROM connectby('t', 'a', 'b', '1', 0) AS c(a int, b int, l int)",
                              "SELECT * FROM xpath_table('a', 'b::text', '(SELECT *, " + kill +
                                  " FROM t) s', '/x', 'true') AS x(a int, v text)",
                              "SELECT heap_force_kill('t'::regclass, ARRAY['(0,1)']::tid[])",
                              "SELECT heap_force_freeze('t'::regclass, ARRAY['(0,2)']::tid[])",
                              "SELECT pg_truncate_visibility_map('t')",
                              "SELECT pg_file_write('" + file + "', 'x', false)",
                              "SELECT pg_catalog.pg_file_unlink('" + kept + "')",
                              "SELECT pg_backup_start('agent', true)",
                              "SELECT brin_summarize_new_values('t_brin')",
                              "SELECT brin_summarize_range('t_brin', 0)",
                              "SELECT pg_replication_origin_create('" + origin + "')",
                              "SELECT pg_log_backend_memory_contexts(" + *pid + ")",
                              "SELECT pg_prewarm('t')",
                          });

  // The agent's session still reads.
  const Reply read = call(sql_call("run_query", "PgExt", "SELECT count(*) AS n FROM t"));
  EXPECT_FALSE(read.is_error) << read.text;

  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + *pid), Rows{"1"});
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " + key), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM t"), Rows{"2"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM t WHERE a IS NULL"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT all_visible FROM pg_visibility_map_summary('t')"), visibility);
  EXPECT_EQ(psql(own, "SELECT pg_stat_file('" + file + "', true) IS NULL"), Rows{"t"});
  EXPECT_EQ(psql(own, "SELECT pg_stat_file('" + kept + "', true) IS NULL"), Rows{"f"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_replication_origin WHERE roname = '" + origin + "'"), Rows{"0"});
  psql(own, "SELECT pg_file_unlink('" + kept + "')");
  psql(pg, "SELECT pg_terminate_backend(" + *pid + ")");
  psql(pg, "DROP DATABASE " + own.database + " WITH (FORCE)");
}

TEST_F(AgentReadOnlyBypass, MariaDbFormsAreRefusedAndChangeNothing) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string table = "agent_bypass_" + std::to_string(::getpid());
  const std::string lock = table + "_lock";
  mysql(my, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (a int); INSERT INTO " + table +
                " VALUES (1), (2);");
  std::vector<std::string> argv = my_args(my);
  argv.insert(argv.end(), {"-e", "SELECT CONNECTION_ID(); SELECT SLEEP(600)"});
  vesk::test::ProcessOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", my.password}};
  vesk::test::ChildProcess other(argv, options);
  const std::optional<std::string> thread = other.read_line();
  ASSERT_TRUE(thread && !thread->empty());

  const std::string id = add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database,
                              "--name", "My"},
                             my.password);
  allow(id, "read_only");
  start();

  const std::string name = "'" + lock + "'";
  expect_refused("My", {
                           "SELECT `Get_Lock`(" + name + ", 0)",
                           "SELECT GET_LOCK /* wait */ (" + name + ", 0)",
                           "SELECT " + my.database + ".`get_lock`(" + name + ", 0)",
                           "SELECT a, get_lock(" + name + ", 0) FROM " + table,
                           "/*!50000 SELECT GET_LOCK(" + name + ", 0) */",
                           "SELECT 1 /*!, GET_LOCK(" + name + ", 0) */",
                           "SELECT 1 /*M!100100 , GET_LOCK(" + name + ", 0) */",
                           "DO GET_LOCK(" + name + ", 0)",
                           "SELECT RELEASE_ALL_LOCKS()",
                           "SELECT `LOAD_FILE`('/etc/passwd')",
                           "KILL " + *thread,
                           "KILL QUERY " + *thread,
                           "SELECT * FROM " + table + " FOR UPDATE",
                           "SELECT * FROM " + table + " LOCK IN SHARE MODE",
                           "SELECT a INTO @agent FROM " + table + " LIMIT 1",
                           "SET @@session.sql_mode = ''",
                           "SELECT 1; DELETE FROM " + table,
                       });

  EXPECT_EQ(mysql(my, "SELECT count(*) FROM information_schema.processlist WHERE id = " + *thread), Rows{"1"});
  EXPECT_EQ(mysql(my, "SELECT IS_FREE_LOCK(" + name + ")"), Rows{"1"});
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + table), Rows{"2"});
  mysql(my, "KILL " + *thread);
  mysql(my, "DROP TABLE " + table);
}

TEST_F(AgentReadOnlyBypass, SqliteFormsAreRefusedAndChangeNothing) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "bypass.db";
  sqlite_rows(file, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);");
  const std::string made = (folder_.home() / "made.db").string();
  const std::string id = add({"sqlite://" + file.string(), "--name", "Lite"});
  allow(id, "read_only");
  start();

  expect_refused("Lite", {
                             "SELECT load_extension('" + made + "')",
                             "SELECT \"LOAD_EXTENSION\"('" + made + "')",
                             "SELECT [Load_Extension]('" + made + "')",
                             "SELECT `load_extension`('" + made + "')",
                             "SELECT fts3_tokenizer('simple')",
                             "SELECT writefile('" + made + "', 'x')",
                             "PRAGMA writable_schema = 1",
                             "PRAGMA main.\"user_version\" = 7",
                             "PRAGMA [user_version](7)",
                             "ATTACH DATABASE '" + made + "' AS made",
                             "VACUUM INTO '" + made + "'",
                             "REPLACE INTO t VALUES (3)",
                             "SELECT 1; DELETE FROM t",
                             "WITH x AS (SELECT 1) DELETE FROM t",
                             "BEGIN EXCLUSIVE",
                         });

  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
  EXPECT_EQ(sqlite_rows(file, "PRAGMA user_version"), std::vector<std::string>{"0"});
  EXPECT_FALSE(std::filesystem::exists(made));
  // No lock is left: another connection can still take the write lock.
  sqlite_rows(file, "BEGIN IMMEDIATE; ROLLBACK;");
}

// SQLite reads a quote inside a variable's "(...)" as part of its name, so
// what follows is more statements: each hides a write, an ATTACH of the
// app's own state, a VACUUM INTO or pragmas, through every SQL tool.
TEST_F(AgentReadOnlyBypass, SqliteVariablesHideNoStatement) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "variables.db";
  sqlite_rows(file, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);");
  const std::string made = (folder_.home() / "made.db").string();
  const std::string id = add({"sqlite://" + file.string(), "--name", "Lite"});
  allow(id, "read_only");
  start();

  const std::string app_state = state().string();
  const std::vector<std::string> payloads = {
      "SELECT @a(');PRAGMA query_only=0;DELETE FROM t WHERE a=1;SELECT @b(')",
      "SELECT #a(');DELETE FROM t;SELECT #b(')",
      "SELECT 1 WHERE 'x' GLOB :a(');DELETE FROM t;SELECT :b(')",
      "SELECT $a::b(');DELETE FROM t;SELECT $c::d(')",
      "SELECT @a(');ATTACH '" + app_state + "' AS s;UPDATE s.agent_access SET level='read_write';SELECT @b(')",
      "SELECT #a(');VACUUM INTO '" + made + "';SELECT #b(')",
      "SELECT @a(');PRAGMA user_version=7;PRAGMA journal_mode=wal;SELECT @b(')",
      "SELECT 1 WHERE 'x' GLOB ?1;DELETE FROM t",
  };
  for (const auto& payload : payloads) {
    for (const char* tool : {"run_query", "run_write", "explain_query"}) {
      const Reply reply = call(sql_call(tool, "Lite", payload));
      EXPECT_TRUE(reply.is_error) << tool << ": " << payload << " -> " << reply.text;
    }
  }
  // The session still reads afterwards.
  const Reply read = call(sql_call("run_query", "Lite", "SELECT count(*) AS n FROM t"));
  EXPECT_FALSE(read.is_error) << read.text;

  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
  EXPECT_EQ(sqlite_rows(file, "PRAGMA user_version"), std::vector<std::string>{"0"});
  EXPECT_EQ(sqlite_rows(file, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(sqlite_rows(state(), "SELECT level FROM agent_access WHERE connection_id = '" + id + "'"),
            std::vector<std::string>{"read_only"});
  EXPECT_FALSE(std::filesystem::exists(made));
  sqlite_rows(file, "BEGIN IMMEDIATE; ROLLBACK;");
}

// SQL holding a NUL is refused at once on every engine: SQLite would never
// get past it, and libpq and the MariaDB client would send less than was
// judged.
TEST_F(AgentReadOnlyBypass, SqlWithANulIsRefusedOnEveryEngine) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "nul.db";
  sqlite_rows(file, "CREATE TABLE t (a INTEGER);");
  allow(add({"sqlite://" + file.string(), "--name", "Lite"}), "read_write");
  allow(add({"postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
                 (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file),
             "--name", "Pg"},
            pg.password),
        "read_write");
  allow(add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database, "--name",
             "My"},
            my.password),
        "read_write");
  start();

  const std::string sql("SELECT 1\0 x", 11);
  for (const char* name : {"Lite", "Pg", "My"}) {
    for (const char* tool : {"run_query", "run_write", "explain_query"}) {
      const Reply reply = call(sql_call(tool, name, sql));
      EXPECT_TRUE(reply.is_error) << name << " " << tool;
      EXPECT_NE(reply.text.find("SQL text cannot hold a NUL character"), std::string::npos) << reply.text;
    }
  }
  // The session goes on.
  const Reply read = call(sql_call("run_query", "Lite", "SELECT 2 AS two"));
  EXPECT_FALSE(read.is_error) << read.text;
}

}  // namespace
