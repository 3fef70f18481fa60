// Applying a reviewed object change: refused on a read-only engine and when
// the object changed since review; the script that runs; and the hint that
// tells the owner what state a failure left.

#include "core/schema/objects/object_apply.h"

#include <gtest/gtest.h>

#include "core/error/read_only_error.h"
#include "schema_fake_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::SchemaFakeEngine;
using vesk::test::run;

// Reviews and listed objects share these refs, so a plan finds its object again at apply time and
// only the definition or its absence can differ.
const ObjectRef kView{ObjectKind::View, "public", "v", "", std::nullopt};
const ObjectRef kProcedure{ObjectKind::Procedure, "db", "p", "", std::nullopt};
// Expected when a statement fails while the connection holds, since the whole transaction is then
// known to be undone.
constexpr const char* kRolledBack = "The definition transaction was rolled back. Your draft is kept.";
// Expected when nobody can tell whether COMMIT took effect, so the text must not claim a rollback.
constexpr const char* kUnconfirmed =
    "The connection or COMMIT failed. The outcome could not be confirmed. Verify the database before retrying; your "
    "draft is kept.";

ObjectList list_with(ObjectRef object, std::string definition) {
  ObjectList list;
  list.objects = {ObjectEntry{std::move(object), std::move(definition), {}, {}, {}}};
  return list;
}

// Reads the first recorded run only. If nothing ran, at(0) throws and the test fails instead of
// reading past the end.
std::vector<std::string> run_texts(const SchemaFakeEngine& engine) {
  std::vector<std::string> texts;
  for (const auto& statement : engine.runs.at(0).statements) texts.push_back(statement.text);
  return texts;
}

ObjectChangePlan review(SchemaFakeEngine& engine, ObjectRef object, std::optional<std::string> definition) {
  // The plan is made from the list the engine holds at this moment, so a test has to set
  // engine.lists before calling this.
  auto plan = run(review_object_change(engine, std::move(object), std::move(definition)));
  // EXPECT is used because the ASSERT macros return without a value and this function must return
  // a plan.
  EXPECT_TRUE(plan) << debug_string(plan.error());
  return *plan;
}

TEST(ApplyObjectChange, RefusesBeforeRunning) {
  SchemaFakeEngine read_only(EngineKind::Postgres, true);
  // An empty plan is enough, because the read-only check comes before anything in the plan is
  // looked at or the object list is loaded.
  auto refused = run(apply_object_change(read_only, ObjectChangePlan{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), read_only_error());
  EXPECT_EQ(read_only.list_loads, 0);

  const VeskError changed(ErrorKind::Other, "The object changed after review. Refresh and review the new definition.");
  SchemaFakeEngine engine(EngineKind::Postgres);
  engine.lists = {list_with(kView, "CREATE VIEW v AS SELECT 1")};
  const auto plan = review(engine, kView, "CREATE VIEW v AS SELECT 2");
  struct Case {
    const char* label;
    ObjectList now;
  };
  // The plan was reviewed against SELECT 1. Both an empty list and a definition with SELECT 3
  // differ from that, and both give the same error.
  const Case cases[] = {{"dropped", ObjectList{}},
                        {"redefined", list_with(kView, "CREATE VIEW v AS SELECT 3")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    engine.lists = {c.now};
    auto result = run(apply_object_change(engine, plan));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), changed);
  }
  // Reviewed as new, and made by someone else since.
  engine.lists = {ObjectList{}};
  // This plan records that no such view existed. Finding one at apply time counts as a change,
  // even though the plan would only have created it.
  const auto fresh = review(engine, kView, "CREATE VIEW v AS SELECT 2");
  engine.lists = {list_with(kView, "CREATE VIEW v AS SELECT 1")};
  auto appeared = run(apply_object_change(engine, fresh));
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error(), changed);
  // Covers all three refusals on this engine: the comparison with the reviewed state must come
  // before the first statement is sent.
  EXPECT_TRUE(engine.runs.empty());
}

TEST(ApplyObjectChange, AnAtomicPlanRunsInOneTransaction) {
  struct Case {
    const char* label;
    const char* failing;
    ErrorKind kind;
    const char* hint;  // null: success
  };
  // The failing text must equal a statement of the script, semicolon included, or no error is
  // raised. A failure of COMMIT is unconfirmed even with kind Other, and a lost connection is
  // unconfirmed even when it strikes before COMMIT.
  const Case cases[] = {
      {"success", nullptr, ErrorKind::Other, nullptr},
      {"a statement fails", "SELECT * FROM \"public\".\"v\" LIMIT 0;", ErrorKind::Other, kRolledBack},
      {"the connection is lost", "CREATE OR REPLACE VIEW v AS SELECT 2;", ErrorKind::Lost, kUnconfirmed},
      {"COMMIT fails", "COMMIT;", ErrorKind::Other, kUnconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new engine for each case keeps one case's injected error and recorded runs out of the
    // next.
    SchemaFakeEngine engine(EngineKind::Postgres);
    engine.lists = {list_with(kView, "CREATE VIEW v AS SELECT 1")};
    const auto plan = review(engine, kView, "CREATE VIEW v AS SELECT 2");
    // The error starts with the hint "old" to prove that applying replaces an existing hint; kind
    // and message must come through unchanged.
    if (c.failing) engine.connection.statements[c.failing].error = VeskError(c.kind, "boom").with_hint("old");
    // The recorded script is the same in every case, failures included. The set_config call puts
    // the object's schema first in search_path so that an unqualified v resolves there, and its
    // last argument, true, limits the setting to this transaction.
    auto result = run(apply_object_change(engine, plan));
    // The split statements keep their semicolons.
    EXPECT_EQ(run_texts(engine), (std::vector<std::string>{"BEGIN;",
                                                           "SELECT set_config('search_path', '\"public\", ' || "
                                                           "current_setting('search_path'), true);",
                                                           "CREATE OR REPLACE VIEW v AS SELECT 2;",
                                                           "SELECT * FROM \"public\".\"v\" LIMIT 0;", "COMMIT;"}));
    EXPECT_EQ(engine.runs[0].transaction_commands, 1);
    EXPECT_EQ(engine.runs[0].access, 2);
    if (!c.hint) {
      ASSERT_TRUE(result) << debug_string(result.error());
      // Five statements ran but two are counted, the CREATE and the SELECT that checks the view.
      // BEGIN, set_config and COMMIT are left out.
      EXPECT_EQ(*result, (ApplyOutcome{std::nullopt, 2, true}));  // the plan's own statements
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VeskError(c.kind, "boom").with_hint(c.hint));
  }
}

// MySQL runs the statements one by one after USE of the object's database,
// so an unqualified name lands there whatever the connection's default is.
TEST(ApplyObjectChange, MySqlCountsTheStepsThatStayApplied) {
  // The body has a semicolon inside BEGIN and END, so it must reach the server as one statement
  // and not be split there.
  const std::string body = "CREATE PROCEDURE p() BEGIN SELECT 2; END";
  struct Case {
    const char* label;
    std::string failing;
    const char* hint;
  };
  // The number is how many of the plan's steps finished before the failure. USE has already run
  // when the drop fails, yet the hint says 0, so it is not counted. When the create fails, the
  // drop has gone through and the hint says 1.
  const Case cases[] = {
      {"success", "", nullptr},
      {"the drop fails", "DROP PROCEDURE `db`.`p`;",
       "0 earlier DDL steps completed and may remain applied. Your original definition and draft are kept."},
      {"the create fails", body,
       "1 earlier DDL steps completed and may remain applied. Your original definition and draft are kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SchemaFakeEngine engine(EngineKind::MySql);
    engine.lists = {list_with(kProcedure, "CREATE PROCEDURE p() BEGIN SELECT 1; END")};
    const auto plan = review(engine, kProcedure, body);
    if (!c.failing.empty()) engine.connection.statements[c.failing].error = VeskError(ErrorKind::Other, "boom");
    auto result = run(apply_object_change(engine, plan));
    EXPECT_EQ(run_texts(engine), (std::vector<std::string>{"USE `db`;", "DROP PROCEDURE `db`.`p`;", body}));
    if (!c.hint) {
      ASSERT_TRUE(result) << debug_string(result.error());
      // The last member is false here and true for the transactional plan above; the count again
      // covers the plan's own two statements, not USE.
      EXPECT_EQ(*result, (ApplyOutcome{std::nullopt, 2, false}));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().hint, c.hint);
  }
}

}  // namespace
}  // namespace vesk::core
