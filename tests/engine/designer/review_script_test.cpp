// The script a table plan is reviewed as: statements normalised to one
// ";", a blank line apart, framed as the apply runs them; MySQL's steps.

#include <gtest/gtest.h>

#include "engine/designer/review_script.h"

namespace vesk::engine {
namespace {

// The rebuild name is left unset, so a SQLite plan gets the plain transaction frame unless the
// test sets one.
core::SchemaChangePlan plan_of(core::EngineKind engine, std::vector<std::string> statements) {
  core::SchemaChangePlan plan;
  plan.engine = engine;
  plan.statements = std::move(statements);
  return plan;
}

TEST(ReviewScriptTest, FramesEachEngineAsItsApplyRuns) {
  // The first statement ends in two semicolons and the second in none, and both come out with
  // exactly one.
  const auto pg = build_review_script(plan_of(core::EngineKind::Postgres, {"ALTER TABLE t ADD a int;;", "DROP INDEX i"}),
                                      core::EngineKind::Postgres);
  EXPECT_EQ(pg.sql, "BEGIN;\n\nALTER TABLE t ADD a int;\n\nDROP INDEX i;\n\nCOMMIT;");
  EXPECT_TRUE(pg.steps.empty());

  // MySQL commits DDL statements implicitly, so no BEGIN and COMMIT are put around them, and each
  // statement is a step of its own. The semicolon inside 'a;b' splits nothing.
  const auto my = build_review_script(
      plan_of(core::EngineKind::MySql, {"ALTER TABLE t ADD a int", "ALTER TABLE t COMMENT 'a;b'"}),
      core::EngineKind::MySql);
  EXPECT_EQ(my.sql, "ALTER TABLE t ADD a int;\n\nALTER TABLE t COMMENT 'a;b';");
  ASSERT_EQ(my.steps.size(), 2u);
  EXPECT_NE(my.steps[0].find("ADD a int"), std::string::npos);
  EXPECT_NE(my.steps[1].find("'a;b'"), std::string::npos);

  auto rebuild = plan_of(core::EngineKind::Sqlite, {"CREATE TABLE x (a)", "DROP TABLE t"});
  rebuild.rebuild = "__vesk_rebuild_1";
  const auto lite = build_review_script(rebuild, core::EngineKind::Sqlite);
  EXPECT_EQ(lite.sql,
            "PRAGMA foreign_keys = OFF;\nBEGIN IMMEDIATE;\n\nCREATE TABLE x (a);\n\nDROP TABLE t;\n\nPRAGMA "
            "foreign_key_check;\n-- Commit only if every reference is valid.\nCOMMIT;\nPRAGMA foreign_keys = ON;");
  EXPECT_TRUE(lite.steps.empty());

  // The same engine without a rebuild name leaves foreign keys alone.
  const auto plain = build_review_script(plan_of(core::EngineKind::Sqlite, {"ALTER TABLE t ADD a"}),
                                         core::EngineKind::Sqlite);
  EXPECT_EQ(plain.sql, "BEGIN;\n\nALTER TABLE t ADD a;\n\nCOMMIT;");
}

}  // namespace
}  // namespace vesk::engine
