// Explaining statements on the PostgreSQL test server: plans read from the
// real output, and ANALYZE of a data change leaving the data as it was,
// with and without a tab's session.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engines/postgres/pg_test_schema.h"
#include "core/explain/explain_statement.h"
#include "core/run/fake_engine.h"
#include "core/run/sql_session.h"

namespace vesk::core {
namespace {

class ExplainOnPostgres : public PgSchemaTest {
 protected:
  void SetUp() override {
    PgSchemaTest::SetUp();
    // Skips and fatal failures in the base SetUp do not stop this function, so it has to look for
    // them before it uses the connection.
    if (IsSkipped() || HasFatalFailure()) return;
    sql("CREATE TABLE parent (id int PRIMARY KEY, name text)");
    sql("CREATE TABLE child (id int PRIMARY KEY, parent_id int)");
    sql("INSERT INTO parent SELECT g, 'p' || g FROM generate_series(1, 50) g");
    sql("INSERT INTO child SELECT g, g % 50 + 1 FROM generate_series(1, 200) g");
  }

  std::string qualified(const char* table) const { return fmt::format("\"{}\".{}", schema_, table); }

  std::string count(const char* table) const {
    auto rows = vesk::test::run(engine_->query_rows("SELECT count(*) FROM " + qualified(table), {}));
    EXPECT_TRUE(rows) << (rows ? "" : debug_string(rows.error()));
    return rows && !rows->empty() ? rows->front().front().value_or("NULL") : "<none>";
  }

  Result<ExplainPlan> explain(std::string text, bool analyze, std::optional<bool> write_permission,
                              std::shared_ptr<SqlSession> session = nullptr) {
    const test::OneOpenConnection connections(engine_);
    ExplainRequest request{"c1", std::move(text), analyze, write_permission, std::move(session), base::CancelHandle()};
    return vesk::test::run(explain_statement(connections, std::move(request)));
  }

  // Gives null after recording the failure. A helper with a return value cannot use a fatal
  // assertion, so each test asserts the session before using it.
  std::shared_ptr<SqlSession> open_session() {
    auto session = vesk::test::run(engine_->open_sql_session(1, 2, SessionHolder::Owner));
    EXPECT_TRUE(session) << (session ? "" : debug_string(session.error()));
    return session ? *session : nullptr;
  }

  // Runs the texts on the session and gives the transaction it leaves and
  // the first cell of the last rows it read.
  std::pair<TransactionState, std::string> session_run(const std::shared_ptr<SqlSession>& session,
                                                       std::vector<std::string> texts) {
    std::vector<ScriptStatement> statements;
    for (std::string& text : texts) statements.push_back(ScriptStatement{std::move(text), 1, 1});
    // The channel is unbounded because nothing reads it until the run is over; a bounded one could
    // fill up and leave the run waiting for good.
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    auto ran = vesk::test::run(run_on_sql_session(session, statements, true, base::CancelHandle(), std::move(sender)));
    EXPECT_TRUE(ran) << (ran ? "" : debug_string(ran.error()));
    if (!ran) return {TransactionState::Unknown, ""};
    // A run that gives a result may still have stopped at one of its statements, so this is
    // checked apart from the error above.
    EXPECT_EQ(ran->stopped_at, std::nullopt);
    std::string cell;
    // Other events, statements without an outcome and empty row sets leave the cell alone, and a
    // later row set overwrites an earlier one. After BEGIN and an INSERT it therefore stays empty.
    while (auto event = receiver.try_recv()) {
      const auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value);
      const StatementOutcome* outcome = finished ? finished->result.outcome() : nullptr;
      const auto* rows = outcome ? std::get_if<RowsOutcome>(&outcome->result) : nullptr;
      if (rows && !rows->rows.empty()) cell = rows->rows.front().front().value_or("NULL");
    }
    return {ran->tx_state, cell};
  }

  TransactionState on_session(const std::shared_ptr<SqlSession>& session, std::vector<std::string> texts) {
    return session_run(session, std::move(texts)).first;
  }

  // Counts on the session itself, so rows the session has not committed yet are included, which
  // count() would not show.
  std::string rows_seen_by(const std::shared_ptr<SqlSession>& session) {
    return session_run(session, {"SELECT count(*) FROM " + qualified("child")}).second;
  }
};

// Flattens the plan to titles and depths in list order, so one comparison checks both the order
// and the nesting.
std::vector<std::pair<std::string, std::uint32_t>> shape(const ExplainPlan& plan) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const PlanNode& node : plan.nodes) out.emplace_back(node.title, node.depth);
  return out;
}

const PlanMetric* metric(const PlanNode& node, std::string_view name) {
  for (const PlanMetric& m : node.metrics) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

TEST_F(ExplainOnPostgres, AJoinOnTheSessionReadsAsALoopOverAScanAndAnIndexLookup) {
  auto session = open_session();
  ASSERT_TRUE(session);
  // Only a nested loop is left to the planner, so the plan's shape is fixed.
  on_session(session, {"SET enable_hashjoin = off", "SET enable_mergejoin = off", "SET enable_material = off"});
  // The two closing semicolons are deliberate: the expected statement is this text without its
  // last two characters, which shows that they are dropped before the prefix is added.
  const std::string text = fmt::format("SELECT * FROM {} c JOIN {} p ON p.id = c.parent_id;;", qualified("child"),
                                       qualified("parent"));
  // Write permission is left unset, which is enough here because a plain EXPLAIN does not run the
  // statement. The session must be passed, as the planner settings above hold for that session
  // only.
  const Result<ExplainPlan> plan = explain(text, false, std::nullopt, session);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_EQ(plan->statement, "EXPLAIN (FORMAT JSON) " + text.substr(0, text.size() - 2));
  EXPECT_FALSE(plan->analyzed);
  using Shape = std::vector<std::pair<std::string, std::uint32_t>>;
  // The child table is scanned once as the outer side, and each of its rows looks up one parent
  // through the primary key. The check is fatal because the nodes are read by index below.
  ASSERT_EQ(shape(*plan), (Shape{{"Nested Loop", 0}, {"Seq Scan", 1}, {"Index Scan", 1}}));
  EXPECT_NE(plan->nodes[0].explanation.find("Combines related inputs"), std::string::npos);
  const PlanMetric* relation = metric(plan->nodes[1], "Relation Name");
  ASSERT_NE(relation, nullptr);
  EXPECT_EQ(relation->value, "child");
  EXPECT_NE(metric(plan->nodes[2], "Plan Rows"), nullptr);
  // Without ANALYZE there are estimates such as Plan Rows but no measured figures, so finding
  // Actual Rows here would mean the query had been run.
  EXPECT_EQ(metric(plan->nodes[2], "Actual Rows"), nullptr);
  EXPECT_NE(plan->native.find("\"Node Type\": \"Nested Loop\""), std::string::npos);
  vesk::test::run(session_call_with_deadline(session));
}

TEST_F(ExplainOnPostgres, AnalyzingADeleteReportsActualFiguresAndLeavesTheRows) {
  const Result<ExplainPlan> plan = explain("DELETE FROM " + qualified("child"), true, true);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_TRUE(plan->analyzed);
  EXPECT_EQ(plan->statement, "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) DELETE FROM " + qualified("child"));
  ASSERT_FALSE(plan->nodes.empty());
  EXPECT_EQ(plan->nodes[0].title, "ModifyTable");
  ASSERT_GE(plan->nodes.size(), 2u);
  // A DELETE without RETURNING passes no rows up, so the figure is taken from the scan below the
  // ModifyTable node, which feeds it all 200 rows.
  const PlanMetric* rows = metric(plan->nodes[1], "Actual Rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->value, "200");
  // The plan reported 200 rows going into the delete, yet all of them are still there, so the
  // change was rolled back.
  EXPECT_EQ(count("child"), "200");
}

TEST_F(ExplainOnPostgres, AnalyzingADeleteInsideTheSessionsTransactionKeepsThatTransaction) {
  auto session = open_session();
  ASSERT_TRUE(session);
  const std::string insert = fmt::format("INSERT INTO {} VALUES (999, 1)", qualified("child"));
  // The uncommitted insert makes 201 rows visible on this session. It stands for work the user
  // already has open when asking for a plan.
  ASSERT_EQ(on_session(session, {"BEGIN", insert}), TransactionState::InTransaction);

  const Result<ExplainPlan> plan = explain("DELETE FROM " + qualified("child"), true, true, session);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  // This number tells the outcomes apart: 0 would mean the delete stayed, 200 that the whole
  // transaction was rolled back, and 201 that only the delete was undone.
  EXPECT_EQ(rows_seen_by(session), "201");

  // A failing analyzed statement is undone to its savepoint, so the
  // session's transaction is still usable.
  const Result<ExplainPlan> failed = explain("DELETE FROM " + qualified("no_such_table"), true, true, session);
  ASSERT_FALSE(failed);
  // The server's own complaint about the missing table has to reach the caller, not the general
  // message for a plan without rows.
  EXPECT_NE(failed.error().message, "The engine returned no plan rows or execution was canceled");
  EXPECT_EQ(rows_seen_by(session), "201");
  // The state alone proves little, since PostgreSQL answers COMMIT in a failed transaction with a
  // rollback and also ends it. The count through engine_ on the next line shows that the inserted
  // row was really committed.
  EXPECT_EQ(on_session(session, {"COMMIT"}), TransactionState::NoTransaction);
  EXPECT_EQ(count("child"), "201");
  vesk::test::run(session_call_with_deadline(session));
}

TEST_F(ExplainOnPostgres, AnalyzingADeleteWithoutWritePermissionIsRefused) {
  // An unset permission is refused just like an explicit false: a data change needs a clear yes.
  for (const std::optional<bool> permission : {std::optional<bool>(), std::optional<bool>(false)}) {
    const Result<ExplainPlan> plan = explain("DELETE FROM " + qualified("child"), true, permission);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(plan.error().message, "Analyzing a data change runs it, so it needs write permission");
  }
  EXPECT_EQ(count("child"), "200");
}

TEST_F(ExplainOnPostgres, AnalyzingAReadWithoutWritePermissionRunsReadOnly) {
  // The same false permission that refuses a DELETE lets this through, because the statement is
  // judged to be a read.
  const Result<ExplainPlan> plan = explain("SELECT count(*) FROM " + qualified("child"), true, false);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  ASSERT_FALSE(plan->nodes.empty());
  EXPECT_EQ(plan->nodes[0].title, "Aggregate");
  // PostgreSQL reports Actual Loops only for a plan that was executed, so this shows that ANALYZE
  // was not quietly reduced to a plain EXPLAIN.
  EXPECT_NE(metric(plan->nodes[0], "Actual Loops"), nullptr);
}

}  // namespace
}  // namespace vesk::core
