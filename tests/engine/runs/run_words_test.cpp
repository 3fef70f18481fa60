/*
 * Checks the words, counts and payloads built from the results of a script run. Most tests build a
 * run record with make_run, append outcomes through record_statement_result while holding
 * control_mutex, then read them back as a header, a summary, a column list or one cell. Readers
 * address an outcome by the position at which it was recorded, not by its statement index. The
 * cell lookup goes through the engine by run number, so the run must be held there first.
 */
#include "engine/runs/run_words.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "engine/runs/count_text.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/statement_record.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

TEST(CountTextTest, CommasBeforeEachGroupOfThree) {
  // Covers the edges of the grouping: 999 has no comma, 1000 gets the first, and the largest
  // 64-bit value gets six.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0"},         {999, "999"},           {1000, "1,000"},
      {50000, "50,000"}, {1000000, "1,000,000"}, {18446744073709551615u, "18,446,744,073,709,551,615"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(format_thousands(count), text) << count;
}

TEST(RunWordsTest, DurationWords) {
  // What is left over is cut off, not rounded: 119 is 1 minute. 183600 is 2 * 86400 + 3 * 3600, so
  // 2 days 3 hours, while 86400 + 3599 falls short of another hour and stays 1 day.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 seconds"}, {1, "1 second"},  {59, "59 seconds"},      {119, "1 minute"},
      {120, "2 minutes"}, {3600, "1 hour"}, {86400, "1 day"},      {90000, "1 day 1 hour"},
      {183600, "2 days 3 hours"}, {86400 + 3599, "1 day"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

SharedRun make_run(std::string sql, std::vector<core::ScriptStatement> statements) {
  // The same text goes in twice because no parameters are filled in, and 7 is the run number the
  // cell test looks up.
  return run_record_new(7, sql, sql, std::move(statements), core::SqlDialect::Postgres);
}

RowsResult rows_of(std::size_t count, bool capped = false) {
  HeldRows rows(count, core::Row{core::Cell("1")});
  return RowsResult{.columns = {{.name = "n", .type_name = "int4"}},
                    .rows = std::make_shared<const HeldRows>(std::move(rows)),
                    .capped = capped};
}

StatementHeader header_of(RunRecord& run, StatementOutcome outcome, std::uint64_t elapsed,
                          std::optional<std::uint64_t> timed_out = std::nullopt) {
  // One lock covers the append and the read, since the header is taken at size() - 1, which must
  // still be the outcome just added.
  std::lock_guard guard(run.control_mutex);
  // Written on each call, so leaving the argument out clears a timeout that an earlier call set on
  // the same run.
  run.control.timed_out = timed_out;
  (void)record_statement_result(run, std::move(outcome), 0, elapsed, 1, 1);
  return statement_header(run, timed_out, run.control.outcomes.size() - 1, run.control.outcomes.back());
}

TEST(RunWordsTest, HeaderMessagesAndFooters) {
  SharedRun run = make_run("SELECT n FROM t", {{.text = "SELECT n FROM t", .start_line = 1, .end_line = 1}});
  struct Case {
    StatementOutcome outcome;
    std::uint64_t elapsed;
    std::string_view message;
    std::string_view footer;
  };
  // The footer is the message plus the time, except that a capped result says how many rows are
  // shown instead, and a skipped statement adds nothing.
  const Case cases[] = {
      {rows_of(1), 5, "1 row", "1 row \u00b7 5 ms"},
      {rows_of(1234, true), 9, "1,234+ rows", "1,234+ rows \u00b7 showing the first 1,234"},
      {ChangedResult{.command = "UPDATE", .affected = 3}, 12, "UPDATE, 3 rows affected",
       "UPDATE, 3 rows affected \u00b7 12 ms"},
      {DoneResult{.command = "CREATE TABLE"}, 4, "CREATE TABLE", "CREATE TABLE \u00b7 4 ms"},
      {SkippedResult{.reason = 0}, 0, "Not run", "Not run"},
  };
  for (const Case& c : cases) {
    const StatementHeader header = header_of(*run, c.outcome, c.elapsed);
    EXPECT_EQ(header.message, c.message);
    EXPECT_EQ(header.footer, c.footer);
  }
}

TEST(RunWordsTest, ErrorLinesByKind) {
  SharedRun run = make_run("SELECT 1", {{.text = "SELECT 1", .start_line = 1, .end_line = 1}});
  // The words for a Cancelled error depend on the timed_out value: with 30 they name the timeout,
  // without one they say the statement was stopped.
  core::VeskError cancelled(core::ErrorKind::Cancelled, "Stopped");
  cancelled.detail = "never shown";

  auto timed = header_of(*run, cancelled, 0, 30);
  EXPECT_EQ(timed.error->primary, "Stopped by the query timeout after 30 seconds.");
  EXPECT_EQ(timed.error->secondary, "Change the timeout in Settings > Editor.");
  EXPECT_EQ(timed.error->detail, std::nullopt);
  EXPECT_EQ(header_of(*run, cancelled, 0, 1).error->primary, "Stopped by the query timeout after 1 second.");
  auto owner = header_of(*run, cancelled, 0);
  EXPECT_EQ(owner.error->primary, "Stopped.");
  EXPECT_EQ(owner.error->secondary, "The statement was cancelled on the server.");

  core::VeskError database(core::ErrorKind::Other, "relation \"x\" does not exist");
  // With server filled in, the message is shown as it came, in monospace and with no second line.
  database.server = database.message;
  auto own = header_of(*run, database, 0);
  EXPECT_EQ(own.error->primary, database.message);
  EXPECT_EQ(own.error->secondary, std::nullopt);
  EXPECT_TRUE(own.error->monospace);
  EXPECT_EQ(own.message, own.error->primary);

  core::VeskError lost(core::ErrorKind::Lost, "Connection lost");
  // The detail of a Lost error moves up to the secondary line, whereas the plain error below keeps
  // it in detail.
  lost.detail = "server closed the connection";
  EXPECT_EQ(header_of(*run, lost, 0).error->secondary, "server closed the connection");
  core::VeskError other = core::VeskError::other("Something");
  other.detail = "kept as detail only";
  auto plain = header_of(*run, other, 0);
  EXPECT_EQ(plain.error->secondary, std::nullopt);
  EXPECT_EQ(plain.error->detail, "kept as detail only");
  EXPECT_FALSE(plain.error->monospace);
}

TEST(RunWordsTest, EmptyTableOnlyForOneTableWithWhere) {
  // Each result has no rows, but only the first statement has both a single table and a WHERE, so
  // only it names a table.
  for (const auto& [sql, table] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"SELECT * FROM users WHERE id = 0", "users"},
           {"SELECT * FROM users", std::nullopt},
           {"SELECT * FROM a WHERE 1 = 0 UNION SELECT * FROM b WHERE 1 = 0", std::nullopt},
       }) {
    SharedRun run = make_run(sql, {{.text = sql, .start_line = 1, .end_line = 1}});
    EXPECT_EQ(header_of(*run, rows_of(0), 1).empty_table, table) << sql;
  }
}

TEST(RunWordsTest, SummaryOfAFailedScript) {
  SharedRun run = make_run("SELECT 1;\n\n\nSELECT x;\nSELECT 3", {{.text = "SELECT 1", .start_line = 1, .end_line = 1},
                                                                 {.text = "SELECT x", .start_line = 4, .end_line = 4},
                                                                 {.text = "SELECT 3", .start_line = 5, .end_line = 5}});
  core::VeskError failed = core::VeskError::other("column \"x\" does not exist");
  failed.line = 4;
  {
    std::lock_guard guard(run->control_mutex);
    (void)record_statement_result(*run, rows_of(1), 0, 1, 1, 1);
    (void)record_statement_result(*run, failed, 1, 1, 4, 1);
    (void)record_statement_result(*run, SkippedResult{.reason = 0}, 2, 0, 5, 1);
  }
  RunEnd end{.stopped_at = std::nullopt, .total_ms = 33, .cancelled = false};
  RunSummaryValues summary;
  {
    std::lock_guard guard(run->control_mutex);
    summary = run_summary_text(*run, run->control, end);
  }
  // Three outcomes are recorded, but the skipped one doesn't count as run. The selected value is
  // the position of the failed outcome.
  EXPECT_EQ(summary.statements_ran, 2u);
  EXPECT_EQ(summary.footer, "2 statements ran \u00b7 33 ms");
  EXPECT_EQ(summary.finished, "Stopped at line 4. Finished in 33 ms, 2 statements ran.");
  EXPECT_EQ(summary.selected, 1u);
  EXPECT_EQ(summary.stopped_at_line, 4u);

  end.stopped_at = 1;
  const base::json::Value payload = run_summary_payload(*run, end, "failed");
  // The whole text is compared, so key order and explicit nulls count too. The start time varies,
  // so it's read from the run.
  EXPECT_EQ(base::json::to_string(payload),
            "{\"type\":\"summary\",\"outcome\":\"failed\",\"summary\":{\"totalMs\":33,\"ranAt\":" +
                std::to_string(run->started_at_ms) +
                ",\"stoppedAt\":1,\"cancelled\":false,\"timedOut\":false,\"timeoutSecs\":null,\"statementsRan\":2,"
                "\"footer\":\"Stopped \u00b7 2 statements ran \u00b7 33 ms\",\"finished\":\"Stopped at line 4. "
                "Finished in 33 ms, 2 statements ran.\",\"stoppedAtLine\":4,\"selected\":1,\"changesCatalog\":false},"
                "\"transaction\":null}");
}

TEST(RunWordsTest, SummaryOfARunWithoutResults) {
  SharedRun run = make_run("", {});
  std::lock_guard guard(run->control_mutex);
  const RunSummaryValues summary = run_summary_text(*run, run->control, RunEnd{});
  EXPECT_EQ(summary.selected, std::nullopt);
  EXPECT_EQ(summary.footer, "0 statements ran \u00b7 0 ms");
}

TEST(RunWordsTest, ColumnsOnlyOfRowsResults) {
  SharedRun run = make_run("SELECT n", {{.text = "SELECT n", .start_line = 1, .end_line = 1}});
  {
    std::lock_guard guard(run->control_mutex);
    (void)record_statement_result(*run, rows_of(2), 0, 1, 1, 1);
    (void)record_statement_result(*run, DoneResult{.command = "SET"}, 0, 1, 1, 2);
  }
  // Both results belong to statement 0, so position 1 is the SET, which has no columns. A position
  // past the end also gives an empty answer.
  EXPECT_EQ(result_columns_at(*run, 0)->front().name, "n");
  EXPECT_EQ(result_columns_at(*run, 1), std::nullopt);
  EXPECT_EQ(result_columns_at(*run, 5), std::nullopt);
}

class HeldCellTextTest : public test::EngineFixture {};

TEST_F(HeldCellTextTest, TheCellOrWhyThereIsNone) {
  SharedRun run = make_run("SELECT n", {{.text = "SELECT n", .start_line = 1, .end_line = 1}});
  {
    std::lock_guard guard(run->control_mutex);
    RowsResult held = rows_of(2);
    // Replaces the rows so that the second one holds a null cell.
    held.rows = std::make_shared<const HeldRows>(HeldRows{{core::Cell("a")}, {std::nullopt}});
    (void)record_statement_result(*run, held, 0, 1, 1, 1);
    (void)record_statement_result(*run, DoneResult{.command = "SET"}, 0, 1, 1, 2);
  }
  using Read = std::variant<std::optional<std::string>, CellTextMissing>;
  // Asked before hold_run, so the engine doesn't know run 7 yet.
  EXPECT_EQ(held_result_cell_text(engine(), 7, 0, 0, 0), Read(CellTextMissing::NoRun));
  hold_run(engine(), run);
  struct Case {
    std::uint64_t position, row, column;
    Read read;
  };
  // A null cell is an empty optional, which differs from a missing one. A bad row or column is
  // OutOfRange, while a position without rows, whether a SET or past the end, is NoResult.
  const Case cases[] = {
      {0, 0, 0, Read(std::optional<std::string>("a"))},
      {0, 1, 0, Read(std::optional<std::string>())},
      {0, 2, 0, Read(CellTextMissing::OutOfRange)},
      {0, 0, 1, Read(CellTextMissing::OutOfRange)},
      {1, 0, 0, Read(CellTextMissing::NoResult)},
      {9, 0, 0, Read(CellTextMissing::NoResult)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_result_cell_text(engine(), 7, c.position, c.row, c.column), c.read)
        << c.position << " " << c.row << " " << c.column;
  }
}

}  // namespace
}  // namespace vesk::engine
