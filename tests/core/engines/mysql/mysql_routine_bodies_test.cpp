// Stored routine bodies read as the server reads them: what changes data,
// settings, files or locks is named whatever the routine declares, under
// the routine's own SQL_MODE; the body's own variables, parameters and
// user variables may be set; calls and names are collected to follow. Live:
// a read-only run reaches each owner routine through calls, views and
// procedures, refusing what changes something and running what reads.

#include "core/engines/mysql/mysql_routine_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engines/mysql/mysql_run_connection.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

TEST(RoutineBodies, ChangesAreNamedAndReadsAreNot) {
  struct Case {
    const char* body;
    const char* sql_mode;
    const char* change;  // empty: the body only reads
  };
  const Case cases[] = {
      {"BEGIN SET GLOBAL max_connections = 277; RETURN 1; END", "", "sets GLOBAL max_connections"},
      {"BEGIN SET @@global.max_connections = 277; RETURN 1; END", "", "sets @@global"},
      {"BEGIN SET sql_log_bin = 0; RETURN 1; END", "", "sets SQL_LOG_BIN"},
      {"BEGIN DECLARE n INT; SET n = 1, foreign_key_checks = 0; RETURN n; END", "", "sets FOREIGN_KEY_CHECKS"},
      {"BEGIN INSERT INTO log VALUES (1); RETURN 1; END", "", "changes data (INSERT)"},
      {"BEGIN UPDATE t SET a = 1; RETURN 1; END", "", "changes data (UPDATE)"},
      {"BEGIN DROP TEMPORARY TABLE IF EXISTS x; RETURN 1; END", "", "runs DROP"},
      {"BEGIN SELECT a INTO OUTFILE '/tmp/x' FROM t; RETURN 1; END", "", "writes a file on the server"},
      {"RETURN get_lock('x', 1)", "", "calls get_lock()"},
      {"BEGIN DECLARE n INT; SELECT a INTO n, @global FROM t; RETURN n; END", "", ""},
      {"BEGIN SELECT a INTO max_connections FROM t; RETURN 1; END", "", "sets MAX_CONNECTIONS"},
      // A string under one mode is a name under the other: the routine's
      // own mode decides.
      {"RETURN \"x\\\"; DELETE FROM t; -- \"", "", ""},
      {"RETURN \"x\\\"; DELETE FROM t; -- \"", "NO_BACKSLASH_ESCAPES", "changes data (DELETE)"},
      {"RETURN 'a' || \"b\"", "PIPES_AS_CONCAT,ANSI_QUOTES", ""},
      // What only reads.
      {"BEGIN DECLARE n, m INT DEFAULT 0; DECLARE c CURSOR FOR SELECT id FROM t; SET n = n + 1, @seen = n; "
       "SELECT count(*) INTO m FROM t WHERE note = 'INSERT'; RETURN CAST(n AS CHAR CHARACTER SET utf8mb4) + m; END",
       "", ""},
      {"RETURN INSERT('abc', 1, 1, 'x') = REPLACE('a', 'a', 'b')", "", ""},
      {"BEGIN SET total = total + 1; RETURN total; END", "", ""},  // `total` is a parameter
  };
  const std::vector<std::string> parameters{"total"};
  for (const Case& c : cases) {
    const RoutineBody body = read_routine_body(c.body, c.sql_mode, parameters);
    EXPECT_EQ(body.change.value_or(""), c.change) << c.body << " [" << c.sql_mode << "]";
  }

  const RoutineBody calls =
      read_routine_body("BEGIN CALL other.Step(1); RETURN helper(x) + (SELECT n FROM `My View`); END", "");
  EXPECT_FALSE(calls.change);
  EXPECT_TRUE(calls.calls.contains("step"));
  EXPECT_TRUE(calls.calls.contains("helper"));
  EXPECT_TRUE(calls.names.contains("my view"));
}

class MySqlRoutineJudgement : public test_mysql::MySqlDatabaseTest {};

TEST_F(MySqlRoutineJudgement, AReadRunsOnlyRoutinesWhoseBodiesOnlyRead) {
  // The declarations claim the opposite of what the bodies do.
  exec({"CREATE TABLE t (id int PRIMARY KEY, note text)",
        "INSERT INTO t VALUES (1, 'a'), (2, 'b')",
        "CREATE TABLE log (id int)",
        "CREATE FUNCTION fset() RETURNS INT DETERMINISTIC NO SQL "
        "BEGIN SET GLOBAL max_connections = @@GLOBAL.max_connections; RETURN 1; END",
        "CREATE FUNCTION fcount() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA "
        "BEGIN DECLARE n INT; SELECT count(*) INTO n FROM t; RETURN n; END",
        "CREATE FUNCTION fcaller() RETURNS INT RETURN fset() + 1",
        "CREATE PROCEDURE pwrite() INSERT INTO log VALUES (1)",
        "CREATE FUNCTION fproc() RETURNS INT BEGIN CALL pwrite(); RETURN 1; END",
        "CREATE VIEW vset AS SELECT fset() AS x",
        "CREATE VIEW vcount AS SELECT fcount() AS n",
        "CREATE VIEW vnested AS SELECT x FROM vset"});
  auto opened = run(open_mysql_run_connection(options(), false));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  MySqlRunConnection& conn = *opened->connection;
  // Apart: the transaction's start, then the judged read; together: the
  // start sent with the judgement's first reading.
  bool together = false;
  const auto read = [&](std::string sql) {
    return run([](MySqlRunConnection& c, ScriptStatement s, bool with) -> base::Async<Result<StatementOutcome>> {
      if (with) {
        auto outcome = co_await c.execute_read_only(s);
        co_await c.rollback();
        co_return outcome;
      }
      auto begun = co_await c.begin_read_only();
      if (!begun) co_return fail(std::move(begun.error()));
      auto outcome = co_await c.execute(s, true);
      co_await c.rollback();
      co_return outcome;
    }(conn, ScriptStatement{std::move(sql), 1, 1}, together));
  };
  const struct {
    const char* sql;
    const char* detail;  // a part of the refusal's detail; empty: the read runs
  } cases[] = {
      {"SELECT fset()", ".fset(), a stored function, which sets GLOBAL max_connections."},
      {"SELECT `FSET`()", "sets GLOBAL max_connections"},
      {"SELECT fcaller()", "sets GLOBAL max_connections"},
      {"SELECT fproc()", ".pwrite(), a stored procedure, which changes data (INSERT)."},
      {"SELECT * FROM vset", "sets GLOBAL max_connections"},
      {"SELECT * FROM vnested", "sets GLOBAL max_connections"},
      {"SELECT fcount(), note FROM t", ""},
      {"SELECT n FROM vcount", ""},
      {"SELECT count(*), max(note) FROM t WHERE id IN (1, 2)", ""},
  };
  // Under an Oracle sql_mode the server parses no compound statement: the
  // start then goes alone, ahead of the reading.
  for (const std::string_view way : {"apart", "together", "together, Oracle sql_mode"}) {
    together = way != "apart";
    if (way.ends_with("sql_mode")) {
      ASSERT_TRUE(run(conn.connection().execute("SET SESSION sql_mode = 'ORACLE'")));
    }
    for (const auto& c : cases) {
      const Result<StatementOutcome> outcome = read(c.sql);
      if (*c.detail == '\0') {
        EXPECT_TRUE(outcome) << way << ": " << c.sql << ": " << (outcome ? "" : debug_string(outcome.error()));
        continue;
      }
      ASSERT_FALSE(outcome) << way << ": " << c.sql;
      EXPECT_EQ(outcome.error().kind, ErrorKind::ReadOnly) << way << ": " << c.sql;
      EXPECT_NE(outcome.error().detail.value_or("").find(c.detail), std::string::npos)
          << way << ": " << c.sql << ": " << debug_string(outcome.error());
    }
    // The read ran inside a read-only transaction, which is still open.
    const bool inside = run([](MySqlRunConnection& c) -> base::Async<bool> {
      const ScriptStatement count{"SELECT count(*) FROM t", 1, 1};
      if (!co_await c.execute_read_only(count)) co_return false;
      const bool open = co_await c.probe_transaction() == TransactionState::InTransaction;
      const bool refused = !co_await c.execute_text("INSERT INTO log VALUES (1)");
      co_await c.rollback();
      co_return open && refused;
    }(conn));
    EXPECT_TRUE(inside) << way;
  }
  EXPECT_EQ(value("SELECT count(*) FROM log"), "0");
  run(conn.close());
}

}  // namespace
}  // namespace vesk::core
