/*
 * Tests how a statement is reduced to a verb and a target, and how a script is put into plain
 * words with its concerns. Scripts are assessed first and that assessment is what gets described.
 * The last test covers stored activity rows, where the SQL rules come from the saved connection,
 * so the store has to hold it before the row is read.
 */
#include "engine/agents/statement_verbs.h"

#include <gtest/gtest.h>

#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::EngineKind;

// An empty expected value means the statement gets no verb at all, which differs from a verb
// without a target, as for "SELECT 1".
struct VerbCase {
  std::string_view sql;
  EngineKind dialect;
  std::optional<StatementVerb> expected;
};

TEST(StatementVerbs, VerbAndTargetOfOneStatement) {
  // The verb belongs to the main statement, so a leading WITH is passed over, and modifiers such
  // as LOW_PRIORITY, QUICK or ONLY are not mistaken for the target. The target keeps its qualifier
  // and quotes as written. Of a join, the first table is named. CREATE, DROP and ALTER count only
  // for tables here, and a statement that is unclosed or wrapped in parentheses gives nothing.
  const VerbCase cases[] = {
      {"WITH x AS (SELECT 1) DELETE FROM t WHERE a = 1", EngineKind::Postgres, StatementVerb{"DELETE", "t"}},
      {"SELECT * FROM a JOIN b ON a.id = b.id", EngineKind::Postgres, StatementVerb{"SELECT", "a"}},
      {"SELECT 1", EngineKind::Postgres, StatementVerb{"SELECT", std::nullopt}},
      {"INSERT LOW_PRIORITY IGNORE INTO shop.orders VALUES (1)", EngineKind::MySql,
       StatementVerb{"INSERT", "shop.orders"}},
      {"INSERT OR REPLACE INTO t (a) VALUES (1)", EngineKind::Sqlite, StatementVerb{"INSERT", "t"}},
      {"UPDATE ONLY \"Users\" SET a = 1", EngineKind::Postgres, StatementVerb{"UPDATE", "\"Users\""}},
      {"DELETE QUICK FROM t", EngineKind::MySql, StatementVerb{"DELETE", "t"}},
      {"TRUNCATE TABLE ONLY t", EngineKind::Postgres, StatementVerb{"TRUNCATE", "t"}},
      {"CREATE TEMP TABLE IF NOT EXISTS x (a int)", EngineKind::Postgres, StatementVerb{"CREATE TABLE", "x"}},
      {"CREATE VIEW v AS SELECT 1", EngineKind::Postgres, std::nullopt},
      {"DROP TABLE IF EXISTS a", EngineKind::Postgres, StatementVerb{"DROP TABLE", "a"}},
      {"DROP VIEW v", EngineKind::Postgres, std::nullopt},
      {"ALTER TABLE IF EXISTS ONLY t ADD c int", EngineKind::Postgres, StatementVerb{"ALTER TABLE", "t"}},
      {"ALTER INDEX i RENAME TO j", EngineKind::Postgres, std::nullopt},
      {"WITH x AS (SELECT 1", EngineKind::Postgres, std::nullopt},
      {"(SELECT 1)", EngineKind::Postgres, std::nullopt},
      {"-- only a comment", EngineKind::Postgres, std::nullopt},
      {"VACUUM", EngineKind::Postgres, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statement_verb_and_target(c.sql, c.dialect, c.dialect == EngineKind::MySql, false), c.expected)
        << c.sql;
  }
}

// Uses the same dialect and flags that the tests pass to describe_statement_effects, so both steps
// read the SQL by the same rules.
core::ScriptAssessment assess(std::string_view sql) { return core::assess_script(sql, EngineKind::Postgres, false, false); }

TEST(StatementVerbs, EffectsSummaryAndConcerns) {
  // Only the first three statements are described, in script order, while the count covers all
  // five.
  const auto five = describe_statement_effects(
      assess("DELETE FROM orders WHERE id = 1; SELECT * FROM users; UPDATE carts SET a = 1 WHERE b = 2; "
             "SELECT 1; SELECT 2"),
      EngineKind::Postgres, false, false);
  EXPECT_EQ(five.summary,
            "5 statements, showing the first 3. Deletes rows from orders. Reads data from users. Updates rows in "
            "carts.");

  // Three statements still fit, so the "showing the first" part is absent. A SELECT without a
  // table reads "from the database", and DROP VIEW, which has no verb here, gets the general
  // sentence.
  const auto three = describe_statement_effects(assess("SELECT 1; DROP VIEW v; INSERT INTO t VALUES (1)"),
                                                EngineKind::Postgres, false, false);
  EXPECT_EQ(three.summary,
            "3 statements. Reads data from the database. Runs a database statement whose effects VESK cannot fully "
            "describe. Inserts rows into t.");

  // A single statement is described without a count in front.
  const auto one = describe_statement_effects(assess("SELECT * FROM users"), EngineKind::Postgres, false, false);
  EXPECT_EQ(one.summary, "Reads data from users.");
  EXPECT_EQ(one.concerns,
            std::vector<std::string>{"Reads may expose sensitive data and can be expensive on large datasets."});

  const auto none = describe_statement_effects(assess(""), EngineKind::Postgres, false, false);
  EXPECT_EQ(none.summary, "");

  // The same concern twice is said once; the write line comes last.
  const auto deletes = describe_statement_effects(assess("DELETE FROM t; DELETE FROM t"), EngineKind::Postgres,
                                                  false, false);
  // Calling front() on an empty vector is undefined, so the test must stop here if there are no
  // concerns.
  ASSERT_FALSE(deletes.concerns.empty());
  EXPECT_EQ(deletes.concerns.front(), "No WHERE clause, so every row in t may be affected.");
  EXPECT_EQ(std::count(deletes.concerns.begin(), deletes.concerns.end(), deletes.concerns.front()), 1);
  EXPECT_EQ(deletes.concerns.back(),
            "Writes may affect related rows through triggers or constraints and may hold database locks.");
}

class ActivityVerbs : public test::EngineFixture {};

TEST_F(ActivityVerbs, RowsReadWithTheirConnectionsRulesOrPostgresWhenItIsGone) {
  // Saved as a MySQL connection under the id "m", which is how the row below finds its dialect.
  auto mysql = postgres("m");
  mysql.engine = EngineKind::MySql;
  save_connection(mysql);
  AgentActivityEntry row;
  // "#" starts a comment on MySQL only.
  row.sql = "# note\nDELETE FROM t";
  row.connection_id = "m";
  EXPECT_EQ(activity_verb_and_target(*store_, row), (StatementVerb{"DELETE", "t"}));
  // No connection has this id, so PostgreSQL rules apply. There "#" does not start a comment, the
  // text begins with no known verb, and the same SQL gives nothing.
  row.connection_id = "gone";
  EXPECT_EQ(activity_verb_and_target(*store_, row), std::nullopt);
  // SQL of nothing but white space has no verb either.
  row.sql = "  \n ";
  EXPECT_EQ(activity_verb_and_target(*store_, row), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
