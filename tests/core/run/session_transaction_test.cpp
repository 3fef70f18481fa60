/*
 * Checks how a session's transaction state is derived from run events and the text of the
 * statements they point to, without any connection. Events are fed one at a time to the tracker,
 * which updates an open flag and a statement count in place. A table of statements then checks the
 * word tests that recognise transaction commands.
 */
#include "core/run/session_transaction.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/run/transaction_words.h"

namespace vesk::core {
namespace {

// The outcome is the same for each index, so differing results can come only from the statement
// text the index selects.
RunEvent finished_outcome(std::size_t index) {
  return RunEvent{RunEvent::StatementFinished{StatementResult{StatementOutcome{DoneOutcome{"X"}, {}}}, index, 1, 1}};
}

TEST(TrackSessionTransaction, CountsStatementsInsideTheTransaction) {
  const std::vector<ScriptStatement> statements = {
      {"begin", 1, 1},  {"insert into t values (1)", 2, 2}, {"update t set a = 2", 3, 3},
      {"rollback to savepoint s", 4, 4}, {"commit", 5, 5},
  };
  struct Step {
    std::size_t index;
    SessionTransaction after;
  };
  // One state is carried through all steps. BEGIN opens at 0, the two writes make it 1 and 2,
  // rolling back to a savepoint stays inside and counts as the third, and COMMIT resets it.
  const Step steps[] = {{0, {true, 0}}, {1, {true, 1}}, {2, {true, 2}}, {3, {true, 3}}, {4, {false, 0}}};
  SessionTransaction state;
  for (const Step& step : steps) {
    SCOPED_TRACE(statements[step.index].text);
    track_session_transaction(finished_outcome(step.index), statements, SqlDialect::Postgres, state);
    EXPECT_EQ(state, step.after);
  }
}

TEST(TrackSessionTransaction, OnlyStatementsThatRanCount) {
  const std::vector<ScriptStatement> statements = {{"select 1", 1, 1}};
  const RunEvent ignored[] = {
      RunEvent{RunEvent::StatementStarted{0}},
      RunEvent{RunEvent::StatementFinished{StatementResult{VeskError::other("x")}, 0, 1, 1}},
      RunEvent{RunEvent::StatementFinished{StatementResult{SkipReason::AfterError}, 0, 0, 1}},
      RunEvent{RunEvent::Warning{"w"}},
      finished_outcome(1),  // beyond the statements
  };
  for (const RunEvent& event : ignored) {
    // Each event starts from a fresh open transaction with count 4, so one wrongly counted event
    // cannot hide behind another.
    SessionTransaction state{true, 4};
    track_session_transaction(event, statements, SqlDialect::Postgres, state);
    EXPECT_EQ(state, (SessionTransaction{true, 4})) << event.kind();
  }
  SessionTransaction state{true, 4};
  track_session_transaction(finished_outcome(0), statements, SqlDialect::Postgres, state);
  EXPECT_EQ(state, (SessionTransaction{true, 5}));
}

TEST(TransactionWords, EndsAndCommands) {
  // command covers more than opens and ends together: savepoint and xa statements are commands
  // that do neither. Comments before the first word are skipped, and words must match whole, so
  // "commentary" is not a commit.
  struct Case {
    const char* text;
    bool opens;
    bool ends;
    bool command;
  };
  const Case cases[] = {
      {"BEGIN", true, false, true},
      {"start transaction read only", true, false, true},
      {"/* c */ commit", false, true, true},
      {"end", false, true, true},
      {"abort", false, true, true},
      {"rollback", false, true, true},
      {"rollback to savepoint s", false, false, true},
      {"rollback work to s", false, false, true},
      {"savepoint s", false, false, true},
      {"release savepoint s", false, false, true},
      {"xa start 'x'", false, false, true},
      {"select 'commit'", false, false, false},
      {"commentary", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LeadingWords words = leading_words(c.text, SqlDialect::Postgres);
    EXPECT_EQ(opens_transaction(words), c.opens);
    EXPECT_EQ(ends_transaction(words), c.ends);
    EXPECT_EQ(is_transaction_command(c.text, SqlDialect::Postgres), c.command);
  }
}

}  // namespace
}  // namespace vesk::core
