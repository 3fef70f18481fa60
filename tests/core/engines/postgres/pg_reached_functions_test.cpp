// What a read may reach on PostgreSQL, judged from the real catalog: an
// owner function that writes through dblink, reached by each path the
// server has (a call, attribute notation, a view, an operator, a cast, an
// aggregate, a row-level security policy, a domain check, a BEGIN ATOMIC
// body), a function in an untrusted language, one whose body runs query
// text, each refused before anything ran; reads of the owner's harmless
// functions and of the server's own run. A judged write stops unrun at
// what writing reaches: an owner's function that changes data or sets a
// sequence, called, or behind a default, a check, a generated column, an
// index expression, a trigger, a cascade, or a rule of the table.

#include "core/engines/postgres/pg_reached_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/engine/judged_writes.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Collecting names is pure text work, so this needs no server. An unquoted name folds to lower
// case (Note_Row gives note_row), a quoted one keeps its case (Mixed), and a U& name has its
// escapes decoded first, so d\0061ta becomes data.
TEST(ReachNames, NamesAsTheServerReadsThemAndEveryPieceOfAnOperatorRun) {
  ReachNames reach;
  collect_reach_names("SELECT t.Note_Row, \"Mixed\", U&\"d\\0061ta\" FROM s.t WHERE a <-> b AND c!=-1 -- x_comment",
                      false, reach);
  for (const char* name : {"select", "t", "note_row", "Mixed", "data", "from", "s", "where", "a", "b", "and", "c"}) {
    EXPECT_TRUE(reach.names.contains(name)) << name;
  }
  // Text after the two dashes is a comment to the server, so it must not add names to the reach.
  EXPECT_FALSE(reach.names.contains("x_comment"));
  // A run of operator characters is recorded in every contiguous piece, so the set holds the
  // operator however the run is divided. From c!=-1 come !=-, !=, =-, !, = and -.
  for (const char* op : {"<->", "<-", "->", "<", "-", ">", "!=-", "!=", "=-", "!", "="}) {
    EXPECT_TRUE(reach.operators.contains(op)) << op;
  }
  EXPECT_FALSE(reach.runs_text);

  // EXECUTE as a statement marks a body that runs text built at run time, which the names in the
  // body cannot reveal. The same word inside a string literal, as in the second body, must leave
  // runs_text unset.
  ReachNames body;
  collect_reach_names("BEGIN EXECUTE format('SELECT %s', x); END", false, body);
  EXPECT_TRUE(body.runs_text);
  ReachNames quoted;
  collect_reach_names("BEGIN PERFORM 'EXECUTE'; END", false, quoted);
  EXPECT_FALSE(quoted.runs_text);
}

// The judgement depends on where a keyword stands, not on its mere presence. UPDATE after FOR or
// FOR NO KEY is a row lock and counts as reading, while FOR r IN UPDATE loops over a real update.
// Column names such as lock and set, string literals and comments do not count, but SET, LOCK,
// COPY TO and creating a temporary table do.
TEST(ReachNames, BodiesThatChangeDataAreToldFromOnesThatRead) {
  struct Case {
    const char* body;
    bool changes;
  };
  const Case cases[] = {
      {"SELECT x + 1", false},
      {"BEGIN UPDATE counter SET n = n + 1; RETURN 1; END", true},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT count(*) FROM d", true},
      {"BEGIN ATOMIC INSERT INTO t VALUES (1); END", true},
      {"BEGIN IF x THEN CREATE TEMP TABLE y (a int); END IF; RETURN 1; END", true},
      {"BEGIN SET search_path = x; RETURN 1; END", true},
      {"BEGIN <<outer>> LOCK TABLE t; RETURN 1; END", true},
      {"BEGIN FOR r IN UPDATE t SET a = 1 RETURNING * LOOP END LOOP; END", true},
      {"BEGIN COPY t TO '/tmp/x'; END", true},
      {"SELECT * FROM t FOR UPDATE", false},
      {"BEGIN PERFORM 1 FROM t FOR NO KEY UPDATE; RETURN 1; END", false},
      {"SELECT comment, lock, set FROM notes", false},
      {"BEGIN IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END", false},
      {"SELECT 'INSERT INTO t VALUES (1)' -- DELETE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(body_changes_data(c.body), c.changes) << c.body;
}

// Gives each test a database of its own, in which one SQL function, owner_note, calls dblink_exec,
// and further objects lead to it by different routes. All statements under test go through the
// single session in conn_, so session settings and transactions carry over from one call to the
// next.
class PgReachedFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_POSTGRES(settings);
    settings_ = settings;
    // The process id keeps test processes running side by side out of each other's database. Until
    // this assignment database_ is empty, which tells TearDown that there is nothing to drop.
    database_ = "vesk_reach_" + std::to_string(::getpid());
    // A database of the same name may remain from a run that never reached TearDown. FORCE ends
    // sessions still connected to it, which would otherwise make the drop fail.
    admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    admin("CREATE DATABASE " + database_);
    auto options = test::pg_options(settings_);
    options.database = database_;
    auto opened = run(PgConnection::connect(options));
    ASSERT_TRUE(opened) << opened.error().display;
    conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false);
    // The order matters, because each object is created after the ones it refers to. Creating
    // owner_note only checks its body and does not connect anywhere. FORCE ROW LEVEL SECURITY is
    // there because a table's owner, which this session is, is otherwise exempt from its policies.
    // The harmless function and the view plain are the counterparts that must stay allowed.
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

  // The test's own session is closed before its database is dropped. The guard skips the drop when
  // SetUp ended before it had settings and a database name.
  void TearDown() override {
    conn_.reset();
    if (!database_.empty() && settings_.port != 0) admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  // Runs one statement on a short-lived connection made with the unmodified settings, not to the
  // test database, since PostgreSQL refuses to drop the database a session is connected to.
  void admin(const std::string& sql) {
    auto opened = run(PgConnection::connect(test::pg_options(settings_)));
    ASSERT_TRUE(opened) << opened.error().display;
    auto done = run(opened->execute(sql));
    ASSERT_TRUE(done) << sql << ": " << done.error().display;
  }

  // Prepares objects and settings on the session the test goes on using, so a SET made here still
  // holds for later statements. A failed assertion leaves only this helper, and the calling test
  // continues.
  void exec(const std::string& sql) {
    auto done = run(conn_->execute_text(sql));
    ASSERT_TRUE(done) << sql << ": " << debug_string(done.error());
  }

  // Runs one statement without opening a transaction around it. The connection and the statement
  // are passed as parameters instead of captures because a coroutine keeps its parameters in its
  // own frame, while captures would live in the temporary lambda.
  Result<StatementOutcome> write(const std::string& sql) {
    return run([](PgRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute(s, false);
    }(*conn_, ScriptStatement{sql, 1, 1}));
  }

  // Queries the underlying connection directly, not through execute(). A failure comes back as
  // text starting with "error: ", so a comparison in a test fails and shows the reason.
  std::string value(const std::string& sql) {
    auto found = run(pg_fetch_value(conn_->connection(), sql));
    return found ? *found : "error: " + found.error().display;
  }

  // The read as a read-only run makes it: the read-only transaction first.
  Result<StatementOutcome> read(const std::string& sql) {
    return run([](PgRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      auto begun = co_await c.begin_read_only();
      if (!begun) co_return fail(std::move(begun.error()));
      auto outcome = co_await c.execute(s, true);
      // The rollback runs whether the statement succeeded or was refused, so the next read on this
      // session can begin a transaction of its own.
      co_await c.rollback();
      co_return outcome;
    }(*conn_, ScriptStatement{sql, 1, 1}));
  }

  test::ServerSettings settings_;
  std::string database_;
  std::unique_ptr<PgRunConnection> conn_;
};

// A read-only transaction does not hold back dblink, which works over a connection of its own, so
// these reads have to be refused by what they reach.
TEST_F(PgReachedFunctions, EveryPathToAnOwnerFunctionThatWritesOutsideIsRefused) {
  struct Case {
    const char* sql;
    const char* detail;  // a part of the refusal's detail; empty: the read runs
  };
  // The detail names the function at the end of the chain, not the one in the query. SELECT * FROM
  // noted goes from the view to atomic_note, then owner_note, then dblink_exec. In t.note_row the
  // server finds no such column and calls note_row(t). dblink_get_connections runs although it
  // belongs to the same extension, so the function decides and not where it was installed.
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
    // Had the statement run, dblink would have failed with an error of its own, so matching the
    // detail shows that the refusal came from the judgement. A missing detail becomes an empty
    // string and fails the match.
    EXPECT_NE(outcome.error().detail.value_or("").find(c.detail), std::string::npos)
        << c.sql << ": " << debug_string(outcome.error());
  }
}

TEST_F(PgReachedFunctions, AJudgedWriteStopsUnrunAtWhatItsTextDoesNotName) {
  // reset_sq and drop_lo are declared IMMUTABLE and STABLE although their bodies have effects. The
  // index expression and the generated column need that, as PostgreSQL accepts only immutable
  // functions there, and it shows that the declared volatility does not settle the judgement.
  for (const char* sql : {
           "CREATE SEQUENCE sq START 50",
           "SELECT nextval('sq')",
           "SELECT lo_create(4242)",
           "CREATE TABLE counter (n int)",
           "INSERT INTO counter VALUES (0)",
           "CREATE FUNCTION bump() RETURNS int LANGUAGE plpgsql AS "
           "$$ BEGIN UPDATE counter SET n = n + 1; RETURN 1; END $$",
           "CREATE FUNCTION reset_sq() RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT setval('sq', 1) $$",
           "CREATE FUNCTION drop_lo(o oid) RETURNS int LANGUAGE sql STABLE AS $$ SELECT lo_unlink(o) $$",
           "CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS "
           "$$ BEGIN INSERT INTO counter VALUES (9); RETURN NEW; END $$",
           "CREATE TABLE w (id int, a int DEFAULT 0)",
           "CREATE TABLE with_default (id int, a int DEFAULT bump())",
           "CREATE TABLE with_check (id int CHECK (reset_sq() > 0))",
           "CREATE TABLE with_generated (id int, g bigint GENERATED ALWAYS AS (reset_sq() + id) STORED)",
           "CREATE TABLE with_index (id int)",
           "CREATE INDEX ON with_index ((reset_sq() + id))",
           "CREATE TABLE with_trigger (id int)",
           "CREATE TRIGGER tr BEFORE INSERT ON with_trigger FOR EACH ROW EXECUTE FUNCTION audit()",
           "CREATE TABLE with_disabled (id int)",
           "CREATE TRIGGER td BEFORE INSERT ON with_disabled FOR EACH ROW EXECUTE FUNCTION audit()",
           "ALTER TABLE with_disabled DISABLE TRIGGER td",
           "CREATE TABLE with_rule (id int)",
           "CREATE RULE r AS ON INSERT TO with_rule DO ALSO DELETE FROM counter",
           "CREATE TABLE parent (id int PRIMARY KEY)",
           "INSERT INTO parent VALUES (1)",
           "CREATE TABLE child (pid int REFERENCES parent ON DELETE CASCADE)",
           "INSERT INTO child VALUES (1)",
           "CREATE TRIGGER ct BEFORE DELETE ON child FOR EACH ROW EXECUTE FUNCTION audit()",
           "CREATE TABLE stamped (id int, at timestamptz DEFAULT clock_timestamp(), u uuid DEFAULT "
           "gen_random_uuid(), r float8 DEFAULT random())",
       }) {
    exec(sql);
  }
  // Planning the index and the generated column ran the function once.
  exec("SELECT setval('sq', 50)");
  // The judgement sets the compiler off for its reading; the session's own
  // setting comes back after each write.
  exec("SET jit = on");
  // Switched on only after the objects exist and the sequence is back at 50, so the preparation is
  // not judged. It stays on for all the cases below.
  conn_->judge_writes();
  struct Case {
    const char* sql;
    const char* label;  // empty: the write runs
  };
  // The label names where the effect lies: the owner's function when its own body changes data
  // (bump), the built-in when the body merely calls one (reset_sq gives setval), and the table
  // when a rule is the cause. Deleting from parent cascades to child, whose trigger runs audit. A
  // disabled trigger does not count, and the volatile built-ins behind the defaults of stamped are
  // allowed.
  const Case cases[] = {
      {"INSERT INTO w VALUES (1, bump())", "public.bump()"},
      {"INSERT INTO w VALUES (1, reset_sq())", "pg_catalog.setval()"},
      {"UPDATE w SET a = drop_lo(4242) WHERE id = 1", "pg_catalog.lo_unlink()"},
      {"INSERT INTO with_default (id) VALUES (1)", "public.bump()"},
      {"INSERT INTO with_check VALUES (1)", "pg_catalog.setval()"},
      {"INSERT INTO with_generated (id) VALUES (1)", "pg_catalog.setval()"},
      {"INSERT INTO with_index VALUES (1)", "pg_catalog.setval()"},
      {"INSERT INTO with_trigger VALUES (1)", "public.audit()"},
      {"INSERT INTO with_rule VALUES (1)", "public.with_rule"},
      {"DELETE FROM parent WHERE id = 1", "public.audit()"},
      {"CREATE TABLE copied (LIKE with_default INCLUDING DEFAULTS)", "public.bump()"},
      // What the app can name keeps running, volatile or not.
      {"INSERT INTO w VALUES (2, harmless(1))", ""},
      {"INSERT INTO w SELECT id + 10, harmless(id) FROM t", ""},
      {"INSERT INTO with_disabled VALUES (1)", ""},
      {"INSERT INTO stamped (id) VALUES (1)", ""},
      {"CREATE INDEX ON w ((harmless(a)))", ""},
      {"SELECT random() < 2, clock_timestamp(), gen_random_uuid(), pg_total_relation_size('w')", ""},
  };
  for (const Case& c : cases) {
    const Result<StatementOutcome> outcome = write(c.sql);
    if (*c.label == '\0') {
      EXPECT_TRUE(outcome) << c.sql << ": " << (outcome ? "" : debug_string(outcome.error()));
      continue;
    }
    ASSERT_FALSE(outcome) << c.sql;
    // An error of another kind has no label, becomes an empty string here and so differs from the
    // expected one.
    EXPECT_EQ(unnamed_effect_label(outcome.error()).value_or(""), c.label)
        << c.sql << ": " << debug_string(outcome.error());
  }
  // Shows that no stopped write left a trace. The counter still holds 0, the sequence is at 50,
  // the large object exists, w has no row 1 and parent keeps its row. The three rows in w are the
  // allowed ones, with ids 2, 11 and 12. The sequence is a strict witness, since setval is not
  // undone by a rollback.
  EXPECT_EQ(value("SELECT (SELECT string_agg(n::text, ',') FROM counter) || ' ' || (SELECT last_value FROM sq) || ' ' "
                  "|| (SELECT count(*) FROM pg_largeobject_metadata WHERE oid = 4242) || ' ' || (SELECT count(*) FROM "
                  "w WHERE id = 1) || ' ' || (SELECT count(*) FROM parent) || ' ' || (SELECT count(*) FROM w)"),
            "0 50 1 0 1 3");
  EXPECT_EQ(value("SELECT current_setting('jit')"), "on");
}

}  // namespace
}  // namespace vesk::core
