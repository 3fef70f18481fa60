// Explaining statements on an SQLite file: its query-plan rows read as steps,
// and ANALYZE refused, since SQLite has none.

#include <gtest/gtest.h>

#include "core/engines/sqlite/sqlite_test_support.h"
#include "core/explain/explain_statement.h"
#include "core/run/fake_engine.h"

namespace vesk::core {
namespace {

class ExplainOnSqlite : public vesk::test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    // A fatal failure inside the base SetUp returns from that function only, so without this check
    // exec would go on with a setup that did not finish.
    if (HasFatalFailure()) return;
    exec("CREATE TABLE t (a int, b int); CREATE INDEX i ON t (a); INSERT INTO t VALUES (1, 2), (3, 4)");
  }

  Result<ExplainPlan> explain(std::string text, bool analyze) {
    const test::OneOpenConnection connections(open_engine());
    ExplainRequest request{"c1", std::move(text), analyze, true, nullptr, base::CancelHandle()};
    return vesk::test::run(explain_statement(connections, std::move(request)));
  }
};

TEST_F(ExplainOnSqlite, QueryPlanRowsBecomeStepsWithTheirExplanations) {
  // The WHERE on a can use index i, which gives the first step. Column b is not in that index, so
  // SQLite sorts separately and reports a second row. The trailing semicolon is gone from the
  // reported statement.
  const Result<ExplainPlan> plan = explain("SELECT * FROM t WHERE a = 1 ORDER BY b;", false);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_EQ(plan->statement, "EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1 ORDER BY b");
  ASSERT_EQ(plan->nodes.size(), 2u) << plan->native;
  EXPECT_EQ(plan->nodes[0].title, "SEARCH t USING INDEX i (a=?)");
  EXPECT_EQ(plan->nodes[0].depth, 0u);
  EXPECT_NE(plan->nodes[0].explanation.find("access path"), std::string::npos);
  EXPECT_EQ(plan->nodes[1].title, "USE TEMP B-TREE FOR ORDER BY");
  EXPECT_NE(plan->nodes[1].explanation.find("Orders its input"), std::string::npos);
}

TEST_F(ExplainOnSqlite, AnalyzeIsRefusedAndNothingRuns) {
  // The refusal depends on the engine and not on the statement, so a plain SELECT is turned down
  // as well as the DELETE.
  for (const char* text : {"SELECT * FROM t", "DELETE FROM t"}) {
    const Result<ExplainPlan> plan = explain(text, true);
    ASSERT_FALSE(plan) << text;
    EXPECT_EQ(plan.error().message,
              "SQLite has no EXPLAIN ANALYZE. Run the query to measure its elapsed execution time.");
  }
  // Both inserted rows are still there, which shows that the DELETE did not run.
  EXPECT_EQ(rows_of("SELECT count(*) FROM t").at(0).at(0), "2");
}

}  // namespace
}  // namespace vesk::core
