/*
 * Checks the text an agent gets back for a finished run. No SQL is executed: run_of splits a
 * script and puts ready-made outcomes into the run record, and reply passes that record to
 * build_run_reply with a character cap and a keeper for result rows. The tests compare the text,
 * outcome, words and result id, and look at which results are still kept. One test also reads a
 * run through the owner's header and summary, and the last formats an explain plan.
 */
#include "engine/agents/agent_run_reply.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/text/unicode_text.h"
#include "core/run/run_event.h"
#include "core/sql/statement_splitter.h"
#include "engine/runs/run_words.h"

namespace vesk::engine {
namespace {

// With its line break this is 60 characters long, which sets the limits in the error test below.
constexpr std::string_view cut_line = "\n... the rest of the error was cut to fit the character cap.";

class RunReplyText : public ::testing::Test {
 protected:
  // Each outcome names its statement by an index from 0, so the list has to agree with what the
  // splitter finds in sql.
  SharedRun run_of(std::string_view sql, std::vector<StatementResult> outcomes,
                   std::vector<std::string> warnings = {}) {
    auto statements = core::split_statements(sql, core::SqlDialect::Postgres, false, false);
    SharedRun run = run_record_new(1, std::string(sql), std::string(sql), std::move(statements),
                                   core::SqlDialect::Postgres);
    run->control.outcomes = std::move(outcomes);
    run->control.warnings = std::move(warnings);
    return run;
  }

  static StatementResult entry(StatementOutcome outcome, std::uint64_t statement, std::uint32_t line) {
    StatementResult result;
    result.outcome = std::move(outcome);
    result.statement = statement;
    result.start_line = line;
    return result;
  }

  // Each row has a number and 40 letters, so a few rows already fill a good part of a small
  // character cap.
  static StatementResult rows_entry(std::size_t count, std::uint64_t statement, std::uint32_t line) {
    auto rows = std::make_shared<HeldRows>();
    for (std::size_t i = 0; i < count; ++i) rows->push_back(core::Row{std::to_string(i), std::string(40, 'v')});
    return entry(RowsResult{{{"id", "int4", std::nullopt, false}, {"note", "text", std::nullopt, false}},
                            std::move(rows), false},
                 statement, line);
  }

  RunReply reply(const RunRecord& run, std::uint32_t char_cap, std::string time_limit_words = {}) {
    // keep hands out r1, r2 and so on, and drop removes the id again, so kept_ shows what is still
    // held once the reply is built.
    ResultKeeper keeper{.keep =
                            [this](std::uint64_t index) {
                              kept_.push_back("r" + std::to_string(++counter_));
                              indexes_.push_back(index);
                              return kept_.back();
                            },
                        .drop = [this](const std::string& id) { std::erase(kept_, id); }};
    return build_run_reply(run, RunReplyLimits{"Shop (Dev)", 100, char_cap, std::move(time_limit_words)}, keeper);
  }

  std::vector<std::string> kept_;
  // Grows with each keep and, unlike kept_, is not reduced by drop.
  std::vector<std::uint64_t> indexes_;
  std::uint64_t counter_ = 0;
};

TEST_F(RunReplyText, SeveralStatementsGetLineHeadersAndCountsWithThousands) {
  auto run = run_of("UPDATE t SET a = 1 WHERE id = 1;\nDELETE FROM t WHERE a > 0;\nCREATE INDEX i ON t (a)",
                    {entry(ChangedResult{"UPDATE", 1}, 0, 1), entry(ChangedResult{"DELETE", 1234}, 1, 2),
                     entry(DoneResult{"CREATE INDEX"}, 2, 3)});
  const RunReply got = reply(*run, 40000);
  EXPECT_EQ(got.text,
            "Statement at line 1:\nUPDATE: 1 row changed.\n\nStatement at line 2:\nDELETE: 1,234 rows changed.\n\n"
            "Statement at line 3:\nCREATE INDEX: done.");
  EXPECT_EQ(got.outcome, "ran");
  EXPECT_FALSE(got.result_id);

  auto single = run_of("DELETE FROM t WHERE a > 0", {entry(ChangedResult{"DELETE", 0}, 0, 1)});
  EXPECT_EQ(reply(*single, 40000).text, "DELETE: 0 rows changed.");
}

TEST_F(RunReplyText, AnErrorIsCutAtItsBudgetOrLeftOut) {
  struct Case {
    std::uint32_t cap;
    bool shown;
    bool cut;
  };
  // At a cap of 100 the cut line leaves 40 characters: the prefix takes 7, then come 33 of the 200
  // letters. At 60 the cut line is all that fits, and at 59 not even that does, so the result is
  // left out. The message used at 400 is short enough to appear whole.
  const Case cases[] = {{100, true, true}, {60, true, true}, {59, false, false}, {40, false, false},
                        {39, false, false}, {400, true, false}};
  for (const auto& c : cases) {
    core::VeskError error = core::VeskError::other(std::string(200, 'x'));
    if (c.cap == 400) error.message = "relation \"nope\" does not exist";
    auto run = run_of("SELECT * FROM nope", {entry(error, 0, 1)});
    const RunReply got = reply(*run, c.cap);
    EXPECT_EQ(got.outcome, "failed") << c.cap;
    // The words keep the full message, whatever the cap does to the text.
    EXPECT_EQ(got.words, error.message) << c.cap;
    if (!c.shown) {
      // This notice is given in full even though it is longer than the caps that lead to it.
      EXPECT_EQ(got.text,
                "1 more result was not shown: this reply reached the connection's character cap. Run fewer "
                "statements at once.")
          << c.cap;
      continue;
    }
    if (c.cut) {
      EXPECT_EQ(base::count_code_points(got.text), c.cap);
      EXPECT_TRUE(got.text.ends_with(cut_line)) << got.text;
      EXPECT_TRUE(got.text.starts_with("Error: xxx") || c.cap == 60) << got.text;
    } else {
      EXPECT_EQ(got.text, "Error: relation \"nope\" does not exist");
    }
  }
}

TEST_F(RunReplyText, AStatementTheQueryTimeOutStoppedReadsTheTimeOutsWords) {
  struct Case {
    std::optional<std::uint64_t> timed_out;
    core::ErrorKind kind;
    std::string message;
    std::string text;
    std::string outcome;
    std::string limit_words;  // a limit of the agents' own
  };
  // The time-out's words replace the error when timed_out is set and the error is of kind
  // Cancelled. The agents' own limit words are then used if there are some, otherwise the query
  // timeout with its seconds. The outcome follows timed_out alone, so disk full keeps its message
  // and still ends as timed_out.
  const Case cases[] = {
      {1, core::ErrorKind::Cancelled, "Stopped", "Stopped by the query timeout after 1 second.", "timed_out"},
      {30, core::ErrorKind::Cancelled, "Stopped", "Stopped by the query timeout after 30 seconds.", "timed_out"},
      {300, core::ErrorKind::Cancelled, "Stopped", "Stopped after 300 seconds.", "timed_out",
       "Stopped after 300 seconds."},
      // Stopped by the owner, not the time-out: an error like any other.
      {std::nullopt, core::ErrorKind::Cancelled, "Stopped", "Error on line 1: Stopped", "failed",
       "Stopped after 300 seconds."},
      // The database's own failure keeps its words even when the run later
      // passed its time-out.
      {1, core::ErrorKind::Other, "disk full", "Error on line 1: disk full", "timed_out"},
  };
  for (const Case& c : cases) {
    core::VeskError error(c.kind, c.message);
    error.line = 1;
    auto run = run_of("SELECT pg_sleep(60);\nSELECT 1", {entry(error, 0, 1), entry(SkippedResult{1}, 1, 2)});
    run->control.timed_out = c.timed_out;
    const RunReply got = reply(*run, 40000, c.limit_words);
    EXPECT_EQ(got.text, "Statement at line 1:\n" + c.text + "\n\nStatement at line 2:\nSkipped: the run was stopped.")
        << c.text;
    EXPECT_EQ(got.outcome, c.outcome) << c.text;
    // The words leave out the prefix with the line number, which belongs to the text.
    EXPECT_EQ(got.words, c.text.starts_with("Error on line 1: ") ? c.message : c.text);
  }
}

TEST_F(RunReplyText, AReadWhoseRowsDidNotFitInMemoryFailsTheCallAndCountsAsNotRan) {
  const std::string too_large =
      "The result was too large: VESK ran out of memory reading its rows, so nothing of it is kept. Select fewer "
      "rows or columns.";
  const auto past_memory = static_cast<std::uint8_t>(core::SkipReason::TooLarge);
  const auto after_error = static_cast<std::uint8_t>(core::SkipReason::AfterError);
  auto run = run_of("SELECT repeat('x', 100000000);\nSELECT 1",
                    {entry(SkippedResult{past_memory}, 0, 1), entry(SkippedResult{after_error}, 1, 2)});
  // The first entry is a SkippedResult and not an error, yet TooLarge makes the whole call failed
  // and supplies its words.
  const RunReply got = reply(*run, 40000);
  EXPECT_EQ(got.text, "Statement at line 1:\n" + too_large +
                          "\n\nStatement at line 2:\nSkipped: an earlier statement failed.");
  EXPECT_EQ(got.outcome, "failed");
  EXPECT_EQ(got.words, too_large);
  EXPECT_FALSE(got.result_id);

  // The owner's run reads it as a result not kept, and its footer does not
  // count it among the statements that ran.
  const StatementHeader header = statement_header(*run, std::nullopt, 0, run->control.outcomes[0]);
  EXPECT_EQ(header.skipped, "tooLarge");
  EXPECT_EQ(header.message, "The result was too large to keep");
  const RunSummaryValues summary = run_summary_text(*run, run->control, RunEnd{.stopped_at = 0, .total_ms = 5});
  EXPECT_EQ(summary.footer, "Stopped \u00b7 0 statements ran \u00b7 5 ms");
}

TEST_F(RunReplyText, RowsAreKeptOnlyWhileShownAndWarningsStayWithinAQuarter) {
  auto run = run_of("SELECT 1;\nSELECT 2", {rows_entry(3, 0, 1), rows_entry(3, 1, 2)},
                    {std::string(40, 'w'), std::string(40, 'y'), "z"});
  const RunReply got = reply(*run, 4000);
  EXPECT_EQ(kept_, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(indexes_, (std::vector<std::uint64_t>{0, 1}));
  // With two results kept, the reply carries the id of the first.
  EXPECT_EQ(got.result_id, "r1");
  EXPECT_TRUE(got.text.starts_with("Statement at line 1:\n")) << got.text;
  EXPECT_NE(got.text.find("\n\nStatement at line 2:\n"), std::string::npos);
  EXPECT_NE(got.text.find("Warning: " + std::string(40, 'w')), std::string::npos);
  // The second warning would pass 4000 / 4 only with a smaller cap.
  EXPECT_NE(got.text.find("Warning: " + std::string(40, 'y')), std::string::npos);

  // Removes what the first reply kept, so the check for an empty list speaks for the second reply
  // alone.
  kept_.clear();
  // A quarter of 250 is 62 characters. The first warning takes 49 with its prefix and fits; the
  // second would bring the total to at least 98. The short z after it is left out as well.
  const RunReply small = reply(*run, 250);
  EXPECT_NE(small.text.find("Warning: " + std::string(40, 'w')), std::string::npos);
  EXPECT_EQ(small.text.find("Warning: " + std::string(40, 'y')), std::string::npos);
  EXPECT_EQ(small.text.find("Warning: z"), std::string::npos);
  // Neither rows block fits in 250 characters with the reserve of a
  // script, so nothing stays kept and no id is shown.
  EXPECT_TRUE(kept_.empty());
  EXPECT_FALSE(small.result_id);
  EXPECT_TRUE(small.text.starts_with("2 more results were not shown")) << small.text;
}

TEST_F(RunReplyText, PlanStepsAreIndentedByDepth) {
  core::ExplainPlan plan;
  plan.native = "Hash Join\n  Seq Scan";
  // Depth 0 is indented by two spaces under the heading, and depth 1 by two more. The empty
  // description of Seq Scan drops the colon, and an empty property list drops the brackets.
  plan.nodes = {{"Hash Join", "Joins two inputs", 0, {{"cost", "1.5"}, {"rows", "10"}}},
                {"Seq Scan", "", 1, {}},
                {"Hash", "Builds a hash table", 1, {}}};
  EXPECT_EQ(agent_plan_text(plan),
            "Hash Join\n  Seq Scan\n\nPlan:\n  Hash Join: Joins two inputs (cost 1.5, rows 10)\n    Seq Scan\n    Hash: "
            "Builds a hash table");
  // Without steps the heading goes too, and the native text is all that remains.
  plan.nodes.clear();
  EXPECT_EQ(agent_plan_text(plan), "Hash Join\n  Seq Scan");
}

}  // namespace
}  // namespace vesk::engine
