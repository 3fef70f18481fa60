/*
 * Checks the decisions taken before a run starts: what the user is asked to confirm, in which
 * words, and when a locked connection refuses the script. The confirmation path is
 * split_statements, then assess_statement_effects, then build_confirmation, with
 * filter_statement_effects choosing which effects are asked about. Most tests work on plain
 * values; only the filter tests need an engine, since the safety settings live there. Expected
 * texts are compared in full, so a change of wording has to be made here too.
 */
#include "engine/runs/run_policy.h"

#include <gtest/gtest.h>

#include "core/sql/statement_splitter.h"
#include "engine/runs/confirmation.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::SqlDialect;
using core::StatementEffect;
using core::StatementEffectKind;

// The name "Shop" returns in the expected texts as "Connection: Shop". Database and label stay
// unset, so a test that needs them adds them itself.
RunContext context_on(std::optional<Environment> env, SqlDialect dialect = SqlDialect::Postgres) {
  RunContext context;
  context.connection_key = "c1";
  context.connection_name = "Shop";
  context.dialect = dialect;
  context.environment = env;
  return context;
}

std::vector<core::ScriptStatement> split(std::string_view sql, SqlDialect dialect = SqlDialect::Postgres) {
  return core::split_statements(sql, dialect, false, false);
}

// Splitting and assessing must use the same dialect, so both take it from the context. The
// statements go to build_confirmation along with the effects because the ALTER TABLE texts quote
// the whole statement.
ConfirmCopy confirm_for(std::string_view sql, const RunContext& context) {
  auto statements = split(sql, context.dialect);
  auto effects = core::assess_statement_effects(statements, context.dialect, false, false);
  return build_confirmation(effects, context, statements, false, false);
}

TEST(RunPolicyTest, EnvironmentTitles) {
  EXPECT_EQ(environment_title(context_on(Environment::Dev)), "Development");
  EXPECT_EQ(environment_title(context_on(Environment::Qa)), "QA / Staging");
  EXPECT_EQ(environment_title(context_on(Environment::Prod)), "Production");
  EXPECT_EQ(environment_title(context_on(Environment::Local)), "On this Mac");
  // With no label, environment or database there is nothing to name, and the title falls back to a
  // general phrase.
  EXPECT_EQ(environment_title(context_on(std::nullopt)), "this database");
  RunContext named = context_on(std::nullopt);
  named.database = "shop";
  EXPECT_EQ(environment_title(named), "shop");
  // Now label, environment and database are all set, and the label's name wins over the other two.
  named.label_name = "Staging db";
  named.environment = Environment::Prod;
  EXPECT_EQ(environment_title(named), "Staging db");
}

TEST(RunPolicyTest, ConfirmationTexts) {
  struct Case {
    std::string sql;
    ConfirmCopy copy;
  };
  const RunContext prod = context_on(Environment::Prod);
  // Each copy holds title, description, button text and a flag. The flag is false for the lone
  // DELETE and for CALL, and true once a TRUNCATE, DROP or dropping ALTER is present, as in the
  // last case with two statements. One dropped object is named in the title; two are counted. DROP
  // old_col without the word COLUMN still reads as a column. The trailing USING x does not fit the
  // known form, so that case gets the general title and button and no line per object.
  const std::vector<Case> cases = {
      {"DELETE FROM t", {"Run without a WHERE?", "This DELETE changes every row of t.", "Run anyway", false}},
      {"TRUNCATE orders",
       {"Empty orders?", "TRUNCATE orders on Production. This can't be undone.", "Empty table", true}},
      {"DROP TABLE orders", {"Drop orders?", "DROP TABLE orders on Production. This can't be undone.", "Drop", true}},
      {"CALL refresh()",
       {"Run CALL on Production?", "CALL runs code VESK can't inspect. Check what it changes before you run it.",
        "Run anyway", false}},
      {"ALTER TABLE users DROP COLUMN email",
       {"Drop column email?",
        "Table: users\nConnection: Shop\nEnvironment: Production\n\nDrop column email. This removes the column and "
        "all data stored in this column.\nReview the full statement before continuing. VESK cannot undo this "
        "change.\n\nALTER TABLE users DROP COLUMN email",
        "Drop column", true}},
      {"ALTER TABLE users DROP COLUMN a, DROP CONSTRAINT c CASCADE",
       {"Drop 2 objects from users?",
        "Table: users\nConnection: Shop\nEnvironment: Production\n\nDrop column a. This removes the column and all "
        "data stored in this column.\nDrop constraint c. This rule will no longer be enforced.\nCASCADE may also "
        "remove dependent objects.\nReview the full statement before continuing. VESK cannot undo this "
        "change.\n\nALTER TABLE users DROP COLUMN a, DROP CONSTRAINT c CASCADE",
        "Drop objects", true}},
      {"ALTER TABLE users DROP PRIMARY KEY",
       {"Drop primary key?",
        "Table: users\nConnection: Shop\nEnvironment: Production\n\nDrop primary key. This rule will no longer be "
        "enforced.\nReview the full statement before continuing. VESK cannot undo this change.\n\nALTER TABLE users "
        "DROP PRIMARY KEY",
        "Drop primary key", true}},
      {"ALTER TABLE IF EXISTS ONLY s.users DROP old_col, DROP INDEX ix",
       {"Drop 2 objects from s.users?",
        "Table: s.users\nConnection: Shop\nEnvironment: Production\n\nDrop column old_col. This removes the column "
        "and all data stored in this column.\nDrop index ix. Queries that use this index may become slower.\nReview "
        "the full statement before continuing. VESK cannot undo this change.\n\nALTER TABLE IF EXISTS ONLY s.users "
        "DROP old_col, DROP INDEX ix",
        "Drop objects", true}},
      {"ALTER TABLE users DROP COLUMN a USING x",
       {"Change table users?",
        "Table: users\nConnection: Shop\nEnvironment: Production\n\nReview the full statement before continuing. "
        "VESK cannot undo this change.\n\nALTER TABLE users DROP COLUMN a USING x",
        "Apply changes", true}},
      {"DELETE FROM a; DROP TABLE b",
       {"Run 2 risky statements?",
        "• DELETE without a WHERE changes every row of a.\n• DROP TABLE b\n\nThis runs on Production.", "Run anyway",
        true}},
  };
  for (const Case& c : cases) {
    // Names the SQL in a failure message, since all cases share one expectation line.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(confirm_for(c.sql, prod), c.copy);
  }
  // The searched text spans the end of the heading and the start of the body, so it also proves
  // that the database is the last heading line before the blank one.
  RunContext with_database = prod;
  with_database.database = "shop";
  EXPECT_NE(confirm_for("ALTER TABLE t DROP COLUMN x", with_database).description.find("Database: shop\n\nDrop"),
            std::string::npos);
}

TEST(RunPolicyTest, EffectLines) {
  // An empty target must leave out the "of" part: with the target t the line would end in "every
  // row of t."
  EXPECT_EQ(effect_line({StatementEffectKind::UnfilteredWrite, "UPDATE", ""}),
            "UPDATE without a WHERE changes every row.");
  // Without a target only the command is left, with no blank after it.
  EXPECT_EQ(effect_line({StatementEffectKind::Destructive, "TRUNCATE", ""}), "TRUNCATE");
  EXPECT_EQ(effect_line({StatementEffectKind::OpaqueCode, "DO", std::nullopt}), "DO runs code VESK can't inspect.");
}

TEST(RunPolicyTest, LockedConnectionsRefuseWritesWithTheEnvironmentTitle) {
  RunContext locked = context_on(Environment::Prod);
  locked.editing_locked = true;
  // One write refuses the whole script, even though it begins with a harmless SELECT. The INSERT
  // stands on the second line, and that is the line reported.
  auto refusal = read_only_refusal_for_run(locked, split("SELECT 1;\nINSERT INTO t VALUES (1)"), false, false);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message, "Production is read only.");
  EXPECT_EQ(refusal->hint, "Change data on Development, or unlock the connection first.");
  EXPECT_TRUE(refusal->detail);
  EXPECT_EQ(refusal->line, 2u);
  EXPECT_FALSE(read_only_refusal_for_run(locked, split("SELECT 1"), false, false));
  // Same Production context and the same INSERT, now let through: the lock decides, not the
  // environment.
  locked.editing_locked = false;
  EXPECT_FALSE(read_only_refusal_for_run(locked, split("INSERT INTO t VALUES (1)"), false, false));
}

TEST(RunPolicyTest, ResplitPiecesKeepTheLinesOfTheWholeScript) {
  std::vector<core::ScriptStatement> statements{{"SELECT 1; SELECT\n2", 3, 4}, {"-- only a comment", 6, 6}};
  auto pieces = resplit_statements(statements, SqlDialect::Postgres, false, false);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].start_line, 3u);
  EXPECT_EQ(pieces[1].start_line, 3u);
  EXPECT_EQ(pieces[1].end_line, 4u);
  // An entry with nothing but a comment is passed on as a piece, not dropped.
  EXPECT_EQ(pieces[2].text, "-- only a comment");
}

class EffectFilterTest : public test::EngineFixture {
 protected:
  void set_safety(bool where, bool drops) {
    // The settings are shared engine state, so they change under their mutex, which is free again
    // before the filter runs.
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.safety.ask_before_write_without_where = where;
    engine().settings->value.safety.confirm_drop_truncate = drops;
  }
};

TEST_F(EffectFilterTest, SettingsAndLabelRulesChooseWhatIsAsked) {
  // One effect of each kind, so every result below shows directly which kinds passed.
  const std::vector<StatementEffect> effects{{StatementEffectKind::UnfilteredWrite, "DELETE", "t"},
                                             {StatementEffectKind::Destructive, "TRUNCATE", "orders"},
                                             {StatementEffectKind::OpaqueCode, "CALL", std::nullopt}};
  // Reads the engine's settings anew at each call, so the same rules can give another answer after
  // set_safety.
  auto kinds = [&](const LabelRules& rules) {
    std::vector<StatementEffectKind> out;
    for (const auto& e : filter_statement_effects(engine(), effects, rules)) out.push_back(e.kind);
    return out;
  };
  LabelRules rules;  // drop "setting", no opaque
  set_safety(true, true);
  EXPECT_EQ(kinds(rules), (std::vector{StatementEffectKind::UnfilteredWrite, StatementEffectKind::Destructive}));
  // With both settings off and default rules nothing is asked; the CALL was already left out
  // above.
  set_safety(false, false);
  EXPECT_TRUE(kinds(rules).empty());
  // Always asks about TRUNCATE although the setting is off. The unfiltered DELETE has no such rule
  // here and stays silent with its setting.
  rules.drop = LabelDropRule::Always;
  rules.ask_opaque = true;
  EXPECT_EQ(kinds(rules), (std::vector{StatementEffectKind::Destructive, StatementEffectKind::OpaqueCode}));
  set_safety(true, true);
  // Never works the other way round: the setting is on again, yet TRUNCATE is not asked about.
  rules.drop = LabelDropRule::Never;
  rules.ask_opaque = false;
  EXPECT_EQ(kinds(rules), (std::vector{StatementEffectKind::UnfilteredWrite}));
}

}  // namespace
}  // namespace vesk::engine
