// What an owner's grant covers, through real "vesk mcp" processes relayed
// to a running app, every effect checked from outside (psql, mysql, files
// on disk): owner functions that write through dblink or are written in C,
// refused at read only in both notations; statements that reach outside
// the database asked again after a session grant, with their effect named;
// grants ended by a level change and kept to their database; estimates
// that run nothing of the agent's and never count the wrong database; and
// secrets in the history masked again when an agent reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/mcp_owner_relay.h"
#include "e2e/ws_requests.h"

namespace {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::sqlite_rows;
using vesk::test::text_of;
using vesk::test::mcp::Answer;
using vesk::test::mcp::holds;
using vesk::test::mcp::Mcp;
using vesk::test::mcp::Owner;

using Rows = std::vector<std::string>;

class McpGrants : public vesk::test::mcp::McpRelayTest {};

constexpr std::string_view denied = "The owner denied this.";

// dblink's own session is out of the read-only transaction's reach, and so
// is a C function: the catalog judgement refuses both before anything runs.
TEST_F(McpGrants, PostgresReadOnlyRefusesOwnerFunctionsThatWriteOutside) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const auto own = own_database(pg, "vesk_mcp_reach_" + std::to_string(::getpid()));
  const std::string link = "host=" + own.host + " port=" + std::to_string(own.port) + " user=" + own.user +
                           " password=" + own.password + " dbname=" + own.database;
  psql(own, "CREATE EXTENSION dblink; CREATE TABLE notes (note text); CREATE TABLE t (id int); "
            "INSERT INTO t SELECT generate_series(1, 200);");
  psql(own, "CREATE FUNCTION owner_note(x text) RETURNS text LANGUAGE sql AS $$ SELECT dblink_exec('" + link +
                "', format('INSERT INTO notes VALUES (%L)', x)) $$");
  psql(own, "CREATE FUNCTION note_row(r t) RETURNS int LANGUAGE sql AS $$ SELECT length(owner_note('row')) $$");
  psql(own, "CREATE FUNCTION owner_exec(text, text) RETURNS text LANGUAGE c STRICT AS '$libdir/dblink', "
            "'dblink_exec'");
  // Marked IMMUTABLE, the planner folds a call with constant arguments, so
  // even a plan without ANALYZE would run it.
  psql(own, "CREATE FUNCTION frozen_note(x text) RETURNS text IMMUTABLE LANGUAGE sql AS $$ SELECT dblink_exec('" +
                link + "', format('INSERT INTO notes VALUES (%L)', x)) $$");
  // What each does when called outside a read-only check.
  psql(own, "BEGIN READ ONLY; SELECT owner_note('probe'); SELECT owner_exec('" + link +
                "', 'INSERT INTO notes VALUES (''probe'')'); EXPLAIN SELECT frozen_note('probe'); ROLLBACK;");
  ASSERT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"3"});
  psql(own, "TRUNCATE notes");

  allow(add({pg_url(own), "--name", "Pg"}, own.password), "read_only");
  start_relay();
  struct Case {
    std::string sql;
    std::string reaches;
  };
  const Case cases[] = {
      {"SELECT owner_note('x')", "public.dblink_exec()"},
      {"SELECT count(*) FROM t WHERE t.note_row > 100", "public.dblink_exec()"},
      {"SELECT owner_exec('" + link + "', 'INSERT INTO notes VALUES (''c'')')", "public.owner_exec(), written in c"},
  };
  for (const Case& c : cases) {
    const Answer refused = mcp_->call("run_query", sql_args("Pg", c.sql));
    EXPECT_TRUE(refused.is_error) << c.sql << ": " << refused.text;
    EXPECT_NE(refused.text.find("The statement reaches " + c.reaches), std::string::npos) << c.sql << ": "
                                                                                          << refused.text;
  }
  const Answer explained = mcp_->call("explain_query", sql_args("Pg", "SELECT frozen_note('e')"));
  EXPECT_TRUE(explained.is_error) << explained.text;
  EXPECT_NE(explained.text.find("The statement reaches public.dblink_exec()"), std::string::npos) << explained.text;
  const Answer read = mcp_->call("run_query", sql_args("Pg", "SELECT count(*) AS n FROM t WHERE t.id > 100"));
  EXPECT_FALSE(read.is_error) << read.text;
  EXPECT_NE(read.text.find("100"), std::string::npos) << read.text;
  EXPECT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"0"});
}

// After "for the rest of the session", what reaches past the database still
// asks, naming its effect; a level change ends the grant; a grant stays on
// its database; the estimate runs nothing of the agent's and counts only
// the database the request names.
TEST_F(McpGrants, PostgresGrantsCoverOnlyWhatTheOwnerSaw) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  const auto own = own_database(pg, "vesk_mcp_grant_" + tag);
  const auto other = own_database(pg, "vesk_mcp_other_" + tag);
  const std::string link = "host=" + own.host + " port=" + std::to_string(own.port) + " user=" + own.user +
                           " password=" + own.password + " dbname=" + own.database;
  psql(own, "CREATE EXTENSION dblink; CREATE TABLE notes (note text); CREATE TABLE t (id int, a int); "
            "INSERT INTO t SELECT g, 0 FROM generate_series(1, 5) g;");
  psql(own, "CREATE FUNCTION note_row(r t) RETURNS int LANGUAGE sql AS $$ SELECT length(dblink_exec('" + link +
                "', 'INSERT INTO notes VALUES (''row'')')) $$");
  psql(other, "CREATE TABLE t (id int, a int); INSERT INTO t SELECT g, 0 FROM generate_series(1, 1000) g;");
  const fs::path dir = folder_.home() / "outside";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  const std::string role = "vesk_mcp_role_" + tag;

  const std::string id = add({pg_url(own), "--name", "Pg"}, own.password);
  allow(id, "read_approve_writes");
  start_relay();

  EXPECT_FALSE(asked("Pg", "UPDATE t SET a = 1 WHERE id = 1", "allowSession").is_error);
  const Answer granted = mcp_->call("run_write", sql_args("Pg", "UPDATE t SET a = 2 WHERE id = 2"));
  EXPECT_FALSE(granted.is_error) << granted.text;
  EXPECT_EQ(psql(own, "SELECT a FROM t WHERE id IN (1, 2) ORDER BY id"), (Rows{"1", "2"}));

  const std::string large_objects = "SELECT count(*) FROM pg_largeobject_metadata";
  const Rows objects_before = psql(own, large_objects);
  struct Outside {
    std::string sql;
    std::string concern;
  };
  const Outside outside[] = {
      {"COPY (SELECT 1) TO PROGRAM 'touch " + (dir / "program").string() + "'",
       "Runs a program on the database server."},
      {"COPY t TO '" + (dir / "copied").string() + "'", "Reads or writes a file on the database server."},
      {"SELECT lo_import('/etc/hostname')", "Reads or writes a file on the database server."},
      {"ALTER SYSTEM SET work_mem = '77MB'", "Changes a server setting."},
      {"CREATE ROLE " + role + " SUPERUSER", "Changes roles or privileges."},
      {"GRANT SELECT ON t TO PUBLIC", "Changes roles or privileges."},
      {"LOAD 'auto_explain'", "Installs code into the database server."},
      {"CREATE EXTENSION pg_trgm", "Installs code into the database server."},
  };
  for (const Outside& c : outside) {
    const Answer answer = asked("Pg", c.sql, "deny", c.concern, own.database);
    EXPECT_TRUE(answer.is_error) << c.sql;
    EXPECT_EQ(answer.text, denied) << c.sql;
  }
  EXPECT_FALSE(fs::exists(dir / "program"));
  EXPECT_FALSE(fs::exists(dir / "copied"));
  EXPECT_EQ(psql(own, large_objects), objects_before);
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_file_settings WHERE name = 'work_mem' AND setting = '77MB'"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM information_schema.role_table_grants WHERE table_name = 't' AND "
                      "grantee = 'PUBLIC'"),
            Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), Rows{"0"});

  // Down and up again: the earlier grant is gone.
  for (const char* level : {"readOnly", "readApproveWrites"}) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }
  EXPECT_EQ(asked("Pg", "UPDATE t SET a = 3 WHERE id = 3", "deny").text, denied);
  EXPECT_EQ(psql(own, "SELECT a FROM t WHERE id = 3"), Rows{"0"});

  // A grant on one database does not reach another of the connection.
  EXPECT_FALSE(asked("Pg", "UPDATE t SET a = 4 WHERE id = 4", "allowSession").is_error);
  EXPECT_EQ(asked("Pg/" + other.database, "DELETE FROM t WHERE id <= 10", "deny", {}, other.database).text, denied);
  EXPECT_EQ(psql(other, "SELECT count(*) FROM t"), Rows{"1000"});

  // The estimate of a WHERE in attribute notation calls nothing.
  for (const char* level : {"readOnly", "readApproveWrites"}) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }
  {
    const std::string call =
        mcp_->start("run_write", sql_args("Pg/" + own.database, "DELETE FROM t WHERE t.note_row > 100"));
    const Value request = owner_->waiting();
    EXPECT_EQ(owner_->estimate(request), "unavailable VESK only estimates a WHERE without function calls.");
    EXPECT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"0"});
    EXPECT_EQ(owner_->answer(request, "deny"), "ok");
    EXPECT_EQ(mcp_->answer(call).text, denied);
  }

  // Another agent moves the connection to the 5-row database while the
  // owner looks: the count is still of the 1,000 rows the request names.
  {
    const std::string call =
        mcp_->start("run_write", sql_args("Pg/" + other.database, "DELETE FROM t WHERE id > 0"));
    const Value request = owner_->waiting();
    EXPECT_EQ(text_of(member(request, "database")), other.database);
    other_mcp_ = std::make_unique<Mcp>(folder_.data(), folder_.environment(), "e2e-other");
    const Answer moved = other_mcp_->call("run_query", sql_args("Pg/" + own.database, "SELECT count(*) FROM t"));
    EXPECT_FALSE(moved.is_error) << moved.text;
    EXPECT_EQ(owner_->estimate(request), "counted 1000");
    EXPECT_EQ(owner_->answer(request, "deny"), "ok");
    EXPECT_EQ(mcp_->answer(call).text, denied);
  }
  EXPECT_EQ(psql(own, "SELECT count(*) FROM t"), Rows{"5"});
  EXPECT_EQ(psql(other, "SELECT count(*) FROM t"), Rows{"1000"});
}

TEST_F(McpGrants, MySqlOutsideEffectsAskAfterASessionGrant) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  const std::string table = "mcp_grants_" + tag;
  const std::string user = "vesk_mcp_" + tag;
  mysql(my, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id int, a int) ENGINE=InnoDB; "
            "INSERT INTO " + table + " VALUES (1, 0), (2, 0);");
  const Rows connections_before = mysql(my, "SELECT @@global.max_connections");
  const fs::path dir = folder_.home() / "outside";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);

  allow(add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database, "--name",
             "My"},
            my.password),
        "read_approve_writes");
  start_relay();
  // What one call leaves on the session is gone for the next.
  for (const char* sql : {"SELECT LAST_INSERT_ID(42) AS id", "SELECT @vesk_left := 7 AS v"}) {
    const Answer left = mcp_->call("run_query", sql_args("My", sql));
    EXPECT_FALSE(left.is_error) << sql << ": " << left.text;
  }
  const Answer next =
      mcp_->call("run_query", sql_args("My", "SELECT LAST_INSERT_ID() AS id, @vesk_left IS NULL AS gone"));
  EXPECT_FALSE(next.is_error) << next.text;
  EXPECT_NE(next.text.find(R"("rows":[["0","1"]])"), std::string::npos) << next.text;

  EXPECT_FALSE(asked("My", "UPDATE " + table + " SET a = 1 WHERE id = 1", "allowSession").is_error);
  const Answer granted = mcp_->call("run_write", sql_args("My", "UPDATE " + table + " SET a = 2 WHERE id = 2"));
  EXPECT_FALSE(granted.is_error) << granted.text;

  struct Outside {
    std::string sql;
    std::string concern;
  };
  const Outside outside[] = {
      {"SELECT * FROM " + table + " INTO OUTFILE '" + (dir / "out").string() + "'",
       "Reads or writes a file on the database server."},
      {"SELECT a FROM " + table + " LIMIT 1 INTO DUMPFILE '" + (dir / "dump").string() + "'",
       "Reads or writes a file on the database server."},
      {"LOAD DATA INFILE '/etc/hostname' INTO TABLE " + table, "Reads or writes a file on the database server."},
      {"INSTALL PLUGIN vesk_none SONAME 'vesk_none.so'", "Installs code into the database server."},
      {"SET GLOBAL max_connections = 77", "Changes a server setting."},
      {"CREATE USER '" + user + "'@'%'", "Changes roles or privileges."},
      {"GRANT SELECT ON " + my.database + ".* TO '" + user + "'@'%'", "Changes roles or privileges."},
  };
  for (const Outside& c : outside) {
    const Answer answer = asked("My", c.sql, "deny", c.concern);
    EXPECT_EQ(answer.text, denied) << c.sql;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "dump"));
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + table), Rows{"2"});
  EXPECT_EQ(mysql(my, "SELECT @@global.max_connections"), connections_before);
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM mysql.user WHERE user = '" + user + "'"), Rows{"0"});
  mysql(my, "DROP TABLE " + table);
}

// Rows stored before the masking rules knew these forms hold the secrets in
// clear; an agent's search reads them masked.
TEST_F(McpGrants, HistorySecretsAreMaskedWhenAgentsReadThem) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE t (a int)");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_only");
  const std::vector<std::string> stored = {
      "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='clear-master-pw'",
      "CREATE SERVER s FOREIGN DATA WRAPPER w OPTIONS (host 'h', \"password\" 'clear-quoted-pw')",
      "SELECT '{\"user\": \"u\", \"password\": \"clear-json-pw\"}'",
      "SELECT jsonb_build_object('password', 'clear-built-pw')",
      "SELECT set_config('my.password', 'clear-config-pw', false)",
      "CREATE ROLE r PASSWORD 'clear-spl'\n'it-pw'",
      "CREATE USER u IDENTIFIED BY 'clear-cat' 'more-pw'",
  };
  for (const std::string& sql : stored) {
    std::string literal;
    for (char c : sql) literal += c == '\'' ? std::string("''") : std::string(1, c);
    sqlite_rows(state(), "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, "
                         "\"rows\", ms, ran_at) VALUES ('" + id + "', 'Shop', 'dev', '" + literal + "', '" + literal +
                             "', 'read', 'ok', 0, 1, 1700000000000)");
  }
  start_relay();
  const Answer found = mcp_->call("search_history", R"({"connection":"Shop"})");
  EXPECT_FALSE(found.is_error) << found.text;
  for (const char* secret : {"clear-master-pw", "clear-quoted-pw", "clear-json-pw", "clear-built-pw", "clear-config-pw",
                             "clear-spl", "it-pw", "clear-cat", "more-pw"}) {
    EXPECT_EQ(found.text.find(secret), std::string::npos) << found.text;
  }
  EXPECT_NE(found.text.find("MASTER_PASSWORD='***'"), std::string::npos) << found.text;
  EXPECT_NE(found.text.find("\"password\" '***'"), std::string::npos) << found.text;

  // No level lets an agent call this one, so it is no write to send elsewhere.
  const Answer tokenizer = mcp_->call("run_query", sql_args("Shop", "SELECT fts3_tokenizer('simple')"));
  EXPECT_TRUE(tokenizer.is_error);
  EXPECT_EQ(tokenizer.text, "The function fts3_tokenizer() is not allowed.");
}

}  // namespace
