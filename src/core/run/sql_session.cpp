/*
 * Runs scripts and repeated reads on the one connection an SQL session holds, and closes that
 * session. Each entry point takes the session's lock first, so one call at a time uses the
 * connection, and a null connection means the session is closed. A run or read races its work
 * against helpers that watch for a cancel, then probes the server for the real transaction state
 * and stores it for the next call. A state that cannot be confirmed closes the session. Both the
 * run and the read finish the cancel handle on every return path.
 */
#include "core/run/sql_session.h"

#include <algorithm>
#include <chrono>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "core/cancel/run_cancelable.h"
#include "core/sql/plain_read.h"
#include "core/sql/statement_splitter.h"
#include "core/engines/run_connection_idle.h"
#include "core/run/cleanup_limits.h"
#include "core/run/session_lost.h"
#include "core/run/listener_gone.h"
#include "core/run/session_transaction.h"

namespace vesk::core {

namespace {



// A failed transaction still counts as open, since the server holds it until a rollback. Unknown
// does not, so the statement count drops to 0 with it.
bool transaction_open(TransactionState state) {
  return state == TransactionState::InTransaction || state == TransactionState::FailedTransaction;
}

// Takes the connection out of the session; the session is closed from then on.
std::unique_ptr<RunConnection> empty_slot(SqlSession& session) {
  session.cancel_target.reset();
  session.tx_statements = 0;
  session.tx_state = closed_session_state;
  // The move leaves the member null, which is how later callers find the session closed once they
  // hold the lock.
  return std::move(session.connection);
}

// Needs a non-null connection. Each step has its own time limit, so a rollback that hangs cannot
// keep the close from being tried.
base::Async<void> end_connection(std::unique_ptr<RunConnection> connection) {
  co_await base::with_timeout(cleanup_rollback_limit, connection->rollback_quietly());
  co_await base::with_timeout(connection_close_limit, connection->close());
}

// Relays the loop's events in order until the loop ends; never ends by itself.
base::Async<void> relay_session_events(base::UnboundedReceiver<RunEvent>& internal,
                                       std::span<const ScriptStatement> statements, SqlDialect dialect,
                                       SessionTransaction& tracked, const base::CancelHandle& cancel,
                                       const base::UnboundedSender<RunEvent>& events) {
  while (std::optional<RunEvent> event = co_await internal.recv()) {
    // Tracked first, because the send below moves the event away.
    track_session_transaction(*event, statements, dialect, tracked);
    // With the listener gone the run is cancelled, but receiving goes on so that `tracked` still
    // sees the remaining events.
    if (!events.send(std::move(*event))) cancel.cancel();
  }
  co_await wait_forever();
}

base::Async<void> raise_interrupt_on_cancel(const base::CancelHandle& cancel, std::atomic<bool>& interrupt) {
  co_await cancel.cancelled();
  interrupt.store(true);
  // Ending here would win the race and abandon the run that is still stopping.
  co_await wait_forever();
}

// Once cancelled, asks the server again and again to stop the statement,
// with growing pauses; ends only by giving up. A reading inside the owner's
// transaction first gets `grace` to stop by itself between two pieces, since
// a statement stopped on the server aborts that transaction.
base::Async<void> stop_statement_until_given_up(const base::CancelHandle& cancel, std::atomic<bool>& interrupt,
                                                const SharedCancelTarget& target, std::chrono::milliseconds grace) {
  co_await cancel.cancelled();
  const RunLimits limits;
  if (grace.count() > 0) co_await base::sleep_for(grace);
  interrupt.store(true);
  const auto noticed = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause = limits.first_pause;
  // With the default limits the pauses are 250, 500, 1000 and then 2000 ms. If the cancels
  // themselves take no time, the tenth and last goes out at 13.75 s, and the loop ends at 15.75 s,
  // past the 15 s limit. Without a target it only waits.
  while (std::chrono::steady_clock::now() - noticed < limits.give_up) {
    if (target) co_await target->cancel();
    co_await base::sleep_for(pause);
    pause = std::min(pause * 2, limits.longest_pause);
  }
}

// These kinds mean the connection itself failed, so no rollback or probe is worth sending. Other
// errors leave it usable.
bool connection_gone(const VeskError& error) {
  return error.kind == ErrorKind::Lost || error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls;
}

}  // namespace

SqlSession::SqlSession(std::shared_ptr<std::atomic<bool>> interrupt_flag, RunOptions run_options,
                       OpenedRunConnection opened)
    : interrupt(std::move(interrupt_flag)),
      options(run_options),
      connection(std::move(opened.connection)),
      cancel_target(std::move(opened.cancel_target)) {}

base::Async<Result<SessionRunResult>> run_on_sql_session(std::shared_ptr<SqlSession> session,
                                                         std::span<const ScriptStatement> statements,
                                                         bool transaction_commands, base::CancelHandle cancel,
                                                         base::UnboundedSender<RunEvent> events,
                                                         bool restore_session, RowKeeping keeping) {
  // Held until the function returns, so the closing probe and the stored state belong to this run
  // alone.
  auto guard = co_await session->lock.lock();
  if (!session->connection) {
    cancel.finish();
    co_return fail(VeskError(ErrorKind::Lost, "This SQL session is closed"));
  }
  if (run_connection_closed_while_idle(*session->connection)) {
    // Nothing of the run would reach the server: it fails as a whole, with
    // no statement counted as run.
    co_await end_connection(empty_slot(*session));
    cancel.finish();
    co_return fail(VeskError(ErrorKind::Lost, std::string(session_lost_before_run_text))
                       .with_hint("The server closed the connection before the statement was sent, so nothing ran. "
                                  "Run it again to open a new session."));
  }
  // Lowered under the lock, so a stop raised for an earlier call does not carry over into this
  // run.
  session->interrupt->store(false);

  RunOptions options = session->options;
  // Changes this run's copy only, and can only widen it: passing false does not take away what the
  // session already allows.
  if (transaction_commands) options.allow_transaction_commands = true;
  // Starts from what the last call stored, so a transaction opened in an earlier run keeps its
  // count and the loop knows it is open.
  SessionTransaction tracked{transaction_open(static_cast<TransactionState>(session->tx_state)),
                             session->tx_statements};
  // Holding a sender here keeps the internal channel open until every event
  // the loop sent has been relayed.
  auto [internal_sender, internal] = base::unbounded_channel<RunEvent>();
  ScriptRun run{std::chrono::steady_clock::now(), *session->connection, session->cancel_target, statements, cancel,
                internal_sender, options, tracked.in_transaction};
  run.keeping = keeping;
  run.restore_follows = restore_session;
  auto raced = co_await base::race(
      run_script_on_connection(std::move(run)),
      base::race(relay_session_events(internal, statements, options.dialect, tracked, cancel, events),
                 raise_interrupt_on_cancel(cancel, *session->interrupt)));
  // Neither helper in the inner race ever ends, so the loop's summary is always the alternative
  // held.
  const RunSummary summary = std::get<0>(std::move(raced));
  // Events still queued when the loop ended must be tracked before the count is used below, and
  // sent before this call returns.
  while (auto event = internal.try_recv()) {
    track_session_transaction(*event, statements, options.dialect, tracked);
    if (!events.send(std::move(*event))) cancel.cancel();
  }
  session->interrupt->store(false);

  // Stays Unknown when the connection was lost or the probe times out, and Unknown closes the
  // session further down.
  TransactionState state = TransactionState::Unknown;
  if (!summary.connection_lost) {
    auto probed = co_await base::with_timeout(transaction_probe_limit, session->connection->probe_transaction());
    if (probed) state = *probed;
  }
  // The transaction a read-only statement was left in ends with the restore.
  const bool left_to_restore = summary.read_only_left_to_restore && state == TransactionState::InTransaction;
  // A transaction the owner left open is not touched: restoring waits for a run that ends outside
  // one.
  if (restore_session && (state == TransactionState::NoTransaction || left_to_restore)) {
    auto restored = co_await base::with_timeout(transaction_probe_limit, session->connection->restore_session());
    // A session that cannot be put back could hold what the run left, so it
    // is not used again.
    state = restored && *restored ? TransactionState::NoTransaction : TransactionState::Unknown;
  }
  // The server's answer decides whether the count stands: 2 stored statements and 3 more in this
  // run give 5, but 0 if the probe finds no transaction.
  const std::uint64_t tx_statements = transaction_open(state) ? tracked.statements_in_transaction : 0;
  session->tx_statements = tx_statements;
  session->tx_state = static_cast<std::uint8_t>(state);

  if (state == TransactionState::Unknown) {
    // The slot is emptied and the warning sent before the slow rollback and close, so the listener
    // need not wait for them.
    std::unique_ptr<RunConnection> connection = empty_slot(*session);
    events.send(RunEvent{RunEvent::Warning{"The SQL session was closed because its transaction state could not be "
                                           "confirmed. Uncommitted work is not reused."}});
    co_await end_connection(std::move(connection));
  }
  cancel.finish();
  // Failed statements were already reported as events, so this is a success even then; only a run
  // that sent nothing returns an error.
  co_return SessionRunResult{summary.stopped_at, summary.elapsed_ms, summary.cancelled, tx_statements, state};
}

base::Async<Result<StreamedRows>> stream_rows_on_sql_session(std::shared_ptr<SqlSession> session, std::string sql,
                                                             base::CancelHandle cancel,
                                                             base::BoundedSender<RowPiece> pieces) {
  auto guard = co_await session->lock.lock();
  if (!session->connection) {
    cancel.finish();
    co_return fail(VeskError(ErrorKind::Lost, "This SQL session is closed"));
  }
  session->interrupt->store(false);
  RunConnection& connection = *session->connection;
  const SessionFlags flags = connection.session_flags();
  const SqlDialect dialect = session->options.dialect;
  const auto lines = static_cast<std::uint32_t>(std::count(sql.begin(), sql.end(), '\n'));
  const ScriptStatement statement{std::move(sql), 1, lines + 1};
  // Only one statement that only reads is read again: anything else would
  // do its work a second time.
  if (split_statement_spans(statement.text, dialect, flags.backslash_escapes, flags.ansi_quotes).size() != 1 ||
      !is_plain_read(statement, dialect, flags.backslash_escapes, flags.ansi_quotes)) {
    cancel.finish();
    co_return fail(VeskError::other("Only a plain SELECT or WITH ... SELECT can be read again"));
  }
  // Catches a cancel that came while waiting for the lock, before anything is sent to the server.
  if (cancel.is_cancelled()) {
    cancel.finish();
    co_return fail(stopped_error());
  }

  const auto before = static_cast<TransactionState>(session->tx_state);
  const bool open_before = transaction_open(before);
  // A read-only session outside a transaction gets one just for this read; otherwise the read runs
  // in the owner's transaction or, when writable, without one.
  const bool read_only_transaction = !session->options.writable && !open_before;
  Result<std::uint64_t> read = std::uint64_t{0};
  bool gave_up = false;
  if (read_only_transaction) {
    // A failed begin skips the reading but still goes through the probe and cleanup below.
    if (Result<void> begun = co_await connection.begin_read_only(); !begun) read = fail(std::move(begun.error()));
  }
  if (read) {
    const bool inside = before == TransactionState::InTransaction;
    RowStream stream(std::move(pieces), cancel, inside);
    // Inside a healthy transaction the grace is 2000 ms by default. Elsewhere it is zero, since
    // stopping on the server costs the owner no work.
    const std::chrono::milliseconds grace = inside ? RunLimits{}.longest_pause : std::chrono::milliseconds(0);
    auto raced = co_await base::race(
        connection.stream_rows(statement, stream),
        stop_statement_until_given_up(cancel, *session->interrupt, session->cancel_target, grace));
    if (raced.index() == 0) {
      read = std::get<0>(std::move(raced));
    } else {
      // The statement may still be running on the server, so the connection counts as lost and is
      // neither rolled back nor probed.
      gave_up = true;
      read = fail(VeskError(ErrorKind::Cancelled, "Stopped")
                      .with_detail("The database did not answer the cancel, so the connection was closed."));
    }
  }
  session->interrupt->store(false);
  const bool lost = gave_up || (!read && connection_gone(read.error()));
  // Ends only the transaction begun above, also after a failed or cancelled read; the owner's own
  // is never rolled back here.
  if (read_only_transaction && !lost) co_await connection.rollback();

  TransactionState state = TransactionState::Unknown;
  if (!lost) {
    // Asked even after a failed read, which can leave the owner's transaction in the failed state.
    auto probed = co_await base::with_timeout(transaction_probe_limit, connection.probe_transaction());
    if (probed) state = *probed;
  }
  // A read in the owner's transaction counts as one more statement, so 4 becomes 5, even if it
  // failed while the transaction stayed open.
  const std::uint64_t tx_statements =
      transaction_open(state) ? session->tx_statements + (open_before ? 1 : 0) : 0;
  session->tx_statements = tx_statements;
  session->tx_state = static_cast<std::uint8_t>(state);
  if (state == TransactionState::Unknown) {
    std::unique_ptr<RunConnection> gone = empty_slot(*session);
    co_await end_connection(std::move(gone));
  }
  // Taken before the handle is finished, so it tells only whether the read was cancelled.
  const bool cancelled = cancel.is_cancelled();
  cancel.finish();
  StreamedRows streamed{read ? *read : 0, std::nullopt, tx_statements, state};
  if (!read) streamed.error = std::move(read.error());
  // A cancel wins over a completed read or another error, while the row count is kept. An error
  // that is already Cancelled stays, with its detail about the closed connection.
  if (cancelled && (!streamed.error || streamed.error->kind != ErrorKind::Cancelled)) streamed.error = stopped_error();
  co_return streamed;
}

base::Async<void> session_call_with_deadline(std::shared_ptr<SqlSession> session) {
  // Raised before waiting for the lock, because the call holding it is the one that has to stop.
  session->interrupt->store(true);
  auto guard = co_await session->lock.lock();
  std::unique_ptr<RunConnection> connection = empty_slot(*session);
  // The session was already closed, so there is nothing to roll back; calling this twice is
  // harmless.
  if (!connection) co_return;
  session->interrupt->store(false);
  co_await end_connection(std::move(connection));
}

}  // namespace vesk::core
