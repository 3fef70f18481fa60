/*
 * Works out what is needed to read a held result again: the statement text to run, a table name
 * for it, and the connection, tab and session it came from. Two tests check the text helpers
 * alone, case by case. The others put a run and a matching tab session straight into the engine's
 * tables and then resolve results by run and index, so no statement is executed.
 */
#include "engine/results/held_result_source.h"

#include <gtest/gtest.h>

#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::SqlDialect;

TEST(RereadableSqlTest, OnlySelectOrWithUpToTheLastTokenThatIsNotASemicolon) {
  struct Case {
    std::string_view statement;
    SqlDialect dialect;
    std::optional<std::string> expected;
  };
  // Comments before the statement stay, while closing semicolons and whatever follows them are
  // cut. A semicolon inside quotes is part of a token and survives. The first real token decides
  // the rest: a quoted 'select', a bracket or a longer word such as selects gives nothing.
  const Case cases[] = {
      {"select 1;", SqlDialect::Postgres, "select 1"},
      {"-- all\nSELECT a FROM t;; -- done", SqlDialect::Postgres, "-- all\nSELECT a FROM t"},
      {"/* c */ WiTh x AS (SELECT 1) SELECT * FROM x", SqlDialect::Sqlite, "/* c */ WiTh x AS (SELECT 1) SELECT * FROM x"},
      {"SELECT 'a;b' ;\n", SqlDialect::MySql, "SELECT 'a;b'"},
      {"SELECT 'it\\'s' -- x", SqlDialect::MySql, "SELECT 'it\\'s'"},
      {"'select' FROM t", SqlDialect::Postgres, std::nullopt},
      {"-- c\nVALUES (1)", SqlDialect::Postgres, std::nullopt},
      {"SHOW TABLES", SqlDialect::MySql, std::nullopt},
      {"EXPLAIN SELECT 1", SqlDialect::Postgres, std::nullopt},
      {"INSERT INTO t SELECT 1", SqlDialect::Postgres, std::nullopt},
      {"(SELECT 1)", SqlDialect::Postgres, std::nullopt},
      {"selects 1", SqlDialect::Postgres, std::nullopt},
      {"-- only a comment\n;", SqlDialect::Postgres, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rereadable_sql(c.statement, c.dialect), c.expected) << c.statement;
}

TEST(SourceTableTest, TheOnlyFromTableWithoutItsOuterQuotes) {
  struct Case {
    std::string_view statement;
    SqlDialect dialect;
    std::string_view expected;
  };
  // The name falls back to query_result when there is no FROM or more than one, as in the UNION.
  // Square brackets are kept, unlike double quotes and backticks.
  const Case cases[] = {
      {"SELECT * FROM \"orders\"", SqlDialect::Postgres, "orders"},
      {"SELECT * FROM `orders` WHERE id = 1", SqlDialect::MySql, "orders"},
      {"SELECT * FROM [orders]", SqlDialect::Sqlite, "[orders]"},
      {"SELECT 1 FROM a UNION SELECT 2 FROM b", SqlDialect::Postgres, "query_result"},
      {"SELECT 1", SqlDialect::Postgres, "query_result"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_table_of(c.statement, c.dialect), c.expected) << c.statement;
}

class ResolveHeldResultTest : public test::EngineFixture {
 protected:
  // A run of two statements: the first left two result sets, the second a
  // change.
  SharedRun hold(std::uint64_t job, bool ended, std::uint64_t tab = 3) {
    SharedRun run = run_record_new(job, "", "", {{"SELECT * FROM \"t\";", 1, 1}, {"UPDATE t SET a = 1", 2, 2}},
                                   SqlDialect::Postgres);
    {
      // The outcomes form one flat list: indexes 0 and 1 are the two result sets of the SELECT,
      // and index 2 is the UPDATE, which has no rows.
      std::lock_guard guard(run->control_mutex);
      auto rows = std::make_shared<const HeldRows>(HeldRows{{"1"}});
      run->control.outcomes.push_back({.outcome = RowsResult{.columns = {{.name = "a"}}, .rows = rows, .capped = true},
                                       .statement = 0,
                                       .set = 1});
      run->control.outcomes.push_back({.outcome = RowsResult{.columns = {{.name = "b"}}, .rows = rows},
                                       .statement = 0,
                                       .set = 2});
      run->control.outcomes.push_back({.outcome = ChangedResult{"UPDATE", 1}, .statement = 1});
      // Without a summary the run counts as still going, whatever outcomes it already has.
      if (ended) run->control.summary = RunEnd{};
    }
    hold_run(engine(), run);
    TabSession session = new_tab_session(7, 1);
    // Ties the tab to the run. Resolving starts from a run id and finds the tab whose last run it
    // is, so this must be the same job.
    session.last_run = job;
    session.session = 40;
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions[{7, tab}] = std::move(session);
    return run;
  }
};

TEST_F(ResolveHeldResultTest, FindsTheTabAndTheSqlOfTheFirstResultSetOnly) {
  hold(9, true);
  auto first = resolve_held_result(engine(), 9, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sql, "SELECT * FROM \"t\"");
  EXPECT_EQ(first->source_table, "t");
  EXPECT_EQ(first->conn, 7u);
  EXPECT_EQ(first->tab, 3u);
  EXPECT_EQ(first->session, 40u);
  EXPECT_TRUE(first->capped);
  EXPECT_FALSE(first->token);

  auto second = resolve_held_result(engine(), 9, 1);
  ASSERT_TRUE(second);
  // Both sets come from the same statement, but only the first gets its text back; the table name
  // is given for either.
  EXPECT_FALSE(second->sql);
  EXPECT_EQ(second->source_table, "t");
}

TEST_F(ResolveHeldResultTest, RefusalsInTheirOrder) {
  hold(9, true);
  // Uses tab 4 because a second run on tab 3 would replace run 9 as that tab's last one.
  hold(10, false, 4);
  struct Case {
    std::uint64_t run;
    std::uint64_t index;
    std::string_view message;
  };
  // Run 11 was never held and run 10 has not ended. Index 2 is the UPDATE and index 3 lies past
  // the end; both get the same message.
  const Case cases[] = {
      {11, 0, results_not_held_message},
      {10, 0, run_still_going_message},
      {9, 2, result_has_no_rows_message},
      {9, 3, result_has_no_rows_message},
  };
  for (const Case& c : cases) {
    auto found = resolve_held_result(engine(), c.run, c.index);
    ASSERT_FALSE(found) << c.run << "/" << c.index;
    EXPECT_EQ(found.error().message, c.message);
    EXPECT_EQ(found.error().kind, core::ErrorKind::Other);
  }
  // Held, but no tab holds it as its last run any more.
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    // The run stays in the engine, yet the answer is the same as for one that was never held,
    // since no session is left to read it again with.
    engine().tab_sessions->sessions[{7, 3}].last_run = 12;
  }
  auto gone = resolve_held_result(engine(), 9, 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, results_not_held_message);
}

}  // namespace
}  // namespace vesk::engine
