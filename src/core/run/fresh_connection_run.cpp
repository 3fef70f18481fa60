/*
 * Carries a script run from a pending connection open to the end of the connection's use. Both
 * entry points share one coroutine and differ in the callback that ends the connection and in
 * whether the caller chooses the row keeping. The steps are ordered: open, run, roll back what is
 * left open, end the connection, then finish the cancel handle. A closed event channel counts as a
 * stop request, just like a cancel. `statements` is only a view, so its storage must outlive the
 * whole run.
 */
#include "core/run/fresh_connection_run.h"

#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/async/race.h"
#include "base/async/timeout.h"
#include "base/text/white_space.h"
#include "core/run/cleanup_limits.h"
#include "core/run/listener_gone.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

using Clock = std::chrono::steady_clock;

// While the connection is opening, a departed listener is noticed at about this interval.
constexpr std::chrono::milliseconds listener_check{100};

// A closed channel does not cancel the handle by itself, so both are asked.
bool stop_requested(const base::CancelHandle& cancel, const base::UnboundedSender<RunEvent>& events) {
  return cancel.is_cancelled() || events.is_closed();
}

// The open is given up: every statement is reported skipped.
RunSummary cancelled_before_start(std::span<const ScriptStatement> statements, const base::CancelHandle& cancel,
                                  const base::UnboundedSender<RunEvent>& events, Clock::time_point started) {
  cancel.cancel();
  emit_run_event(events, statements);
  cancel.finish();
  // Nothing ran, so the run stopped at statement 0; an empty script has no statement to stop at.
  return RunSummary{statements.empty() ? std::nullopt : std::optional<std::size_t>(0), millis_since(started), true,
                    false};
}

// A writable script may end inside a transaction it opened; nothing of it is
// kept, and the owner is told.
base::Async<void> roll_back_leftover(RunConnection& connection, const base::UnboundedSender<RunEvent>& events) {
  auto probed = co_await base::with_timeout(transaction_probe_limit, connection.probe_transaction());
  // Without an answer in time the state is unknown, so there is neither a rollback nor a warning.
  if (!probed) co_return;
  const char* what = nullptr;
  if (*probed == TransactionState::InTransaction) what = "a transaction";
  if (*probed == TransactionState::FailedTransaction) what = "a failed transaction";
  if (what == nullptr) co_return;
  co_await base::with_timeout(cleanup_rollback_limit, connection.rollback_quietly());
  events.send(RunEvent{RunEvent::Warning{
      fmt::format("The script ended inside {}. It was rolled back, so nothing in it was saved.", what)}});
}

// A PostgreSQL COMMIT ends the transaction block whatever it answers (one
// that fails rolls back), so a run whose last statement, a bare COMMIT, ran
// leaves none open: nothing to probe for.
bool ended_by_commit(std::span<const ScriptStatement> statements, const RunOptions& options,
                     const RunSummary& summary) {
  // The text of the last statement proves nothing unless it ran, so a stopped or cancelled run is
  // ruled out first.
  if (options.dialect != SqlDialect::Postgres || statements.empty() || summary.stopped_at || summary.cancelled) {
    return false;
  }
  std::string_view text = base::trim_white_space(statements.back().text);
  // One semicolon is dropped and the rest trimmed again: ` commit ; ` becomes `commit` and
  // matches. Other spellings such as `COMMIT WORK` do not match and simply lead to the probe.
  if (text.ends_with(';')) text = base::trim_white_space(text.substr(0, text.size() - 1));
  return ascii_iequals(text, "COMMIT");
}

}  // namespace

namespace {

// Has the shape of `LentConnectionEnd`; the summary and the stop flag are ignored because this
// connection is closed whatever happened.
base::Async<void> close_connection(RunConnection& connection, const RunSummary&, bool) {
  co_await base::with_timeout(connection_close_limit, connection.close());
}

// The options, handle, channel and callbacks are taken by value so that they live in the
// coroutine's frame across every suspension.
base::Async<Result<RunSummary>> run_script_then_end(base::Async<Result<OpenedRunConnection>> open,
                                                    std::span<const ScriptStatement> statements, RunOptions options,
                                                    base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                                    StatementWriter writer, RowKeeping keeping,
                                                    LentConnectionEnd end) {
  const Clock::time_point started = Clock::now();
  if (stop_requested(cancel, events)) co_return cancelled_before_start(statements, cancel, events, started);
  auto raced = co_await base::race(std::move(open), wait_run_stop(cancel, events, listener_check));
  // Index 1 is the stop branch, in the order the two were given to `race`.
  if (raced.index() == 1) co_return cancelled_before_start(statements, cancel, events, started);
  Result<OpenedRunConnection> opened = std::move(std::get<0>(raced));
  // No connection is held here, so `end` is not called. The error goes to the caller with no
  // statement events.
  if (!opened) {
    cancel.finish();
    co_return fail(std::move(opened.error()));
  }
  RunConnection& connection = *opened->connection;
  // A stop can arrive just as the open wins the race. The connection is now held, so it must go
  // through `end` before the statements are reported skipped.
  if (stop_requested(cancel, events)) {
    co_await end(connection, RunSummary{std::nullopt, 0, true, false}, true);
    co_return cancelled_before_start(statements, cancel, events, started);
  }

  // Named, not a temporary of the awaiting expression: GCC 12 may destroy
  // such a temporary twice.
  ScriptRun run{started, connection, opened->cancel_target, statements, cancel, events, options, false, {},
                std::move(writer), keeping};
  RunSummary summary = co_await run_script_on_connection(std::move(run));
  // A lost connection cannot be probed, and a run that is not writable is not checked here. This
  // has to come before `end`, after which the connection may be closed or back with its owner.
  if (options.writable && !summary.connection_lost && !ended_by_commit(statements, options, summary)) {
    co_await roll_back_leftover(connection, events);
  }
  // The stop is asked for again because it may have come during the rollback; `summary.cancelled`
  // covers one the loop already saw.
  co_await end(connection, summary, stop_requested(cancel, events) || summary.cancelled);
  cancel.finish();
  // Replaces the loop's own figure, so the time also covers the opening, the rollback and the end
  // step.
  summary.elapsed_ms = millis_since(started);
  co_return summary;
}

}  // namespace

base::Async<Result<RunSummary>> run_script_on_fresh_connection(base::Async<Result<OpenedRunConnection>> open,
                                                               std::span<const ScriptStatement> statements,
                                                               RunOptions options, base::CancelHandle cancel,
                                                               base::UnboundedSender<RunEvent> events,
                                                               StatementWriter writer, RowKeeping keeping) {
  co_return co_await run_script_then_end(std::move(open), statements, options, std::move(cancel), std::move(events),
                                         std::move(writer), keeping, LentConnectionEnd(close_connection));
}

base::Async<Result<RunSummary>> run_script_on_lent_connection(base::Async<Result<OpenedRunConnection>> open,
                                                              std::span<const ScriptStatement> statements,
                                                              RunOptions options, base::CancelHandle cancel,
                                                              base::UnboundedSender<RunEvent> events,
                                                              StatementWriter writer, LentConnectionEnd end) {
  // The empty braces give the default `RowKeeping`, since a lent run offers its caller no choice.
  co_return co_await run_script_then_end(std::move(open), statements, options, std::move(cancel), std::move(events),
                                         std::move(writer), {}, std::move(end));
}

}  // namespace vesk::core
