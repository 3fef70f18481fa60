/*
 * Checks how raw EXPLAIN output becomes a flat list of steps. native_plan_text turns a result set
 * into text, read_plan_nodes reads the result and that text in the manner of the engine, and
 * plan_step_explanation picks a fixed sentence from a step's title. The nesting of the plan
 * survives as a depth number on each step, and the outline helper reduces the steps to short lines
 * for comparison.
 */
#include "core/explain/plan_reading.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

constexpr std::string_view kIndex =
    "Uses an access path to find or read matching entries. Check the row counts and conditions before deciding an "
    "index is useful.";
constexpr std::string_view kScan =
    "Reads rows from the table or input. A scan can be appropriate for a small table or a broad result.";
constexpr std::string_view kJoin = "Combines related inputs. Repeated inner work can make this step expensive.";
constexpr std::string_view kSort = "Orders its input. Large sorts may use temporary storage.";
constexpr std::string_view kGroup = "Combines input rows into grouped or summarized results.";
constexpr std::string_view kOther =
    "An engine-native execution step. Inspect the raw plan for its complete conditions and details.";

ResultSet one_cell(std::string text) {
  ResultSet result;
  result.columns = {ResultColumn{"QUERY PLAN", "json", std::nullopt, false}};
  result.rows = {{std::move(text)}};
  return result;
}

std::vector<PlanNode> read(EngineKind kind, const ResultSet& result) {
  return read_plan_nodes(kind, result, native_plan_text(result));
}

// "depth title" per step.
std::vector<std::string> outline(const std::vector<PlanNode>& nodes) {
  std::vector<std::string> out;
  for (const PlanNode& node : nodes) out.push_back(std::to_string(node.depth) + " " + node.title);
  return out;
}

using Lines = std::vector<std::string>;

TEST(PlanReading, WalksAPostgresJsonPlan) {
  const auto nodes = read(EngineKind::Postgres, one_cell(R"json([{"Plan": {"Node Type": "Nested Loop", "Startup Cost": 0.29,
    "Plan Rows": 10, "Join Type": "Inner", "Plans": [
      {"Node Type": "Seq Scan", "Relation Name": "a", "Startup Cost": 0.00, "Plan Rows": 10, "Filter": "(x > 1)"},
      {"Node Type": "Index Scan", "Relation Name": "b", "Index Name": "b_pkey", "Total Cost": 8.3,
       "Actual Rows": 1}]}}])json"));
  ASSERT_EQ(outline(nodes), (Lines{"0 Nested Loop", "1 Seq Scan", "1 Index Scan"}));
  EXPECT_EQ(nodes[0].explanation, kJoin);
  EXPECT_EQ(nodes[1].explanation, kScan);
  EXPECT_EQ(nodes[2].explanation, kIndex);
  // Metrics follow a fixed order and not that of the input: Startup Cost comes first in the JSON,
  // yet Plan Rows is listed before it.
  EXPECT_EQ(nodes[0].metrics, (std::vector<PlanMetric>{{"Plan Rows", "10"}, {"Startup Cost", "0.29"},
                                                       {"Join Type", "Inner"}}));
  // Numbers keep the spelling of the source, so 0.00 stays "0.00" and does not become "0".
  EXPECT_EQ(nodes[1].metrics, (std::vector<PlanMetric>{{"Relation Name", "a"}, {"Plan Rows", "10"},
                                                       {"Startup Cost", "0.00"}, {"Filter", "(x > 1)"}}));
  EXPECT_EQ(nodes[2].metrics, (std::vector<PlanMetric>{{"Relation Name", "b"}, {"Index Name", "b_pkey"},
                                                       {"Actual Rows", "1"}, {"Total Cost", "8.3"}}));
}

TEST(PlanReading, WalksAMySqlJsonPlanWithANestedLoop) {
  // The query_block makes no step of its own. nested_loop becomes a step at depth 0 with its
  // tables at 1, and the access type picks the title: ALL is a table scan, eq_ref an index lookup.
  const auto nodes = read(EngineKind::MySql, one_cell(R"json({"query_block": {"select_id": 1, "cost_info": {"query_cost": "2"},
    "nested_loop": [{"table": {"table_name": "a", "access_type": "ALL", "rows_examined_per_scan": 3}},
                    {"table": {"table_name": "b", "access_type": "eq_ref", "key": "PRIMARY",
                               "used_key_parts": ["id"]}}]}})json"));
  ASSERT_EQ(outline(nodes), (Lines{"0 Nested loop join", "1 Table scan · a", "1 Index lookup · b"}));
  EXPECT_EQ(nodes[0].explanation, kJoin);
  // The query_cost belongs to the query_block and is not handed down to the join.
  EXPECT_TRUE(nodes[0].metrics.empty());
  EXPECT_EQ(nodes[1].metrics, (std::vector<PlanMetric>{{"table_name", "a"}, {"access_type", "ALL"},
                                                       {"rows_examined_per_scan", "3"}}));
  EXPECT_EQ(nodes[2].explanation, kIndex);
}

TEST(PlanReading, NamesTableAccessAndNestsUnderAStep) {
  // Here the join sits inside table t, and the join and its inner tables all come out at depth 1.
  // A missing access_type gives "table access", and one without a wording of its own, such as
  // const, is shown as it is.
  const auto nodes = read(EngineKind::MySql, one_cell(R"json({"query_block": {"table": {"table_name": "t",
    "access_type": "range", "nested_loop": [{"table": {"table_name": "u"}}, {"table": {"table_name": "v",
    "access_type": "const", "r_rows": 1.5}}]}}})json"));
  EXPECT_EQ(outline(nodes), (Lines{"0 Index range · t", "1 Nested loop join", "1 table access · u", "1 const · v"}));
}

TEST(PlanReading, ReadsAnAnalyzeTextTree) {
  ResultSet result;
  result.columns = {ResultColumn{"EXPLAIN", "text", std::nullopt, false}};
  // Four spaces of indent make one level: 8 spaces give depth 2, while the 3 before Sort still
  // count as 0. The carriage return, the blank line and the doubled arrow leave no trace in the
  // titles.
  result.rows = {{"-> Nested loop inner join  (cost=1 rows=2)\r\n    -> Table scan on a\n\n        ->  Filter: (x > 1)\n"
                  "   ->->Sort: a.x"}};
  const auto nodes = read(EngineKind::MySql, result);
  EXPECT_EQ(outline(nodes), (Lines{"0 Nested loop inner join  (cost=1 rows=2)", "1 Table scan on a",
                                   "2 Filter: (x > 1)", "0 Sort: a.x"}));
  EXPECT_EQ(nodes[3].explanation, kSort);
}

TEST(PlanReading, NestsSqliteRowsByTheirParents) {
  ResultSet result;
  result.columns = {{"id", "", std::nullopt, false}, {"parent", "", std::nullopt, false},
                    {"notused", "", std::nullopt, false}, {"detail", "", std::nullopt, false}};
  // Depth is found by following parent ids: 7 leads to 5 and then to 2, so its depth is 2. Rows 11
  // and 12 name each other, so the walk has to stop at a repeated id; both end at 2. Row 13 has a
  // null parent and a null detail, which give depth 0 and an empty title.
  result.rows = {
      {"2", "0", "0", "SEARCH t USING INDEX i (a=?)"},
      {"5", "2", "0", "CORRELATED SCALAR SUBQUERY 1"},
      {"7", "5", "0", "SCAN u"},
      {"9", "0", "0", "USE TEMP B-TREE FOR ORDER BY"},
      {"11", "12", "0", "A"},
      {"12", "11", "0", "B"},
      {"13", std::nullopt, "0", std::nullopt},
  };
  const auto nodes = read(EngineKind::Sqlite, result);
  EXPECT_EQ(outline(nodes), (Lines{"0 SEARCH t USING INDEX i (a=?)", "1 CORRELATED SCALAR SUBQUERY 1", "2 SCAN u",
                                   "0 USE TEMP B-TREE FOR ORDER BY", "2 A", "2 B", "0 "}));
  EXPECT_EQ(nodes[0].explanation, kIndex);
  EXPECT_EQ(nodes[3].explanation, kSort);
  EXPECT_TRUE(nodes[0].metrics.empty());
}

TEST(PlanReading, FindsSqliteColumnsByName) {
  ResultSet result;
  // Names match in another letter case and another order, and notused may be absent.
  result.columns = {{"DETAIL", "", std::nullopt, false}, {"Parent", "", std::nullopt, false},
                    {"ID", "", std::nullopt, false}};
  result.rows = {{"SCAN a", "0", "1"}, {"SCAN b", "1", "2"}};
  EXPECT_EQ(outline(read(EngineKind::Sqlite, result)), (Lines{"0 SCAN a", "1 SCAN b"}));
}

TEST(PlanReading, KeepsUnknownOutputAsOneNativeStep) {
  // JSON without a known step, empty text and blank text each give one placeholder step, so the
  // list is not empty even then.
  for (const char* text : {R"json({"query_block": {"select_id": 1}})json", "", "   \n  "}) {
    const auto nodes = read(EngineKind::Postgres, one_cell(text));
    ASSERT_EQ(nodes.size(), 1u) << text;
    EXPECT_EQ(nodes[0].title, "Native plan");
    EXPECT_EQ(nodes[0].explanation,
              "The engine returned a plan without recognized steps. Inspect the complete raw output.");
    EXPECT_EQ(nodes[0].depth, 0u);
  }
  EXPECT_EQ(read(EngineKind::Sqlite, ResultSet{})[0].title, "Native plan");
}

TEST(PlanReading, WritesTheRawOutput) {
  ResultSet result;
  // Cells are joined by tabs and rows by newlines, with none at the end. Null is written as NULL,
  // and a shorter row is not padded.
  result.rows = {{"a", std::nullopt, "c"}, {"d"}};
  EXPECT_EQ(native_plan_text(result), "a\tNULL\tc\nd");
  EXPECT_EQ(native_plan_text(ResultSet{}), "");
}

TEST(PlanReading, ExplainsAStepByItsTitle) {
  // Precedence matters: Index Only Scan counts as an index step before it counts as a scan, and
  // Nested Loop Scan as a scan before a join. SEARCH must be a whole word, so SEARCHING falls
  // through to the general sentence, and "ALL" matches while "All rows" does not.
  const std::pair<const char*, std::string_view> cases[] = {
      {"Index Only Scan", kIndex}, {"SEARCH t", kIndex},      {"SEARCHING", kOther},  {"Seq Scan", kScan},
      {"ALL", kScan},              {"All rows", kOther},     {"Hash Join", kJoin},   {"Nested Loop", kJoin},
      {"Sort", kSort},             {"ORDER BY", kSort},      {"HashAggregate", kGroup}, {"GROUP", kGroup},
      {"Result", kOther},          {"Nested Loop Scan", kScan},
  };
  for (const auto& [title, explanation] : cases) EXPECT_EQ(plan_step_explanation(title), explanation) << title;
}

}  // namespace
}  // namespace vesk::core
