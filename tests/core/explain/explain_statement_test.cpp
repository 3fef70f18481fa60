/*
 * Checks explain_on_target against a fake connection, with no database involved. A test sets the
 * fake's engine, version, session state and queued answers, then calls explain, which drives the
 * coroutine to its end on a private io_context. The fake records the scripts it is asked to run,
 * and the test compares them with the expected wrapping, undoing or refusal. Answers are taken in
 * order, one per run, so a test that expects a lookup before the EXPLAIN has to queue the lookup's
 * answer first.
 */
#include "core/explain/explain_statement.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <map>

namespace vesk::core {
namespace {

using Texts = std::vector<std::string>;

// Records what explain asks of a connection; answers each run from a queue.
class FakeTarget final : public ExplainTarget {
 public:
  EngineKind engine = EngineKind::Postgres;
  bool engine_read_only = false;
  // The text decides the syntax on MySQL: this one leads to EXPLAIN ANALYZE FORMAT=TREE, while
  // "MariaDB 10.11.6" leads to ANALYZE FORMAT=JSON.
  std::string version = "MySQL 8.0.36";
  std::optional<bool> in_transaction;  // none: no session
  std::deque<ExplainRun> answers;      // one per run; a plan row when empty
  std::map<std::string, bool> innodb;  // "schema.name"

  std::vector<Texts> runs;
  std::vector<Texts> cleanups;
  std::vector<std::optional<bool>> permissions;
  Texts innodb_asked;

  EngineKind kind() const override { return engine; }
  bool read_only() const override { return engine_read_only; }
  base::Async<Result<std::string>> server_version() override { co_return version; }
  base::Async<std::optional<bool>> session_in_transaction() override { co_return in_transaction; }

  base::Async<Result<ExplainRun>> run(std::vector<ScriptStatement> statements,
                                      std::optional<bool> write_permission) override {
    runs.push_back(texts(statements));
    // Pushed together with runs, so permissions[i] belongs to runs[i].
    permissions.push_back(write_permission);
    co_return next_answer();
  }

  base::Async<Result<ExplainRun>> run_cleanup(std::vector<ScriptStatement> statements) override {
    // Kept apart from runs and takes nothing from answers, so a cleanup cannot use up the answer
    // meant for the next run.
    cleanups.push_back(texts(statements));
    co_return ExplainRun{};
  }

  base::Async<Result<bool>> uses_innodb(TableRef table) override {
    const std::string key = table.schema + "." + table.name;
    innodb_asked.push_back(key);
    // contains comes first because operator[] would insert a missing name. A table that is not in
    // the map counts as not InnoDB.
    co_return innodb.contains(key) && innodb[key];
  }

  static ExplainRun rows(std::vector<Row> rows) {
    ExplainRun run;
    run.last_rows = ResultSet{{ResultColumn{"c", "text", std::nullopt, false}}, std::move(rows), false};
    return run;
  }

 private:
  static Texts texts(const std::vector<ScriptStatement>& statements) {
    Texts out;
    for (const auto& statement : statements) out.push_back(statement.text);
    return out;
  }

  ExplainRun next_answer() {
    // The fallback is a minimal Postgres JSON plan, so a test that does not care about the plan
    // needs no queued answer.
    if (answers.empty()) return rows({{R"([{"Plan": {"Node Type": "Seq Scan"}}])"}});
    ExplainRun answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

Result<ExplainPlan> explain(FakeTarget& target, std::string sql, bool analyze,
                            std::optional<bool> permission = std::nullopt) {
  boost::asio::io_context io;
  std::optional<Result<ExplainPlan>> out;
  boost::asio::co_spawn(io, explain_on_target(target, std::move(sql), analyze, permission),
                        [&](std::exception_ptr error, Result<ExplainPlan> plan) {
                          // An exception from the coroutine leaves through io.run, so the empty
                          // out is not dereferenced further down.
                          if (error) std::rethrow_exception(error);
                          out = std::move(plan);
                        });
  io.run();
  return std::move(*out);
}

TEST(ExplainOnTarget, RunsThePlainExplainAndReadsItsPlan) {
  FakeTarget target;
  // Both semicolons are dropped before the EXPLAIN prefix is added.
  auto plan = explain(target, "SELECT 1;;", false);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(target.runs, std::vector<Texts>{{"EXPLAIN (FORMAT JSON) SELECT 1"}});
  EXPECT_EQ(plan->statement, "EXPLAIN (FORMAT JSON) SELECT 1");
  EXPECT_FALSE(plan->analyzed);
  EXPECT_EQ(plan->native, R"([{"Plan": {"Node Type": "Seq Scan"}}])");
  ASSERT_EQ(plan->nodes.size(), 1u);
  EXPECT_EQ(plan->nodes[0].title, "Seq Scan");
}

TEST(ExplainOnTarget, WrapsAnAnalyzedChangeSoItIsRolledBack) {
  FakeTarget target;
  ASSERT_TRUE(explain(target, "DELETE FROM t", true, true));
  const std::string statement = "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) DELETE FROM t";
  EXPECT_EQ(target.runs, (std::vector<Texts>{{"BEGIN", statement, "ROLLBACK"}}));
  EXPECT_EQ(target.permissions, std::vector<std::optional<bool>>{true});

  // Inside an open transaction a plain ROLLBACK would also discard the user's earlier work, so the
  // run is fenced by a savepoint, and RELEASE removes that savepoint afterwards.
  FakeTarget session;
  session.in_transaction = true;
  auto plan = explain(session, "DELETE FROM t", true, true);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->analyzed);
  EXPECT_EQ(session.runs, (std::vector<Texts>{{"SAVEPOINT vesk_analyze", statement,
                                              "ROLLBACK TO SAVEPOINT vesk_analyze", "RELEASE SAVEPOINT vesk_analyze"}}));
  EXPECT_TRUE(session.cleanups.empty());
}

TEST(ExplainOnTarget, LeavesAnalyzeUnwrappedWhereNothingCanBeWritten) {
  // Two ways to rule out writes: the connection is read only, or the permission is false. In both,
  // a transaction wrapper would have nothing to undo and the EXPLAIN goes out alone.
  FakeTarget read_only;
  read_only.engine_read_only = true;
  ASSERT_TRUE(explain(read_only, "SELECT * FROM t", true));
  EXPECT_EQ(read_only.runs, std::vector<Texts>{{"EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT * FROM t"}});

  FakeTarget refused;
  ASSERT_TRUE(explain(refused, "SELECT * FROM t", true, false));
  EXPECT_EQ(refused.runs.front().size(), 1u);
}

TEST(ExplainOnTarget, RefusesBeforeRunningAnything) {
  struct Case {
    EngineKind engine;
    bool read_only;
    const char* sql;
    std::optional<bool> permission;
    const char* message;
  };
  // Each case asks for analyze. For a data change a missing permission counts like a denied one,
  // and a read-only connection refuses even when the permission is true.
  const Case cases[] = {
      {EngineKind::Postgres, false, "SELECT 1; SELECT 2", true, "Explain one complete statement at a time"},
      {EngineKind::Postgres, false, "DROP TABLE t", true, "Explain supports a query or data-changing statement"},
      {EngineKind::Sqlite, false, "SELECT 1", true,
       "SQLite has no EXPLAIN ANALYZE. Run the query to measure its elapsed execution time."},
      {EngineKind::Postgres, false, "DELETE FROM t", std::nullopt,
       "Analyzing a data change runs it, so it needs write permission"},
      {EngineKind::MySql, false, "UPDATE t SET a = 1", false,
       "Analyzing a data change runs it, so it needs write permission"},
      {EngineKind::Postgres, true, "DELETE FROM t", true, "This connection is read only"},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    target.engine = c.engine;
    target.engine_read_only = c.read_only;
    auto plan = explain(target, c.sql, true, c.permission);
    ASSERT_FALSE(plan) << c.sql;
    EXPECT_EQ(plan.error().message, c.message) << c.sql;
    EXPECT_TRUE(target.runs.empty()) << c.sql;
  }
}

TEST(ExplainOnTarget, AnalyzesAMySqlChangeOnlyWhenEveryTableIsInnoDb) {
  FakeTarget target;
  target.engine = EngineKind::MySql;
  // One answer is queued, for SELECT DATABASE(). It turns the bare name orders into shop.orders,
  // while audit.log already names its schema.
  target.answers = {FakeTarget::rows({{"shop"}})};
  target.innodb = {{"shop.orders", true}, {"audit.log", false}};
  auto refused = explain(target, "DELETE o FROM orders o JOIN audit.log l ON l.id = o.id", true, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Only InnoDB tables roll back, and audit.log is not one, so this data change cannot be analyzed.");
  // The lookup is the only script sent: one table that cannot roll back stops the whole change,
  // even though shop.orders passed.
  EXPECT_EQ(target.runs, std::vector<Texts>{{"SELECT DATABASE()"}});
  EXPECT_EQ(target.innodb_asked, (Texts{"shop.orders", "audit.log"}));

  FakeTarget innodb;
  innodb.engine = EngineKind::MySql;
  // The queue is empty after the lookup, so the EXPLAIN gets the fallback plan.
  innodb.answers = {FakeTarget::rows({{"shop"}})};
  innodb.innodb = {{"shop.orders", true}};
  ASSERT_TRUE(explain(innodb, "DELETE FROM orders", true, true));
  EXPECT_EQ(innodb.runs.back(), (Texts{"BEGIN", "EXPLAIN ANALYZE FORMAT=TREE DELETE FROM orders", "ROLLBACK"}));

  FakeTarget mariadb;
  mariadb.engine = EngineKind::MySql;
  mariadb.version = "MariaDB 10.11.6";
  // A null database name means none is selected. The bare name orders then has no schema to ask
  // about, so the change is refused without a uses_innodb call.
  mariadb.answers = {FakeTarget::rows({{std::nullopt}})};
  auto no_database = explain(mariadb, "DELETE FROM orders", true, true);
  ASSERT_FALSE(no_database);
  EXPECT_EQ(no_database.error().message,
            "Only InnoDB tables roll back, and orders is not one, so this data change cannot be analyzed.");
  EXPECT_TRUE(mariadb.innodb_asked.empty());
  // With write permission a query is wrapped just like a data change.
  ASSERT_TRUE(explain(mariadb, "SELECT 1", true, true));
  EXPECT_EQ(mariadb.runs.back(), (Texts{"BEGIN", "ANALYZE FORMAT=JSON SELECT 1", "ROLLBACK"}));
}

TEST(ExplainOnTarget, UndoesASessionRunThatStoppedEarly) {
  FakeTarget target;
  target.in_transaction = false;
  ExplainRun stopped;
  stopped.last_error = VeskError(ErrorKind::Cancelled, "Stopped");
  // Index 1 is the first statement that did not run: BEGIN at index 0 took effect, but the EXPLAIN
  // and the ROLLBACK did not follow. The transaction is still open and has to be closed by a
  // cleanup.
  stopped.first_not_run = 1;
  target.answers = {stopped};
  auto plan = explain(target, "DELETE FROM t", true, true);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(target.cleanups, std::vector<Texts>{{"ROLLBACK"}});

  // Stopped before its SAVEPOINT: a ROLLBACK TO would fail and abort the
  // tab's transaction, so nothing is undone.
  FakeTarget in_transaction;
  in_transaction.in_transaction = true;
  ExplainRun before_start;
  before_start.first_not_run = 0;
  // Two calls share this queue: the first stops at index 0, before the savepoint exists, and the
  // second at index 1, after it was set.
  in_transaction.answers = {before_start, stopped};
  ASSERT_FALSE(explain(in_transaction, "DELETE FROM t", true, true));
  EXPECT_TRUE(in_transaction.cleanups.empty());
  ASSERT_FALSE(explain(in_transaction, "DELETE FROM t", true, true));
  EXPECT_EQ(in_transaction.cleanups,
            std::vector<Texts>{(Texts{"ROLLBACK TO SAVEPOINT vesk_analyze", "RELEASE SAVEPOINT vesk_analyze"})});

  // Without a session the engine's run loop rolls back what a script left open.
  FakeTarget no_session;
  no_session.answers = {stopped};
  ASSERT_FALSE(explain(no_session, "DELETE FROM t", true, true));
  EXPECT_TRUE(no_session.cleanups.empty());
}

TEST(ExplainOnTarget, ReportsTheRunsErrorOrMissingPlan) {
  FakeTarget failed;
  // The answer carries both rows and an error, and the error has to win.
  ExplainRun error = FakeTarget::rows({{"[]"}});
  error.last_error = VeskError::other("syntax error at or near \"FROM\"");
  failed.answers = {error};
  auto plan = explain(failed, "SELECT FROM", false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "syntax error at or near \"FROM\"");

  FakeTarget empty;
  // Neither rows nor an error: a run that ends without a plan is still reported as a failure.
  empty.answers = {ExplainRun{}};
  auto none = explain(empty, "SELECT 1", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "The engine returned no plan rows or execution was canceled");
}

}  // namespace
}  // namespace vesk::core
