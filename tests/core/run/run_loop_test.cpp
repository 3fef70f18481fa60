/*
 * Runs small scripts through run_script_on_connection on a fake connection and checks the three
 * things left behind: the event stream, the RunSummary and the fake's log of calls. Statements are
 * faked by their text, so a test sets up answers, errors and on_start hooks first, then calls
 * run(), then drains the channel with events(). The hooks cancel the run or drop the listener
 * while a statement is under way, which needs no sleeps in the tests. Connection, cancel handle
 * and options outlast one run(), so a test with several runs has to reset whatever must not carry
 * over.
 */
#include "core/run/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/runtime/runtime.h"
#include "core/run/fake_run_connection.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::capped_rows;
using test::done;
using test::FakeStatement;
using test::finished;
using test::script;
using test::skipped;
using test::started;
using test::warning;

// Short waits keep the tests that sit out an unanswered cancel well under a second. The pauses (5
// ms growing to at most 20 ms) must stay far below give_up (150 ms), because the test of a server
// that ignores the cancel expects at least two attempts before the loop gives up.
RunLimits fast_limits() {
  RunLimits limits;
  limits.probe = 200ms;
  limits.cap_cancel = 200ms;
  limits.restore = 1s;
  limits.give_up = 150ms;
  limits.first_pause = 5ms;
  limits.longest_pause = 20ms;
  limits.receiver_check = 2ms;
  return limits;
}

// The fixture keeps its own sender, so the channel stays open between runs, and holds the receiver
// in an optional so that a test can destroy it in the middle of a run.
class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    sender_ = std::move(sender);
    receiver_.emplace(std::move(receiver));
  }

  // block_on returns only when the script has ended, so the statements and the fixture members
  // handed to the run outlive it. sender_ is not moved from, which lets a test call run() again on
  // the same channel. `in_transaction` tells the loop that a transaction is already open before
  // the first statement.
  RunSummary run(const std::vector<ScriptStatement>& statements, bool in_transaction = false) {
    ScriptRun run{std::chrono::steady_clock::now(), connection, connection.target, statements, cancel, sender_,
                  options,  in_transaction,          fast_limits()};
    return runtime_.block_on(run_script_on_connection(run));
  }

  // Draining empties the channel, so a second call returns only what was sent since the first.
  // Times are stripped because they differ from run to run and would break whole-event
  // comparisons. It must not be called after drop_listener(), when the optional is empty.
  std::vector<RunEvent> events() { return test::without_times(test::drain(*receiver_)); }

  // operator[] creates the entry on first use and otherwise leaves its other fields alone, so an
  // answer can be combined with a kind or a hook set earlier.
  void answer(const char* text, StatementOutcome outcome) { connection.statements[text].outcome = std::move(outcome); }
  void fail_with(const char* text, VeskError error) { connection.statements[text].error = std::move(error); }
  // Destroying the receiver is how a listener goes away: the sender is still there but nobody can
  // read from it.
  void drop_listener() { receiver_.reset(); }

  base::Runtime runtime_{1};
  test::FakeRunConnection connection;
  base::CancelHandle cancel;
  // The first flag is whether the run may write: with it set the fake logs "execute: ...", with it
  // clear "execute ro: ...". The tests of read only runs replace the whole struct.
  RunOptions options{true, true, false, false, SqlDialect::Postgres};

 private:
  base::UnboundedSender<RunEvent> sender_;
  std::optional<base::UnboundedReceiver<RunEvent>> receiver_;
};

StatementResult outcome(StatementOutcome value) { return StatementResult{std::move(value)}; }
StatementResult error(VeskError value) { return StatementResult{std::move(value)}; }

// Takes the error by value, so the caller's copy keeps no line. Errors for a refused or given up
// statement are expected to carry the statement's line, while a plain failure from the connection
// is expected back unchanged.
VeskError with_line(VeskError error, std::uint32_t line) {
  error.line = line;
  return error;
}

TEST_F(RunLoopTest, AFailedStatementStopsTheRun) {
  const VeskError failure(ErrorKind::Other, "The database returned an error");
  fail_with("select boom", failure);
  const RunSummary summary = run(script({"select 1", "select boom", "select 3"}));

  const std::vector<RunEvent> expected = {
      started(0), finished(outcome(done("SELECT")), 0, 1), started(1), finished(error(failure), 1, 2),
      skipped(2, SkipReason::AfterError, 3),
  };
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(summary.stopped_at, 1u);
  EXPECT_FALSE(summary.cancelled);
  EXPECT_FALSE(summary.connection_lost);
  EXPECT_EQ(connection.log, (std::vector<std::string>{"execute: select 1", "execute: select boom"}));
}

// With nothing started, stopped_at names the first statement, index 0. The empty log also rules
// out any probe or transaction command sent before the cancel was looked at.
TEST_F(RunLoopTest, ACancelBeforeTheFirstStatementSkipsEveryStatement) {
  cancel.cancel();
  const RunSummary summary = run(script({"select 1", "select 2"}));
  EXPECT_EQ(events(), (std::vector<RunEvent>{skipped(0, SkipReason::Cancelled, 1), skipped(1, SkipReason::Cancelled, 2)}));
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_TRUE(connection.log.empty());
}

// The fake statement ends only once it is asked to stop. Cancelling from on_start guarantees that
// the statement is already running when the cancel arrives, so this cannot turn into the case of a
// cancel before the first statement.
TEST_F(RunLoopTest, ACancelWhileAStatementRunsAsksTheServerToStopIt) {
  auto& sleeping = connection.statements["select pg_sleep(60)"];
  sleeping.kind = FakeStatement::Kind::WaitForCancel;
  sleeping.on_start = [this] { cancel.cancel(); };
  const RunSummary summary = run(script({"select pg_sleep(60)", "select 2"}));

  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), finished(error(VeskError(ErrorKind::Cancelled, "Stopped")), 0, 1),
                                             skipped(1, SkipReason::Cancelled, 2)}));
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_FALSE(summary.connection_lost);
  // The number of cancel requests depends on timing, so only a lower bound holds.
  EXPECT_GE(connection.target->attempts, 1);
}

// The error has kind Other and says nothing of a cancel, yet the next statement is skipped as
// Cancelled and not as AfterError: once a cancel was asked for, it is taken as the reason for the
// stop.
TEST_F(RunLoopTest, AnyErrorAfterACancelStopsTheRunAsCancelled) {
  auto& statement = connection.statements["select 1"];
  statement.on_start = [this] { cancel.cancel(); };
  statement.error = VeskError(ErrorKind::Other, "The database returned an error");
  const RunSummary summary = run(script({"select 1", "select 2"}));
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_EQ(events().back(), skipped(1, SkipReason::Cancelled, 2));
}

// A cancel that the statement outlives stops the run only where a statement
// is left: after the last one everything ran, and the run is not cancelled.
TEST_F(RunLoopTest, ACancelThatAStatementOutlivesCancelsOnlyWhenAStatementRemains) {
  // This fake does not wait for the cancel, so the statement finishes with its normal outcome
  // although the handle is already cancelled.
  connection.statements["select 1"].on_start = [this] { cancel.cancel(); };
  const RunSummary last = run(script({"select 1"}));
  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), finished(outcome(done("SELECT")), 0, 1)}));
  EXPECT_EQ(last.stopped_at, std::nullopt);
  EXPECT_FALSE(last.cancelled);

  // The first run left the old handle cancelled, and with it the second run would skip "select 1"
  // as well. The hook is still registered and captures the fixture, so it now cancels this new
  // handle. stopped_at becomes 1, the first statement that did not run.
  cancel = base::CancelHandle();
  const RunSummary before_another = run(script({"select 1", "select 2"}));
  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), finished(outcome(done("SELECT")), 0, 1),
                                             skipped(1, SkipReason::Cancelled, 2)}));
  EXPECT_EQ(before_another.stopped_at, 1u);
  EXPECT_TRUE(before_another.cancelled);
}

// Statements sent ahead of their turn (a pipeline) with the transaction's
// end among them: the server may run the end whatever the run does next, so
// a stop skips none of them and a loss at any of their answers leaves the
// outcome unknown, while a failure the server answered (a session it ended
// at that statement included) stops the run as any does. With the end not
// sent yet, a stop and a loss are what they were.
TEST_F(RunLoopTest, OnceTheTransactionsEndIsSentTheServersAnswersDecide) {
  enum class First : std::uint8_t { StopAsked, Lost, EndedByServer, Refused };
  const VeskError lost(ErrorKind::Lost, "Connection lost");
  // Both errors have kind Lost; the server's own text is the only difference. It shows that the
  // server answered at this statement, so the failure is reported as it is and not as an unknown
  // outcome.
  VeskError ended = lost;
  ended.server = "FATAL:  terminating connection due to administrator command";
  const VeskError refused(ErrorKind::Other, "duplicate key value violates unique constraint");
  const VeskError unknown = VeskError(ErrorKind::OutcomeUnknown, "The connection dropped while committing")
                                .with_hint("The changes may or may not have been saved. Reload the data to check "
                                           "before running it again.");
  // `sent` counts the statements already sent ahead. Of BEGIN, INSERT 1, INSERT 2 and COMMIT, 4
  // includes the COMMIT, 3 stops just short of it, and 0 sends each in its turn.
  struct Case {
    const char* name;
    std::size_t sent;
    First first;                        // what becomes of the first INSERT
    StatementResult first_result;
    std::optional<SkipReason> commit;  // none: COMMIT ran and answered
    bool cancelled;
  };
  const Case cases[] = {
      {"a stop, COMMIT sent", 4, First::StopAsked, outcome(done("INSERT")), std::nullopt, false},
      {"a stop, COMMIT not sent", 3, First::StopAsked, outcome(done("INSERT")), SkipReason::Cancelled, true},
      {"a stop, sent in turn", 0, First::StopAsked, outcome(done("INSERT")), SkipReason::Cancelled, true},
      {"a loss, COMMIT sent", 4, First::Lost, error(unknown), SkipReason::AfterError, false},
      {"a loss, COMMIT not sent", 3, First::Lost, error(lost), SkipReason::AfterError, false},
      {"the session ended by the server at it, COMMIT sent", 4, First::EndedByServer, error(ended),
       SkipReason::AfterError, false},
      {"a refusal, COMMIT sent", 4, First::Refused, error(refused), SkipReason::AfterError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cancel = base::CancelHandle();
    // Drops the hook or error of the previous case, which would otherwise fire again for the same
    // INSERT 1 text.
    connection.statements.clear();
    connection.sent = c.sent;
    FakeStatement& first = connection.statements["INSERT 1"];
    if (c.first == First::StopAsked) first.on_start = [this] { cancel.cancel(); };
    if (c.first == First::Lost) first.error = lost;
    if (c.first == First::EndedByServer) first.error = ended;
    if (c.first == First::Refused) first.error = refused;
    const RunSummary summary = run(script({"BEGIN", "INSERT 1", "INSERT 2", "COMMIT"}));
    const std::vector<RunEvent> got = events();
    // BEGIN gives events 0 and 1 and the start of INSERT 1 is event 2, so its finish is event 3.
    // The last event belongs to COMMIT whether it ran or was skipped.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[3], finished(c.first_result, 1, 2));
    EXPECT_EQ(got.back(), c.commit ? skipped(3, *c.commit, 4) : finished(outcome(done("COMMIT")), 3, 4));
    EXPECT_EQ(summary.cancelled, c.cancelled);
    // A session the server ended is as unusable as a dropped one, so both count as lost even
    // though only the drop can leave the outcome unknown.
    EXPECT_EQ(summary.connection_lost, c.first == First::Lost || c.first == First::EndedByServer);
  }
}

// The fake never reacts to the cancel, so the run can end only through the give_up limit. Both
// flags are then set: the connection is closed, but the stop was asked for, so the remaining
// statement is skipped as Cancelled and not as ConnectionUnusable.
TEST_F(RunLoopTest, AServerThatIgnoresTheCancelIsGivenUpAndTheConnectionLost) {
  auto& stuck = connection.statements["select stuck()"];
  stuck.kind = FakeStatement::Kind::IgnoreCancel;
  stuck.on_start = [this] { cancel.cancel(); };
  const RunSummary summary = run(script({"select stuck()", "select 2"}));

  const VeskError given_up =
      with_line(VeskError(ErrorKind::Cancelled, "Stopped")
                    .with_detail("The database did not answer the cancel, so the connection was closed."),
                1);
  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), finished(error(given_up), 0, 1),
                                             skipped(1, SkipReason::Cancelled, 2)}));
  EXPECT_TRUE(summary.cancelled);
  EXPECT_TRUE(summary.connection_lost);
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_GE(connection.target->attempts, 2);
}

// The listener goes away during "select 1", which still completes, so the loop finds out before
// the second statement and stopped_at is 1, not 0. The loop cancels the handle itself. Events
// cannot be checked here because the receiver is gone; the summary and the log stand in for them.
TEST_F(RunLoopTest, AListenerGoneBetweenStatementsCountsAsCancel) {
  connection.statements["select 1"].on_start = [this] { drop_listener(); };
  const RunSummary summary = run(script({"select 1", "select 2"}));
  EXPECT_TRUE(cancel.is_cancelled());
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.stopped_at, 1u);
  EXPECT_EQ(connection.log, (std::vector<std::string>{"execute: select 1"}));
}

// This statement ends only on a cancel, and nobody calls cancel() here. The loop has to watch the
// receiver while it waits, or the run would never return. "cancel" as the last log entry shows
// that the second statement was not sent.
TEST_F(RunLoopTest, AListenerGoneWhileAStatementRunsStopsIt) {
  auto& sleeping = connection.statements["select pg_sleep(60)"];
  sleeping.kind = FakeStatement::Kind::WaitForCancel;
  sleeping.on_start = [this] { drop_listener(); };
  const RunSummary summary = run(script({"select pg_sleep(60)", "select 2"}));
  EXPECT_TRUE(cancel.is_cancelled());
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_GE(connection.target->attempts, 1);
  EXPECT_EQ(connection.log.front(), "execute: select pg_sleep(60)");
  EXPECT_EQ(connection.log.back(), "cancel");
}

// A refused command still gets its started event: "select 1" gives events 0 and 1, BEGIN starts at
// 2 and is refused at 3, and the skip is 4. The refusal counts as an error, so the rest is skipped
// as AfterError, and BEGIN is missing from the log.
TEST_F(RunLoopTest, TransactionCommandsTurnedOffAreRefusedBeforeTheyRun) {
  options.allow_transaction_commands = false;
  const RunSummary summary = run(script({"select 1", "BEGIN", "select 2"}));
  const VeskError refusal = with_line(VeskError::other("Transaction commands are turned off for this run")
                                          .with_hint("Turn them on for this run, or remove the command."),
                                      2);
  const std::vector<RunEvent> got = events();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], finished(error(refusal), 1, 2));
  EXPECT_EQ(got[4], skipped(2, SkipReason::AfterError, 3));
  EXPECT_EQ(summary.stopped_at, 1u);
  EXPECT_EQ(connection.log, (std::vector<std::string>{"execute: select 1"}));
}

// The refusal must not depend on whether the run may write, so the same script goes through a
// writable and a read only run. The log is cleared each time, since the count of "select 1" below
// has to be exactly one per run.
TEST_F(RunLoopTest, AStatementSwitchingTheClientEncodingIsRefusedBeforeItRunsInEveryMode) {
  for (const bool writable : {true, false}) {
    connection.log.clear();
    options = RunOptions{writable, true, false, false, SqlDialect::Postgres};
    const RunSummary summary = run(script({"select 1", "SET client_encoding TO 'LATIN1'", "select 2"}));
    const std::vector<RunEvent> got = events();
    ASSERT_EQ(got.size(), 5u);
    const auto* refused = std::get_if<RunEvent::StatementFinished>(&got[3].value);
    ASSERT_NE(refused, nullptr);
    const auto* failure = std::get_if<VeskError>(&refused->result.value);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->message.starts_with("VESK keeps every session in UTF-8"));
    EXPECT_EQ(failure->line, 2u);
    EXPECT_EQ(got[4], skipped(2, SkipReason::AfterError, 3));
    EXPECT_EQ(summary.stopped_at, 1u);
    const std::string first = writable ? "execute: select 1" : "execute ro: select 1";
    // The log is searched and not compared whole, so calls made around the statements in one mode
    // or the other do not matter.
    EXPECT_EQ(std::ranges::count_if(connection.log, [](const std::string& line) {
                return line.find("LATIN1") != std::string::npos || line.find("select 2") != std::string::npos;
              }),
              0);
    EXPECT_EQ(std::ranges::count(connection.log, first), 1);
  }
}

// In this mode each statement is enclosed in its own read only transaction that is rolled back, so
// even a successful read leaves nothing open.
TEST_F(RunLoopTest, ReadOnlyRunsCheckEachStatementAndRollBackAfterIt) {
  options = RunOptions{false, true, true, true, SqlDialect::Postgres};
  EXPECT_EQ(run(script({"select 1"})).stopped_at, std::nullopt);
  EXPECT_EQ(connection.log, (std::vector<std::string>{"begin_read_only", "execute ro: select 1", "rollback"}));

  struct Case {
    bool check_read_only;
    const char* text;
    const char* detail;
  };
  // Two statements in one text are refused with the check on or off, as the second could end the
  // transaction that protects the first. The refusal of DELETE is tested only with check_read_only
  // set.
  const Case refusals[] = {
      {true, "select 1; select 2", "A read only run takes one statement at a time."},
      {false, "select 1; select 2", "A read only run takes one statement at a time."},
      {true, "delete from t", "DELETE can change data or end the read only transaction."},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.text);
    options.check_read_only = c.check_read_only;
    connection.log.clear();
    // Throws away the events still queued from the run above, so that got[0] and got[1] belong to
    // this case.
    events();
    const RunSummary summary = run(script({c.text}));
    const std::vector<RunEvent> got = events();
    ASSERT_EQ(got.size(), 2u);
    const auto& result = std::get<RunEvent::StatementFinished>(got[1].value).result;
    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->kind, ErrorKind::ReadOnly);
    EXPECT_EQ(result.error()->message, "This connection is read only");
    EXPECT_EQ(result.error()->detail, c.detail);
    EXPECT_EQ(summary.stopped_at, 0u);
    // Nothing was logged, not even begin_read_only: the refusal comes before the transaction is
    // opened.
    EXPECT_TRUE(connection.log.empty());
  }
}

// The loop was told that no transaction is open, so it probes the connection before a COMMIT. The
// COMMIT is sent all the same, and the warning comes between its started and finished events.
TEST_F(RunLoopTest, ACommitWithoutAnOpenTransactionWarns) {
  const RunSummary summary = run(script({"commit"}));
  EXPECT_EQ(summary.stopped_at, std::nullopt);
  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), warning("There was no open transaction, so COMMIT changed nothing."),
                                             finished(outcome(done("COMMIT")), 0, 1)}));
  EXPECT_EQ(connection.log, (std::vector<std::string>{"probe", "execute: commit"}));

  // Inside a transaction, and for a rollback to a savepoint, nothing is asked.
  connection.log.clear();
  // The "begin" earlier in the same script is what makes a probe needless for "commit". The
  // rollback to a savepoint comes after that commit, so it is outside a transaction and still
  // causes no probe.
  run(script({"begin", "commit", "rollback to savepoint s"}));
  EXPECT_EQ(connection.log,
            (std::vector<std::string>{"execute: begin", "execute: commit", "execute: rollback to savepoint s"}));
}

TEST_F(RunLoopTest, NetworkFailuresLoseTheConnectionAndMakeACommitsOutcomeUnknown) {
  struct Case {
    const char* text;
    ErrorKind kind;
    ErrorKind expected_kind;
    const char* expected_message;
    std::optional<std::string> expected_hint;
  };
  const std::optional<std::string> no_hint;
  const std::string commit_hint =
      "The changes may or may not have been saved. Reload the data to check before running it again.";
  // Unreachable and Tls are turned into Lost with a standard message, while an error that is
  // already Lost keeps its own. For "commit" and its synonym "end" the kind does not matter: the
  // server may have committed before the drop, so the outcome is unknown and the hint says to
  // check first. The detail survives in every case.
  const Case cases[] = {
      {"select 1", ErrorKind::Unreachable, ErrorKind::Lost, "Connection lost", no_hint},
      {"select 1", ErrorKind::Tls, ErrorKind::Lost, "Connection lost", no_hint},
      {"select 1", ErrorKind::Lost, ErrorKind::Lost, "That connection is closed", no_hint},
      {"commit", ErrorKind::Unreachable, ErrorKind::OutcomeUnknown, "The connection dropped while committing",
       commit_hint},
      {"end", ErrorKind::Lost, ErrorKind::OutcomeUnknown, "The connection dropped while committing", commit_hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    events();
    VeskError failure(c.kind, "That connection is closed");
    failure.detail = "server closed the connection unexpectedly";
    fail_with(c.text, failure);
    // Passing true also keeps the warning about a missing transaction away from "commit", so each
    // case gives exactly three events: started, finished and skipped.
    const RunSummary summary = run(script({c.text, "select 2"}), true);
    const std::vector<RunEvent> got = events();
    ASSERT_EQ(got.size(), 3u);
    const VeskError* reported = std::get<RunEvent::StatementFinished>(got[1].value).result.error();
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->kind, c.expected_kind);
    EXPECT_EQ(reported->message, c.expected_message);
    EXPECT_EQ(reported->hint, c.expected_hint);
    EXPECT_EQ(reported->detail, "server closed the connection unexpectedly");
    EXPECT_TRUE(summary.connection_lost);
    EXPECT_EQ(summary.stopped_at, 0u);
    connection.statements.clear();
  }
}

TEST_F(RunLoopTest, ACappedReadInsideATransactionIsUndoneToItsSavepoint) {
  answer("select * from big", capped_rows());
  const RunSummary summary = run(script({"select * from big", "select 2"}), true);
  // elapsed_ms varies, so the expected value borrows it from the summary itself and the other
  // fields are still compared.
  EXPECT_EQ(summary, (RunSummary{std::nullopt, summary.elapsed_ms, false, false}));
  // The cancel that stops the unread rows can put a PostgreSQL transaction into its failed state,
  // and only the rollback to the savepoint makes it usable again. That rollback keeps the
  // savepoint defined, hence the RELEASE after it. "select 2" is not capped, so its savepoint is
  // just released.
  EXPECT_EQ(connection.log, (std::vector<std::string>{"text: SAVEPOINT vesk_row_cap", "execute: select * from big",
                                                      "cancel", "text: ROLLBACK TO SAVEPOINT vesk_row_cap",
                                                      "text: RELEASE SAVEPOINT vesk_row_cap",
                                                      "text: SAVEPOINT vesk_row_cap", "execute: select 2",
                                                      "text: RELEASE SAVEPOINT vesk_row_cap"}));
  const std::vector<RunEvent> got = events();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], warning("Only the first 10000 rows are shown. The rest were not read."));
  EXPECT_EQ(got[2], finished(outcome(capped_rows()), 0, 1));
}

// SAVEPOINT is an error outside a transaction block, so none is set here. The simple SELECT after
// the cancel checks that the connection answers again.
TEST_F(RunLoopTest, ACappedReadOutsideATransactionIsFollowedByAProbeStatement) {
  answer("select * from big", capped_rows());
  run(script({"select * from big"}));
  EXPECT_EQ(connection.log, (std::vector<std::string>{"execute: select * from big", "cancel", "text: SELECT 1"}));
}

// The rollback fails at each try, and after three the loop gives the connection up without a
// RELEASE. The capped rows were already read, so the statement still finishes with its outcome;
// only the next one is skipped. stopped_at is therefore 0 although statement 0 has no error.
TEST_F(RunLoopTest, AConnectionNotBroughtBackAfterACapIsUnusable) {
  answer("select * from big", capped_rows());
  connection.failing_texts["ROLLBACK TO SAVEPOINT vesk_row_cap"] = -1;
  const RunSummary summary = run(script({"select * from big", "select 2"}), true);

  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0),
                                             warning("Only the first 10000 rows are shown. The rest were not read."),
                                             finished(outcome(capped_rows()), 0, 1),
                                             skipped(1, SkipReason::ConnectionUnusable, 2)}));
  EXPECT_EQ(summary.stopped_at, 0u);
  EXPECT_TRUE(summary.connection_lost);
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(std::count(connection.log.begin(), connection.log.end(), "text: ROLLBACK TO SAVEPOINT vesk_row_cap"), 3);
  EXPECT_EQ(std::count(connection.log.begin(), connection.log.end(), "text: RELEASE SAVEPOINT vesk_row_cap"), 0);
}

// Cancelling or undoing these would lose changes the owner asked for. The INSERT gets no savepoint
// at all. The SELECT calls a function with a side effect: it gets a savepoint, but the savepoint
// is released and never rolled back to, since that would drop its notifications. Zero attempts
// shows that no cancel was sent.
TEST_F(RunLoopTest, CappedStatementsThatMayChangeDataAreNeitherStoppedNorUndone) {
  const char* write = "insert into t select g from generate_series(1, 20000) g returning *";
  const char* side_effect = "select pg_notify('c', g::text) from generate_series(1, 20000) g";
  answer(write, capped_rows());
  answer(side_effect, capped_rows());
  const RunSummary summary = run(script({write, side_effect}), true);
  EXPECT_EQ(summary.stopped_at, std::nullopt);
  EXPECT_FALSE(summary.connection_lost);
  EXPECT_EQ(connection.target->attempts, 0);
  EXPECT_EQ(connection.log,
            (std::vector<std::string>{std::string("execute: ") + write, "text: SAVEPOINT vesk_row_cap",
                                      std::string("execute: ") + side_effect, "text: RELEASE SAVEPOINT vesk_row_cap"}));
}

// The extra sets are moved out of the outcome into an event of their own, tied to the statement by
// index 0. The finished event then carries an empty list, so a listener receives each set once.
TEST_F(RunLoopTest, ExtraResultSetsTravelAheadOfTheirStatement) {
  const ResultSet extra{{ResultColumn{"b", "int4", std::nullopt, false}}, {Row{Cell{"2"}}}, false};
  answer("select 1; select 2", StatementOutcome{RowsOutcome{}, {extra}});
  run(script({"select 1; select 2"}));
  EXPECT_EQ(events(), (std::vector<RunEvent>{started(0), RunEvent{RunEvent::ExtraResults{0, {extra}}},
                                             finished(outcome(StatementOutcome{RowsOutcome{}, {}}), 0, 1)}));
}

}  // namespace
}  // namespace vesk::core
