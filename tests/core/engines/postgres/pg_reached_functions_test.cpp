// What a read may reach on PostgreSQL, judged from the real catalog: an
// owner function that writes through dblink, reached by each path the
// server has (a call, attribute notation, a view, an operator, a cast, an
// aggregate, a row-level security policy, a domain check, a BEGIN ATOMIC
// body), a function in an untrusted language, one whose body runs query
// text, each refused before anything ran; reads of the owner's harmless
// functions and of the server's own run.

#include "core/engines/postgres/pg_reached_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

TEST(ReachNames, NamesAsTheServerReadsThemAndEveryPieceOfAnOperatorRun) {
  ReachNames reach;
  collect_reach_names("SELECT t.Note_Row, \"Mixed\", U&\"d\\0061ta\" FROM s.t WHERE a <-> b AND c!=-1 -- x_comment",
                      false, reach);
  for (const char* name : {"select", "t", "note_row", "Mixed", "data", "from", "s", "where", "a", "b", "and", "c"}) {
    EXPECT_TRUE(reach.names.contains(name)) << name;
  }
  EXPECT_FALSE(reach.names.contains("x_comment"));
  for (const char* op : {"<->", "<-", "->", "<", "-", ">", "!=-", "!=", "=-", "!", "="}) {
    EXPECT_TRUE(reach.operators.contains(op)) << op;
  }
  EXPECT_FALSE(reach.runs_text);

  ReachNames body;
  collect_reach_names("BEGIN EXECUTE format('SELECT %s', x); END", false, body);
  EXPECT_TRUE(body.runs_text);
  ReachNames quoted;
  collect_reach_names("BEGIN PERFORM 'EXECUTE'; END", false, quoted);
  EXPECT_FALSE(quoted.runs_text);
}

class PgReachedFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_POSTGRES(settings);
    settings_ = settings;
    database_ = "vesk_reach_" + std::to_string(::getpid());
    admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    admin("CREATE DATABASE " + database_);
    auto options = test::pg_options(settings_);
    options.database = database_;
    auto opened = run(PgConnection::connect(options));
    ASSERT_TRUE(opened) << opened.error().display;
    conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false);
    for (const char* sql : {
             "CREATE EXTENSION dblink",
             "CREATE TABLE t (id int, note text)",
             "INSERT INTO t VALUES (1, 'a'), (2, 'b')",
             "CREATE FUNCTION owner_note(x text) RETURNS text LANGUAGE sql AS "
             "$$ SELECT dblink_exec('dbname=nowhere', 'SELECT 1') $$",
             "CREATE FUNCTION note_row(r t) RETURNS int LANGUAGE plpgsql AS "
             "$$ BEGIN PERFORM owner_note(r.note); RETURN 1; END $$",
             "CREATE FUNCTION harmless(x int) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT x + 1 $$",
             "CREATE FUNCTION atomic_note(x int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT length(owner_note('z')); "
             "END",
             "CREATE VIEW noted AS SELECT atomic_note(id) AS n FROM t",
             "CREATE VIEW plain AS SELECT harmless(id) AS n FROM t",
             "CREATE FUNCTION note_eq(a t, b int) RETURNS bool LANGUAGE sql AS $$ SELECT owner_note('o') IS NULL $$",
             "CREATE OPERATOR === (LEFTARG = t, RIGHTARG = int, FUNCTION = note_eq)",
             "CREATE TYPE mood AS (m text)",
             "CREATE FUNCTION mood_of(x int) RETURNS mood LANGUAGE sql AS $$ SELECT ROW(owner_note('c'))::mood $$",
             "CREATE CAST (int AS mood) WITH FUNCTION mood_of(int)",
             "CREATE FUNCTION note_step(s int, v int) RETURNS int LANGUAGE sql AS $$ SELECT length(owner_note('s')) $$",
             "CREATE AGGREGATE note_sum(int) (SFUNC = note_step, STYPE = int)",
             "CREATE TABLE guarded (id int)",
             "ALTER TABLE guarded ENABLE ROW LEVEL SECURITY",
             "ALTER TABLE guarded FORCE ROW LEVEL SECURITY",
             "CREATE POLICY p ON guarded USING (owner_note('p') IS NOT NULL)",
             "CREATE FUNCTION is_positive(x int) RETURNS bool LANGUAGE sql AS $$ SELECT owner_note('d') IS NULL $$",
             "CREATE DOMAIN positive AS int CHECK (is_positive(VALUE))",
             "CREATE FUNCTION by_text(q text) RETURNS int LANGUAGE plpgsql AS $$ BEGIN EXECUTE q; RETURN 1; END $$",
             "CREATE FUNCTION text_length(text) RETURNS int LANGUAGE internal IMMUTABLE STRICT AS 'textlen'",
         }) {
      exec(sql);
    }
  }

  void TearDown() override {
    conn_.reset();
    if (!database_.empty() && settings_.port != 0) admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  void admin(const std::string& sql) {
    auto opened = run(PgConnection::connect(test::pg_options(settings_)));
    ASSERT_TRUE(opened) << opened.error().display;
    auto done = run(opened->execute(sql));
    ASSERT_TRUE(done) << sql << ": " << done.error().display;
  }

  void exec(const std::string& sql) {
    auto done = run(conn_->execute_text(sql));
    ASSERT_TRUE(done) << sql << ": " << debug_string(done.error());
  }

  // The read as a read-only run makes it: the read-only transaction first.
  Result<StatementOutcome> read(const std::string& sql) {
    return run([](PgRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      auto begun = co_await c.begin_read_only();
      if (!begun) co_return fail(std::move(begun.error()));
      auto outcome = co_await c.execute(s, true);
      co_await c.rollback();
      co_return outcome;
    }(*conn_, ScriptStatement{sql, 1, 1}));
  }

  test::ServerSettings settings_;
  std::string database_;
  std::unique_ptr<PgRunConnection> conn_;
};

TEST_F(PgReachedFunctions, EveryPathToAnOwnerFunctionThatWritesOutsideIsRefused) {
  struct Case {
    const char* sql;
    const char* detail;  // a part of the refusal's detail; empty: the read runs
  };
  const Case cases[] = {
      {"SELECT owner_note('x')", "public.dblink_exec()"},
      {"SELECT \"owner_note\"('x')", "public.dblink_exec()"},
      {"SELECT public.OWNER_NOTE('x')", "public.dblink_exec()"},
      {"SELECT U&\"owner_n\\006Fte\"('x')", "public.dblink_exec()"},
      {"SELECT count(*) FROM t WHERE t.note_row > 0", "public.dblink_exec()"},
      {"SELECT note_row(t) FROM t", "public.dblink_exec()"},
      {"SELECT * FROM noted", "public.dblink_exec()"},
      {"SELECT atomic_note(1)", "public.dblink_exec()"},
      {"SELECT count(*) FROM t WHERE t === 1", "public.dblink_exec()"},
      {"SELECT 1::mood", "public.dblink_exec()"},
      {"SELECT CAST(2 AS mood)", "public.dblink_exec()"},
      {"SELECT note_sum(id) FROM t", "public.dblink_exec()"},
      {"SELECT * FROM guarded", "public.dblink_exec()"},
      {"SELECT 3::positive", "public.dblink_exec()"},
      {"SELECT by_text('SELECT 1')", "public.by_text(), which cannot be judged: it runs a query given as text"},
      {"SELECT text_length('abc')", "public.text_length(), written in internal"},
      // What stays with the owner's harmless functions and the server's own runs.
      {"SELECT harmless(id), note FROM t WHERE id > 0 ORDER BY note", ""},
      {"SELECT * FROM plain", ""},
      {"SELECT count(*), max(note) FROM t GROUP BY id HAVING id IN (1, 2)", ""},
      {"SELECT dblink_get_connections()", ""},
      {"SELECT relname FROM pg_class WHERE relname LIKE 'pg_%' LIMIT 1", ""},
  };
  for (const Case& c : cases) {
    const Result<StatementOutcome> outcome = read(c.sql);
    if (*c.detail == '\0') {
      EXPECT_TRUE(outcome) << c.sql << ": " << (outcome ? "" : debug_string(outcome.error()));
      continue;
    }
    ASSERT_FALSE(outcome) << c.sql;
    EXPECT_EQ(outcome.error().kind, ErrorKind::ReadOnly) << c.sql << ": " << debug_string(outcome.error());
    EXPECT_NE(outcome.error().detail.value_or("").find(c.detail), std::string::npos)
        << c.sql << ": " << debug_string(outcome.error());
  }
}

}  // namespace
}  // namespace vesk::core
