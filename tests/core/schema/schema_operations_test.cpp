// The shared schema operations: planning against a freshly loaded structure,
// the check that a reviewed plan still fits its table, and the apply's run
// with its counting of completed statements.

#include "core/schema/schema_operations.h"

#include <gtest/gtest.h>

#include "core/schema/draft_errors.h"
#include "schema_fake_engine.h"
#include "schema_fixtures.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::C;
using test::SchemaFakeEngine;
using test::shop_table;
using test::spec;
using vesk::test::run;

// It names the same table as shop_table does by default, so plans and loaded structures belong
// together.
const TableRef kTable{"s", "t"};

// This is the answer for a table that does not exist. A create takes it as permission to go on,
// while the other changes report it as NotFound.
Result<TableStructure> missing() { return fail(table_not_found_error(kTable)); }

// The plan is built by hand so that its statements can be short markers such as S1. Passing
// std::nullopt as the structure makes it the plan of a create, reviewed while the table did not
// exist.
SchemaChangePlan reviewed_plan(EngineKind engine, std::vector<std::string> statements,
                               std::optional<TableStructure> before = shop_table()) {
  SchemaChangePlan plan;
  plan.table = kTable;
  plan.engine = engine;
  plan.statements = std::move(statements);
  plan.reviewed_structure = std::move(before);
  return plan;
}

// One create request meets three answers from the engine: the table exists, it is missing, and the
// load itself fails.
TEST(PlanSchemaChange, CreateNeedsAFreeNameOtherChangesATable) {
  SchemaFakeEngine engine(EngineKind::Postgres);
  engine.structures = {shop_table()};
  const SchemaChange create{C::CreateTable{{spec("id", "int")}, {}}};
  auto taken = run(plan_schema_change(engine, kTable, create));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), VeskError(ErrorKind::Other, "A table with this name already exists"));

  engine.structures = {missing()};
  auto created = run(plan_schema_change(engine, kTable, create));
  ASSERT_TRUE(created) << debug_string(created.error());
  // An empty reviewed_structure records that there was no table, which the later check reads as a
  // demand that there still is none.
  EXPECT_FALSE(created->reviewed_structure);

  auto not_found = run(plan_schema_change(engine, kTable, {C::DropTable{}}));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind, ErrorKind::NotFound);

  // A lost connection must not pass for a missing table. If it did, the create would be planned
  // without knowing whether the name is free.
  engine.structures = {fail(VeskError(ErrorKind::Lost, "gone"))};
  auto lost = run(plan_schema_change(engine, kTable, create));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, ErrorKind::Lost);
  // The batch entry point passes the load error on in the same way.
  auto batch_lost = run(plan_schema_changes(engine, kTable, {{C::DropColumn{"name"}}}));
  ASSERT_FALSE(batch_lost);
  EXPECT_EQ(batch_lost.error().kind, ErrorKind::Lost);
}

// A MySQL comment literal follows the session's sql_mode.
TEST(PlanSchemaChange, MySqlAsksTheSessionHowLiteralsEscape) {
  SchemaFakeEngine engine(EngineKind::MySql);
  TableStructure table = shop_table();
  table.columns[1].comment = "a\\b";
  engine.structures = {table};
  // With NO_BACKSLASH_ESCAPES a backslash is an ordinary character, so the comment a\b is written
  // as it stands. Doubling it would store two backslashes.
  engine.query_answer = std::vector<RawRow>{{std::string("STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES")}};
  auto plan = run(plan_schema_change(engine, kTable, {C::ChangeColumn{"name", spec("name", "varchar(5)")}}));
  ASSERT_TRUE(plan) << debug_string(plan.error());
  EXPECT_TRUE(plan->statements.at(0).ends_with("COMMENT 'a\\b'"));
  EXPECT_EQ(engine.queries, std::vector<std::string>{"SELECT @@SESSION.sql_mode"});

  // Without that mode a backslash starts an escape and has to be doubled to be stored as one.
  engine.query_answer = std::vector<RawRow>{{std::string("STRICT_TRANS_TABLES")}};
  auto batch = run(plan_schema_changes(engine, kTable, {{C::ChangeColumn{"name", spec("name", "varchar(5)")}}}));
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->statements.at(0).ends_with("COMMENT 'a\\\\b'"));
  // Nothing to escape: no question.
  ASSERT_TRUE(run(plan_schema_change(engine, kTable, {C::DropColumn{"name"}})));
  // One question came from the single change and one from the batch, and the drop added none.
  EXPECT_EQ(engine.queries.size(), 2u);
}

TEST(VerifySchemaPlanCurrent, RefusesInOrderAndComparesEveryField) {
  const VeskError changed = VeskError(ErrorKind::Conflict, "The table changed after this draft was reviewed")
                                .with_hint("Your draft is kept. Refresh structure and review the SQL again.");
  // Each of the three variants differs from shop_table in one respect. The last holds the same
  // indexes in swapped order, which already counts as a change.
  TableStructure commented = shop_table();
  commented.columns[1].comment = "new";
  TableStructure triggered = shop_table();
  triggered.triggers.push_back(TableTrigger{"tr", "CREATE TRIGGER tr"});
  TableStructure reordered = shop_table();
  std::swap(reordered.indexes[0], reordered.indexes[1]);
  struct Case {
    const char* label;
    std::optional<TableStructure> before;
    Result<TableStructure> load;
    std::optional<VeskError> refusal;
  };
  // Without a reviewed structure the test is turned round: a missing table is right and an
  // existing one is a conflict. For an existing table NotFound also becomes the conflict, because
  // the table was there at review. Other load errors, such as Lost or Cancelled, come through
  // unchanged, since they say nothing about the table.
  const Case cases[] = {
      {"create, still missing", std::nullopt, missing(), std::nullopt},
      {"create, made meanwhile", std::nullopt, shop_table(), changed},
      {"create, load fails", std::nullopt, fail(VeskError(ErrorKind::Lost, "gone")), VeskError(ErrorKind::Lost, "gone")},
      {"unchanged", shop_table(), shop_table(), std::nullopt},
      {"dropped meanwhile", shop_table(), missing(), changed},
      {"load fails", shop_table(), fail(VeskError(ErrorKind::Cancelled, "Stopped")),
       VeskError(ErrorKind::Cancelled, "Stopped")},
      {"a column comment", shop_table(), commented, changed},
      {"one more trigger", shop_table(), triggered, changed},
      {"indexes in another order", shop_table(), reordered, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SchemaFakeEngine engine(EngineKind::Postgres);
    engine.structures = {c.load};
    // Only the check is called and nothing is run, so the plan needs no statements.
    auto result = run(verify_schema_plan_current(engine, reviewed_plan(EngineKind::Postgres, {}, c.before)));
    if (c.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
    } else {
      EXPECT_TRUE(result);
    }
  }

  // Read only comes first, even for another engine's plan, and loads nothing.
  SchemaFakeEngine read_only(EngineKind::Sqlite, true);
  auto refused = run(apply_schema_plan(read_only, reviewed_plan(EngineKind::Postgres, {"DROP TABLE x"})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), read_only_error());
  SchemaFakeEngine sqlite(EngineKind::Sqlite);
  auto other = run(apply_schema_plan(sqlite, reviewed_plan(EngineKind::MySql, {"DROP TABLE x"})));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), draft_error("This draft belongs to another database engine"));
  // The engine mismatch, too, is settled before a structure is loaded or a script is run.
  EXPECT_EQ(read_only.structure_loads + sqlite.structure_loads, 0);
  EXPECT_TRUE(read_only.runs.empty() && sqlite.runs.empty());
}

TEST(ApplySchemaPlan, CountsStatementsThatTookEffect) {
  struct Case {
    const char* label;
    EngineKind kind;
    const char* failing;  // the statement that fails, if any
    std::vector<std::string> run;
    ApplyOutcome outcome;
  };
  const VeskError boom(ErrorKind::Other, "boom");
  // The count holds what lasts, not what ran. When S2 fails on PostgreSQL, S1 is undone with the
  // transaction and the count is 0, and a failing COMMIT gives 0 as well. On MySQL S1 has already
  // taken effect, so the count is 1. BEGIN and COMMIT are not counted: five texts run, three
  // completed. The run lists show what was handed over, so S3 appears even after a failure.
  const Case cases[] = {
      {"PostgreSQL", EngineKind::Postgres, nullptr, {"BEGIN", "S1", "S2", "S3", "COMMIT"}, {std::nullopt, 3, true}},
      {"PostgreSQL, second fails", EngineKind::Postgres, "S2", {"BEGIN", "S1", "S2", "S3", "COMMIT"}, {boom, 0, true}},
      {"PostgreSQL, COMMIT fails", EngineKind::Postgres, "COMMIT", {"BEGIN", "S1", "S2", "S3", "COMMIT"},
       {boom, 0, true}},
      {"MySQL, second fails", EngineKind::MySql, "S2", {"S1", "S2", "S3"}, {boom, 1, false}},
      {"MySQL", EngineKind::MySql, nullptr, {"S1", "S2", "S3"}, {std::nullopt, 3, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SchemaFakeEngine engine(c.kind);
    engine.structures = {shop_table()};
    // The fake connection looks its scripted error up by statement text, so COMMIT can be made to
    // fail like any other statement.
    if (c.failing) engine.connection.statements[c.failing].error = boom;
    auto outcome = run(apply_schema_plan(engine, reviewed_plan(c.kind, {"S1", "S2", "S3"})));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(*outcome, c.outcome);
    ASSERT_EQ(engine.runs.size(), 1u);
    std::vector<std::string> texts;
    for (const auto& statement : engine.runs[0].statements) texts.push_back(statement.text);
    EXPECT_EQ(texts, c.run);
    // Transaction commands allowed, run as written.
    EXPECT_EQ(engine.runs[0].transaction_commands, 1);
    EXPECT_EQ(engine.runs[0].access, 2);
  }

  // If the connection cannot be opened, the call returns an error instead of an outcome with a
  // count of 0. The structure still loads, so the failure does come from opening.
  SchemaFakeEngine unreachable(EngineKind::Postgres);
  unreachable.structures = {shop_table()};
  unreachable.open_error = VeskError(ErrorKind::Unreachable, "down");
  auto failed = run(apply_schema_plan(unreachable, reviewed_plan(EngineKind::Postgres, {"S1"})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Unreachable);
}

TEST(ApplySchemaPlan, StatementLinesCountTheirLineBreaks) {
  SchemaFakeEngine engine(EngineKind::Postgres);
  engine.structures = {shop_table()};
  ASSERT_TRUE(run(apply_schema_plan(engine, reviewed_plan(EngineKind::Postgres, {"CREATE TABLE x (\n  a int\n)"}))));
  // Two line breaks make three lines, hence the 3, against 1 for BEGIN. The first number is 1 for
  // both, so the lines do not run on from one statement to the next.
  EXPECT_EQ(engine.runs.at(0).statements.at(1), (ScriptStatement{"CREATE TABLE x (\n  a int\n)", 1, 3}));
  EXPECT_EQ(engine.runs.at(0).statements.at(0), (ScriptStatement{"BEGIN", 1, 1}));
}

}  // namespace
}  // namespace vesk::core
