// Explaining statements on the MariaDB test server: the JSON plan of a join,
// ANALYZE of a DELETE undone on InnoDB, and refused on MyISAM, which could
// not undo it.

#include <gtest/gtest.h>

#include "core/engines/mysql/mysql_test_database.h"
#include "core/explain/explain_statement.h"
#include "core/run/fake_engine.h"

namespace vesk::core {
namespace {

class ExplainOnMariaDb : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the tables would be created on a server that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    // The remainder plus one runs from 1 to 50 (seq 49 gives 50, seq 50 gives 1), so each of the
    // 200 children has a parent. The table kept is the one that cannot roll back.
    exec({"CREATE TABLE parent (id int PRIMARY KEY, name text) ENGINE=InnoDB",
          "CREATE TABLE child (id int PRIMARY KEY, parent_id int) ENGINE=InnoDB",
          "CREATE TABLE kept (id int PRIMARY KEY) ENGINE=MyISAM",
          "INSERT INTO parent SELECT seq, concat('p', seq) FROM seq_1_to_50",
          "INSERT INTO child SELECT seq, seq % 50 + 1 FROM seq_1_to_200", "INSERT INTO kept VALUES (1), (2)"});
  }

  Result<ExplainPlan> explain(std::string text, bool analyze, std::optional<bool> write_permission) {
    engine();
    const test::OneOpenConnection connections(engine_);
    // The null pointer is the session: these plans run without a tab's session.
    ExplainRequest request{"c1", std::move(text), analyze, write_permission, nullptr, base::CancelHandle()};
    return vesk::test::run(explain_statement(connections, std::move(request)));
  }
};

// Gives the first metric of that name, or null when the node has none. The pointer leads into the
// node, so the plan must outlive it.
const PlanMetric* metric(const PlanNode& node, std::string_view name) {
  for (const PlanMetric& m : node.metrics) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

TEST_F(ExplainOnMariaDb, AJoinReadsAsANestedLoopOverItsTables) {
  const Result<ExplainPlan> plan = explain("SELECT * FROM child c JOIN parent p ON p.id = c.parent_id", false, true);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_EQ(plan->statement, "EXPLAIN FORMAT=JSON SELECT * FROM child c JOIN parent p ON p.id = c.parent_id");
  using Shape = std::vector<std::pair<std::string, std::uint32_t>>;
  Shape shape;
  for (const PlanNode& node : plan->nodes) shape.emplace_back(node.title, node.depth);
  // The tree is a flat list with each parent before its children, and depth carries the nesting.
  // The check is fatal because nodes[2] is read next.
  ASSERT_EQ(shape, (Shape{{"Nested loop join", 0}, {"Table scan · c", 1}, {"Index lookup · p", 1}}));
  const PlanMetric* access = metric(plan->nodes[2], "access_type");
  ASSERT_NE(access, nullptr);
  // With eq_ref the server reads at most one parent for each child row, as the join compares the
  // whole primary key.
  EXPECT_EQ(access->value, "eq_ref");
}

TEST_F(ExplainOnMariaDb, AnalyzingADeleteOnInnoDbReportsActualRowsAndLeavesThem) {
  const Result<ExplainPlan> plan = explain("DELETE FROM child WHERE id > 100", true, true);
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_TRUE(plan->analyzed);
  EXPECT_EQ(plan->statement, "ANALYZE FORMAT=JSON DELETE FROM child WHERE id > 100");
  ASSERT_FALSE(plan->nodes.empty());
  // MariaDB writes r_rows only when the statement really ran; a plain EXPLAIN has estimates alone.
  EXPECT_NE(metric(plan->nodes.back(), "r_rows"), nullptr) << plan->native;
  // Ids 101 to 200 match the DELETE, so a change that was not undone would leave 100.
  EXPECT_EQ(value("SELECT count(*) FROM child"), "200");
}

TEST_F(ExplainOnMariaDb, AnalyzingADeleteOnMyIsamIsRefusedAndDeletesNothing) {
  // The second text mixes an InnoDB and a MyISAM table under aliases. One table that cannot roll
  // back is enough to refuse, and the message names kept, not its alias k.
  for (const char* text : {"DELETE FROM kept", "DELETE c, k FROM child c JOIN kept k ON k.id = c.id"}) {
    const Result<ExplainPlan> plan = explain(text, true, true);
    ASSERT_FALSE(plan) << text;
    EXPECT_EQ(plan.error().message,
              "Only InnoDB tables roll back, and kept is not one, so this data change cannot be analyzed.");
  }
  EXPECT_EQ(value("SELECT count(*) FROM kept"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM child"), "200");
}

}  // namespace
}  // namespace vesk::core
