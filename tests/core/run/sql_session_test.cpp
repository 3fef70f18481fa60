/*
 * Runs scripts on a SQL session over a scripted fake connection and checks results, events and the
 * exact order of calls in the fake's log. The session outlives each run, so transaction state,
 * statement count and closure carry from one run to the next. After a run the session asks the
 * connection for its transaction state, then restores it if requested; when the state cannot be
 * confirmed it rolls back, closes and refuses later runs. Cancelling and closing share an
 * interrupt flag that the tests read while a statement is still running.
 */
#include "core/run/sql_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "base/runtime/runtime.h"
#include "core/run/fake_run_connection.h"
#include "core/run/listener_gone.h"

namespace vesk::core {
namespace {

using test::FakeRunConnection;
using test::FakeStatement;
using test::script;

// Tests compare this with the last event of a run, so both the exact wording and its place after
// all statement events matter.
constexpr const char* closed_warning =
    "The SQL session was closed because its transaction state could not be confirmed. Uncommitted work is not reused.";

// Owns the fake and the session on top of it. The session receives a forwarding wrapper, so
// closing it leaves the fake and its log available to the test.
class SqlSessionTest : public ::testing::Test {
 protected:
  SqlSessionTest()
      : session(std::make_shared<SqlSession>(
            interrupt, RunOptions{true, false, false, false, SqlDialect::Postgres},
            OpenedRunConnection{std::make_unique<test::ForwardingConnection>(fake), fake.target})) {}

  // The cancel handle is returned too, because copies share their state and a test can still ask
  // afterwards whether the run marked it as finished.
  struct Run {
    Result<SessionRunResult> result;
    std::vector<RunEvent> events;
    base::CancelHandle cancel;
  };

  // Blocks until the run is over and only then drains the events. By default the run permits
  // transaction commands and asks for no restore.
  Run run(std::vector<ScriptStatement> statements, bool transaction_commands = true, bool restore = false) {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    base::CancelHandle cancel;
    Result<SessionRunResult> result = runtime.block_on(
        run_on_sql_session(session, statements, transaction_commands, cancel, std::move(sender), restore));
    return Run{std::move(result), test::drain(receiver), cancel};
  }

  base::Runtime runtime{1};
  FakeRunConnection fake;
  FakeRunConnection* connection = &fake;
  std::shared_ptr<std::atomic<bool>> interrupt = std::make_shared<std::atomic<bool>>(false);
  // Must stay below fake and interrupt: members are initialized in declaration order, and the
  // constructor uses both to build the session.
  std::shared_ptr<SqlSession> session;
};

TEST_F(SqlSessionTest, ATransactionStaysOpenAcrossRuns) {
  Run begun = run(script({"begin", "insert into t values (1)", "update t set a = 2"}));
  ASSERT_TRUE(begun.result.has_value());
  EXPECT_EQ(begun.result->tx_state, TransactionState::InTransaction);
  EXPECT_EQ(begun.result->tx_statements, 2u);
  EXPECT_TRUE(test::run_finished(runtime, begun.cancel));

  // The next run knows it is inside the transaction: its read is protected
  // by the row-cap savepoint.
  connection->log.clear();
  Run read = run(script({"select 1"}));
  ASSERT_TRUE(read.result.has_value());
  // The count goes on from the previous run: the insert and the update made 2, and this read is
  // the third.
  EXPECT_EQ(read.result->tx_statements, 3u);
  EXPECT_EQ(connection->log.front(), "text: SAVEPOINT vesk_row_cap");

  Run committed = run(script({"commit"}));
  ASSERT_TRUE(committed.result.has_value());
  EXPECT_EQ(committed.result->tx_state, TransactionState::NoTransaction);
  EXPECT_EQ(committed.result->tx_statements, 0u);
  EXPECT_EQ(session->tx_statements, 0u);
}

// The refusal comes before the connection is touched: the log has no "execute: begin", only the
// probe that follows the run. It is reported as a stop at statement 0, not as an error of the
// whole run.
TEST_F(SqlSessionTest, ATransactionCommandNeedsTheRunsFlagUnlessTheSessionAllowsIt) {
  Run refused = run(script({"begin"}), false);
  ASSERT_TRUE(refused.result.has_value());
  EXPECT_EQ(refused.result->stopped_at, 0u);
  EXPECT_EQ(refused.result->tx_state, TransactionState::NoTransaction);
  EXPECT_TRUE(connection->log == std::vector<std::string>{"probe"});
}

// An ordinary statement error leaves the state known, so the run reports a failed transaction and
// not Unknown, the state that closes a session.
TEST_F(SqlSessionTest, AFailureInsideATransactionLeavesItFailed) {
  connection->statements["insert into t values (null)"].error = VeskError::other("This field needs a value");
  Run failed = run(script({"begin", "insert into t values (null)"}));
  ASSERT_TRUE(failed.result.has_value());
  EXPECT_EQ(failed.result->stopped_at, 1u);
  EXPECT_EQ(failed.result->tx_state, TransactionState::FailedTransaction);
}

TEST_F(SqlSessionTest, ALostConnectionClosesTheSession) {
  connection->statements["select 1"].error = VeskError(ErrorKind::Unreachable, "Could not reach the server");
  Run lost = run(script({"begin", "select 1"}));
  // The run that loses the connection still returns a result, with the loss recorded at statement
  // 1. Only the next run, finding the session closed, returns an error in place of a result.
  ASSERT_TRUE(lost.result.has_value());
  EXPECT_EQ(lost.result->stopped_at, 1u);
  EXPECT_EQ(lost.result->tx_state, TransactionState::Unknown);
  EXPECT_EQ(lost.events.back(), test::warning(closed_warning));
  // No probe on a lost connection; the open transaction is rolled back where
  // the server still answers, and the connection closed.
  EXPECT_EQ(connection->log, (std::vector<std::string>{"execute: begin", "text: SAVEPOINT vesk_row_cap",
                                                       "execute: select 1", "rollback_quietly", "close"}));
  EXPECT_EQ(session->tx_state, closed_session_state);

  Run after = run(script({"select 2"}));
  ASSERT_FALSE(after.result.has_value());
  EXPECT_EQ(after.result.error().kind, ErrorKind::Lost);
  EXPECT_EQ(after.result.error().message, "This SQL session is closed");
  EXPECT_EQ(after.result.error().hint, std::nullopt);
  // Even a run that was turned away marks its cancel handle as finished, so whoever waits on the
  // handle is not left hanging.
  EXPECT_TRUE(test::run_finished(runtime, after.cancel));
}

TEST_F(SqlSessionTest, AnUnconfirmedTransactionStateClosesTheSession) {
  // The statement itself succeeds here. The unclear answer to the probe alone is enough to close
  // the session, since a transaction might still be open on it.
  connection->probe_answer = TransactionState::Unknown;
  Run run_result = run(script({"select 1"}));
  ASSERT_TRUE(run_result.result.has_value());
  EXPECT_EQ(run_result.result->tx_state, TransactionState::Unknown);
  EXPECT_EQ(run_result.events.back(), test::warning(closed_warning));
  EXPECT_FALSE(run(script({"select 1"})).result.has_value());
}

// A restored session is put back once its transaction has ended; one that
// cannot be put back is not used again.
TEST_F(SqlSessionTest, ARestoredSessionIsPutBackOnceNoTransactionIsOpen) {
  Run plain = run(script({"select 1"}));
  ASSERT_TRUE(plain.result.has_value());
  EXPECT_EQ(std::count(connection->log.begin(), connection->log.end(), "restore"), 0);

  connection->log.clear();
  // A restore is requested, but the transaction is still open when the run ends, so it has to
  // wait; restoring now could disturb uncommitted work.
  Run begun = run(script({"begin", "select 2"}), true, true);
  ASSERT_TRUE(begun.result.has_value());
  EXPECT_EQ(begun.result->tx_state, TransactionState::InTransaction);
  EXPECT_EQ(std::count(connection->log.begin(), connection->log.end(), "restore"), 0);

  connection->log.clear();
  Run committed = run(script({"commit"}), true, true);
  ASSERT_TRUE(committed.result.has_value());
  EXPECT_EQ(committed.result->tx_state, TransactionState::NoTransaction);
  // The probe comes before the restore, because only its answer confirms that the transaction has
  // ended.
  EXPECT_EQ(connection->log, (std::vector<std::string>{"execute: commit", "probe", "restore"}));

  // The statement succeeds and only the restore fails. The session may then be left in a changed
  // state, so it is treated like one with an unconfirmed transaction: warning, close, no reuse.
  connection->restore_error = VeskError(ErrorKind::Lost, "The connection to the server was lost");
  Run broken = run(script({"select 3"}), true, true);
  ASSERT_TRUE(broken.result.has_value());
  EXPECT_EQ(broken.result->tx_state, TransactionState::Unknown);
  EXPECT_EQ(broken.events.back(), test::warning(closed_warning));
  EXPECT_EQ(connection->log.back(), "close");
  EXPECT_FALSE(run(script({"select 4"})).result.has_value());
}

// A read-only run on a session put back after each run: where the restore
// ends an open transaction, the last statement's read-only transaction is
// left to it; anything else is rolled back as the statement ends.
TEST_F(SqlSessionTest, AReadOnlyRunLeavesItsTransactionOnlyToARestoreThatEndsIt) {
  // Each row gives the exact calls expected. "restore next" is announced just before the last
  // statement's read-only transaction. With two statements, "select 2" is therefore rolled back on
  // its own and only "select 1" is left to the restore. A failed statement is rolled back despite
  // the announcement, and a failed restore is followed by a quiet rollback and a close.
  const struct {
    const char* name;
    std::vector<std::string> statements;
    bool restore;
    // Whether the fake's restore also ends an open transaction. Where it does not, the run has to
    // send the rollback itself.
    bool restore_ends;
    bool statement_fails;
    bool restore_fails;
    std::vector<std::string> log;
    TransactionState state;
  } cases[] = {
      {"left to the restore", {"select 1"}, true, true, false, false,
       {"restore next", "begin_read_only", "execute ro: select 1", "probe", "restore"}, TransactionState::NoTransaction},
      {"a restore that keeps it", {"select 1"}, true, false, false, false,
       {"restore next", "begin_read_only", "execute ro: select 1", "rollback", "probe", "restore"},
       TransactionState::NoTransaction},
      {"no restore", {"select 1"}, false, true, false, false,
       {"begin_read_only", "execute ro: select 1", "rollback", "probe"}, TransactionState::NoTransaction},
      {"a failed statement", {"select 1"}, true, true, true, false,
       {"restore next", "begin_read_only", "execute ro: select 1", "rollback", "probe", "restore"},
       TransactionState::NoTransaction},
      {"only the last statement's", {"select 2", "select 1"}, true, true, false, false,
       {"begin_read_only", "execute ro: select 2", "rollback", "restore next", "begin_read_only", "execute ro: select 1",
        "probe", "restore"},
       TransactionState::NoTransaction},
      {"a restore that fails", {"select 1"}, true, true, false, true,
       {"restore next", "begin_read_only", "execute ro: select 1", "probe", "restore", "rollback_quietly", "close"},
       TransactionState::Unknown},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps log and state from leaking between cases. It is declared
    // before the session that forwards to it, so it is destroyed after it.
    FakeRunConnection fake_ro;
    fake_ro.restore_ends = c.restore_ends;
    // "select 1" is the last statement in each row, so the failure hits the one whose transaction
    // might have been left to the restore.
    if (c.statement_fails) fake_ro.statements["select 1"].error = VeskError::other("Unknown column 'x'");
    if (c.restore_fails) fake_ro.restore_error = VeskError(ErrorKind::Lost, "The connection to the server was lost");
    auto read_only = std::make_shared<SqlSession>(
        interrupt, RunOptions{false, false, false, false, SqlDialect::MySql},
        OpenedRunConnection{std::make_unique<test::ForwardingConnection>(fake_ro), fake_ro.target});
    std::vector<ScriptStatement> statements;
    for (const std::string& text : c.statements) statements.push_back(ScriptStatement{text, 1, 1});
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    Result<SessionRunResult> result = runtime.block_on(
        run_on_sql_session(read_only, statements, false, base::CancelHandle(), std::move(sender), c.restore));
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->tx_state, c.state) << c.name;
    EXPECT_EQ(fake_ro.log, c.log) << c.name;
    // The reported state is compared with the fake's own, so a transaction left open cannot pass
    // as ended. The failed restore is left out, as its state is Unknown.
    if (c.state != TransactionState::Unknown) {
      EXPECT_EQ(fake_ro.state, TransactionState::NoTransaction) << c.name;
    }
  }
}

TEST_F(SqlSessionTest, ACancelRaisesTheInterruptAndStopsTheRun) {
  base::CancelHandle cancel;
  bool raised = false;
  auto& sleeping = connection->statements["select pg_sleep(60)"];
  sleeping.kind = FakeStatement::Kind::WaitForCancel;
  // Cancelling from inside the statement's start makes the order certain without any sleeping. The
  // lambda holds a copy of the handle, which shares its state with the one given to the run.
  sleeping.on_start = [cancel] { cancel.cancel(); };
  // Reads the flag while the statement is ending, because the run lowers it again before returning
  // and a later check would miss it.
  sleeping.on_end = [&raised, this] { raised = interrupt->load(); };
  // The receiver is never read but has to stay alive: dropping it would cancel the run for a
  // different reason, as the next test shows.
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  Result<SessionRunResult> result =
      runtime.block_on(run_on_sql_session(session, script({"select pg_sleep(60)", "select 2"}), true, cancel, sender));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->stopped_at, 0u);
  EXPECT_TRUE(raised);
  EXPECT_FALSE(interrupt->load());  // lowered again when the run ends
  EXPECT_TRUE(test::run_finished(runtime, cancel));
}

TEST_F(SqlSessionTest, AGoneListenerCancelsTheRun) {
  // The optional lets the callback destroy the receiver in the middle of the run, which is how a
  // listener disappears.
  std::optional<base::UnboundedReceiver<RunEvent>> receiver;
  auto [sender, owned_receiver] = base::unbounded_channel<RunEvent>();
  receiver.emplace(std::move(owned_receiver));
  connection->statements["select 1"].on_start = [&receiver] { receiver.reset(); };
  base::CancelHandle cancel;
  Result<SessionRunResult> result =
      runtime.block_on(run_on_sql_session(session, script({"select 1", "select 2"}), true, cancel, sender));
  ASSERT_TRUE(result.has_value());
  // The run triggers the caller's handle itself. The statement already under way is allowed to
  // finish, so the stop falls on index 1.
  EXPECT_TRUE(cancel.is_cancelled());
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->stopped_at, 1u);
}

// Closing while a run holds the session waits for the run, then rolls back
// and closes.
base::Async<void> run_then_idle(std::shared_ptr<SqlSession> session, std::vector<ScriptStatement> statements,
                                base::UnboundedSender<RunEvent> events, std::optional<Result<SessionRunResult>>& out) {
  base::CancelHandle cancel;
  out.emplace(co_await run_on_sql_session(session, statements, true, cancel, events));
  // Never returning leaves the close as the only side that can win the race. Otherwise the race
  // would end with the run and drop the close before it had done its work. The result leaves
  // through out for the same reason.
  co_await wait_forever();
}

base::Async<void> close_once_started(std::shared_ptr<SqlSession> session, base::CancelHandle started,
                                     base::CancelHandle release) {
  co_await started.cancelled();
  // The statement must be released before the close is awaited: the close waits for the run and
  // the run waits for this release, so the opposite order would never finish.
  release.cancel();
  co_await session_call_with_deadline(session);
}

TEST_F(SqlSessionTest, ClosingWaitsForTheRunningRun) {
  // Serves as a one-time signal that the statement has begun, not to cancel anything.
  base::CancelHandle started;
  auto& statement = connection->statements["select slow()"];
  statement.kind = FakeStatement::Kind::WaitForRelease;
  statement.on_start = [started] { started.cancel(); };
  bool raised_while_running = false;
  statement.on_end = [&raised_while_running, this] { raised_while_running = interrupt->load(); };
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  std::optional<Result<SessionRunResult>> run_result;
  runtime.block_on(base::race(run_then_idle(session, script({"select slow()"}), sender, run_result),
                              close_once_started(session, started, statement.release)));
  ASSERT_TRUE(run_result.has_value());
  ASSERT_TRUE(run_result->has_value());
  EXPECT_TRUE(raised_while_running);  // the close raised it before waiting for the session
  EXPECT_EQ(session->tx_state, closed_session_state);
  // The probe belongs to the run and the last two calls to the close, so their order shows that
  // the close did not cut into the run.
  EXPECT_EQ(connection->log, (std::vector<std::string>{"execute: select slow()", "probe", "rollback_quietly", "close"}));
}

TEST_F(SqlSessionTest, ClosingAClosedSessionDoesNothing) {
  runtime.block_on(session_call_with_deadline(session));
  // Closing an idle session that ran nothing still rolls back quietly before it closes, with no
  // probe first.
  EXPECT_EQ(connection->log, (std::vector<std::string>{"rollback_quietly", "close"}));
  runtime.block_on(session_call_with_deadline(session));
  EXPECT_EQ(session->tx_state, closed_session_state);
}

}  // namespace
}  // namespace vesk::core
