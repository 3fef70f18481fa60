#include "core/run/run_loop.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "core/run/cleanup_limits.h"
#include "core/run/listener_gone.h"
#include "core/run/transaction_words.h"
#include "core/sql/client_encoding_change.h"
#include "core/sql/nul_in_sql.h"
#include "core/sql/plain_read.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view set_row_cap_savepoint = "SAVEPOINT vesk_row_cap";
constexpr std::string_view undo_row_cap_savepoint = "ROLLBACK TO SAVEPOINT vesk_row_cap";
constexpr std::string_view release_row_cap_savepoint = "RELEASE SAVEPOINT vesk_row_cap";

bool main_rows_capped(const StatementOutcome& outcome) {
  const auto* rows = std::get_if<RowsOutcome>(&outcome.result);
  return rows != nullptr && rows->truncated;
}

bool capped(const StatementOutcome& outcome) {
  return main_rows_capped(outcome) ||
         std::ranges::any_of(outcome.extra_results, [](const ResultSet& set) { return set.truncated; });
}

constexpr std::string_view result_too_large_for_memory =
    "The result was too large to hold in memory, so nothing of it is kept";

VeskError with_line(VeskError error, std::uint32_t line) {
  error.line = line;
  return error;
}

VeskError transaction_commands_off(const ScriptStatement& statement) {
  return with_line(VeskError::other("Transaction commands are turned off for this run")
                       .with_hint("Turn them on for this run, or remove the command."),
                   statement.start_line);
}

VeskError cancel_not_answered(const ScriptStatement& statement) {
  return with_line(VeskError(ErrorKind::Cancelled, "Stopped")
                       .with_detail("The database did not answer the cancel, so the connection was closed."),
                   statement.start_line);
}

// Runs one of the loop's own statements; true when it succeeded. Texts are
// named locals, never temporaries of an awaiting expression: GCC 12 may
// destroy such a temporary twice.
base::Async<bool> execute_control(RunConnection& connection, std::string_view text) {
  std::string statement(text);
  const Result<void> result = co_await connection.execute_text(std::move(statement));
  co_return result.has_value();
}

// How one statement runs, without the cancel race. `left_open`: its
// read-only transaction was left to the restore that follows the run.
base::Async<Result<StatementOutcome>> run_statement(ScriptRun& run, std::size_t index,
                                                    const ScriptStatement& statement, bool& left_open) {
  const RunOptions& options = run.options;
  // An import's writer binds its values apart from the text.
  if (!run.writer) {
    if (auto refused = nul_in_sql_refusal(statement.text)) {
      co_return fail(with_line(std::move(*refused), statement.start_line));
    }
    const SessionFlags session = run.connection.session_flags();
    if (auto refused =
            client_encoding_refusal(statement.text, options.dialect, session.backslash_escapes, session.ansi_quotes)) {
      co_return fail(with_line(std::move(*refused), statement.start_line));
    }
  }
  if (options.writable) {
    if (!options.allow_transaction_commands && is_transaction_command(statement.text, options.dialect)) {
      co_return fail(transaction_commands_off(statement));
    }
    if (run.writer) co_return co_await run.writer(run.connection, index);
    co_return co_await run.connection.execute(statement, false);
  }
  const SessionFlags flags = run.connection.session_flags();
  if (options.check_read_only) {
    if (auto issue = read_only_issue(statement, options.dialect, flags.backslash_escapes, flags.ansi_quotes)) {
      co_return fail(read_only_refusal(std::move(*issue)));
    }
  }
  if (options.refuse_several_statements &&
      split_statement_spans(statement.text, options.dialect, flags.backslash_escapes, flags.ansi_quotes).size() > 1) {
    co_return fail(read_only_refusal(ReadOnlyIssue{"", statement.start_line, ReadOnlyIssueKind::SeveralStatements}));
  }
  const bool last_before_restore = run.restore_follows && index + 1 == run.statements.size();
  if (last_before_restore) run.connection.restore_with_next_read();
  Result<StatementOutcome> result = co_await run.connection.execute_read_only(statement);
  // A capped read may still be streaming; the cap handling ends it first and
  // rolls back afterwards.
  if (result && main_rows_capped(*result)) co_return result;
  if (result && last_before_restore && run.connection.restore_ends_transaction()) {
    left_open = true;
    co_return result;
  }
  co_await run.connection.rollback();
  co_return result;
}

// Once the run is cancelled (or nobody listens any more), asks the server
// again and again to stop the statement, with growing pauses. Ends only by
// giving up, which leaves the statement running on a connection that must
// then be closed.
base::Async<void> cancel_until_given_up(ScriptRun& run) {
  co_await wait_run_stop(run.cancel, run.events, run.limits.receiver_check);
  const Clock::time_point noticed = Clock::now();
  std::chrono::milliseconds pause = run.limits.first_pause;
  while (Clock::now() - noticed < run.limits.give_up) {
    if (run.cancel_target) co_await run.cancel_target->cancel();
    co_await base::sleep_for(pause);
    pause = std::min(pause * 2, run.limits.longest_pause);
  }
}

bool plain_read(ScriptRun& run, const ScriptStatement& statement) {
  const SessionFlags flags = run.connection.session_flags();
  return is_plain_read(statement, run.options.dialect, flags.backslash_escapes, flags.ansi_quotes);
}

// Brings the connection back after a capped result; false when it could
// not be, so it must not be used again.
base::Async<bool> restore_after_cap(ScriptRun& run, bool savepoint_set, bool statement_stopped) {
  if (!run.options.writable) {
    co_await run.connection.rollback();
    co_return true;
  }
  if (!statement_stopped) {
    if (savepoint_set) co_await execute_control(run.connection, release_row_cap_savepoint);
    co_return true;
  }
  if (savepoint_set) {
    // Undoes the part of the transaction the stopped read aborted, and only that.
    std::string undo(undo_row_cap_savepoint);
    const bool undone = co_await execute_text_with_retries(run.connection, std::move(undo));
    if (!undone) co_return false;
    co_return co_await execute_control(run.connection, release_row_cap_savepoint);
  }
  std::string probe("SELECT 1");
  const bool answered = co_await execute_text_with_retries(run.connection, std::move(probe));
  co_return answered;
}

class RunLoop {
 public:
  explicit RunLoop(ScriptRun& run) : run_(run), in_transaction_(run.in_transaction) {}

  base::Async<RunSummary> run() {
    for (std::size_t index = 0; index < run_.statements.size(); ++index) {
      co_await run_one(index, run_.statements[index]);
    }
    summary_.elapsed_ms = millis_since(run_.started);
    co_return summary_;
  }

 private:
  void send(RunEvent event) { run_.events.send(std::move(event)); }

  void finished(StatementResult result, std::size_t index, std::uint64_t elapsed_ms) {
    send(RunEvent{RunEvent::StatementFinished{std::move(result), index, elapsed_ms,
                                              run_.statements[index].start_line}});
  }

  bool stop_requested() const { return run_.cancel.is_cancelled() || run_.events.is_closed(); }

  // A statement that ends the transaction is already on its way to the
  // server with statement `index` or ahead of it (a pipeline): the server
  // may run it whatever the run does now. So a stop no longer skips what was
  // sent (its answers, a cancel's work included, say what happened), and a
  // loss from here on leaves the outcome unknown.
  bool end_in_flight(std::size_t index) const {
    if (!run_.options.writable) return false;
    const std::size_t sent = std::min(run_.connection.sent_ahead(), run_.statements.size());
    for (std::size_t at = index; at < sent; ++at) {
      if (ends_transaction(leading_words(run_.statements[at].text, run_.options.dialect))) return true;
    }
    return false;
  }

  void stop(SkipReason reason, std::optional<std::size_t> at) {
    stop_reason_ = reason;
    summary_.stopped_at = at;
    if (reason == SkipReason::Cancelled) summary_.cancelled = true;
  }

  // A gone listener counts as a cancel: the handle says so to everyone else.
  void stop_on_request(std::optional<std::size_t> at) {
    run_.cancel.cancel();
    stop(SkipReason::Cancelled, at);
  }

  base::Async<void> run_one(std::size_t index, const ScriptStatement& statement) {
    if (!stop_reason_ && stop_requested() && !end_in_flight(index)) stop_on_request(index);
    if (stop_reason_) {
      finished(StatementResult{*stop_reason_}, index, 0);
      co_return;
    }
    send(RunEvent{RunEvent::StatementStarted{index}});
    const Clock::time_point started = Clock::now();

    const RunOptions& options = run_.options;
    const LeadingWords words = leading_words(statement.text, options.dialect);
    const bool ends = options.writable && ends_transaction(words);
    bool no_open_transaction = false;
    if (ends && !in_transaction_) {
      auto probed = co_await base::with_timeout(run_.limits.probe, run_.connection.probe_transaction());
      no_open_transaction = probed && *probed == TransactionState::NoTransaction;
    }

    // A read inside a transaction may be stopped at the row cap, which aborts
    // a PostgreSQL transaction; the savepoint lets the transaction survive it.
    bool savepoint_set = false;
    if (options.writable && options.dialect == SqlDialect::Postgres && in_transaction_ &&
        classify_statement(statement.text, options.dialect).kind == StatementClassKind::Read) {
      savepoint_set = co_await execute_control(run_.connection, set_row_cap_savepoint);
    }

    // Rows that do not fit in the memory the app may take (a limit on its
    // address space, a value of hundreds of megabytes) end this statement
    // only, not the worker that runs the session: what was read is freed as
    // the reading unwinds.
    std::optional<Result<StatementOutcome>> ran;
    bool gave_up = false;
    bool left_open = false;
    try {
      auto raced =
          co_await base::race(run_statement(run_, index, statement, left_open), cancel_until_given_up(run_));
      gave_up = raced.index() == 1;
      ran = gave_up ? Result<StatementOutcome>(fail(cancel_not_answered(statement))) : std::move(std::get<0>(raced));
    } catch (const std::bad_alloc&) {
      ran.reset();
    }
    if (!ran) {
      co_await too_large(index, statement, savepoint_set);
      co_return;
    }
    Result<StatementOutcome> result = std::move(*ran);

    if (!result) {
      failed(index, std::move(result.error()), ends, gave_up, started);
      co_return;
    }
    StatementOutcome outcome = std::move(*result);

    if (capped(outcome)) {
      const bool stopping = plain_read(run_, statement);
      if (stopping && run_.cancel_target) {
        co_await base::with_timeout(run_.limits.cap_cancel, run_.cancel_target->cancel());
      }
      auto restored =
          co_await base::with_timeout(run_.limits.restore, restore_after_cap(run_, savepoint_set, stopping));
      if (!restored || !*restored) {
        summary_.connection_lost = true;
        stop(SkipReason::ConnectionUnusable, index);
      }
      send(RunEvent{RunEvent::Warning{
          run_.connection.row_bound_reached()
              ? fmt::format("Only the rows that fit in the {} MiB this run keeps are shown. The rest were not read.",
                            run_.keeping.byte_bound >> 20)
              : fmt::format("Only the first {} rows are shown. The rest were not read.", run_row_cap)}});
    } else {
      summary_.read_only_left_to_restore = left_open;
      if (savepoint_set) co_await execute_control(run_.connection, release_row_cap_savepoint);
      // A stop that comes once the last statement has ended stops nothing:
      // every statement did its work, so the run is not cancelled, and an
      // owner told otherwise would run it again.
      if (stop_requested() && index + 1 < run_.statements.size() && !end_in_flight(index + 1)) {
        stop_on_request(index + 1);
      }
    }

    if (options.writable) {
      if (opens_transaction(words)) in_transaction_ = true;
      if (ends) in_transaction_ = false;
    }
    if (no_open_transaction) {
      const std::string& verb = words.first().empty() ? std::string("COMMIT") : words.first();
      send(RunEvent{RunEvent::Warning{fmt::format("There was no open transaction, so {} changed nothing.", verb)}});
    }
    if (!outcome.extra_results.empty()) {
      send(RunEvent{RunEvent::ExtraResults{index, std::exchange(outcome.extra_results, {})}});
    }
    finished(StatementResult{std::move(outcome)}, index, millis_since(started));
  }

  // The statement's rows did not fit in memory. A plain read is stopped on
  // the server as a capped one is and counts as a result not kept; anything
  // else is left to finish, and since it may have changed data its outcome
  // is unknown. The connection is brought back or given up, and the
  // statements after it are skipped as after an error.
  base::Async<void> too_large(std::size_t index, const ScriptStatement& statement, bool savepoint_set) {
    const bool stopping = plain_read(run_, statement);
    if (stopping && run_.cancel_target) {
      co_await base::with_timeout(run_.limits.cap_cancel, run_.cancel_target->cancel());
    }
    auto restored = co_await base::with_timeout(run_.limits.restore, restore_after_cap(run_, savepoint_set, stopping));
    const bool usable = restored && *restored;
    if (!usable) summary_.connection_lost = true;
    stop(usable ? SkipReason::AfterError : SkipReason::ConnectionUnusable, index);
    if (stopping) {
      finished(StatementResult{SkipReason::TooLarge}, index, 0);
      co_return;
    }
    finished(StatementResult{with_line(VeskError(ErrorKind::OutcomeUnknown, std::string(result_too_large_for_memory))
                                           .with_hint("The statement may have changed data. Reload the data to "
                                                      "check before running it again."),
                                       statement.start_line)},
             index, 0);
  }

  void failed(std::size_t index, VeskError error, bool ends, bool gave_up, Clock::time_point started) {
    if (error.kind == ErrorKind::Cancelled || run_.cancel.is_cancelled()) {
      stop(SkipReason::Cancelled, index);
    } else {
      stop(SkipReason::AfterError, index);
    }
    const bool lost = gave_up || error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls ||
                      error.kind == ErrorKind::Lost;
    if (lost) summary_.connection_lost = true;
    if (error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls) {
      error.kind = ErrorKind::Lost;
      error.message = "Connection lost";
    }
    // A statement sent ahead of the transaction's end: its error answer
    // makes the server skip the end too, and so does a session the server
    // ended at it, in its own words; but a connection lost or given up
    // without them leaves it to the server whether the end ran.
    if (!ends && lost && !error.server && end_in_flight(index)) {
      error.kind = ErrorKind::OutcomeUnknown;
      if (!gave_up) error.message = "The connection dropped while committing";
      error = std::move(error).with_hint(
          "The changes may or may not have been saved. Reload the data to check before running it again.");
    }
    if (ends && error.kind == ErrorKind::Lost) {
      error.kind = ErrorKind::OutcomeUnknown;
      error.message = "The connection dropped while committing";
      error = std::move(error).with_hint(
          "The changes may or may not have been saved. Reload the data to check before running it again.");
    }
    finished(StatementResult{std::move(error)}, index, millis_since(started));
  }

  ScriptRun& run_;
  RunSummary summary_;
  std::optional<SkipReason> stop_reason_;
  bool in_transaction_;
};

}  // namespace

base::Async<RunSummary> run_script_on_connection(ScriptRun run) {
  run.connection.keep_rows(run.keeping);
  RunLoop loop(run);
  co_return co_await loop.run();
}

void emit_run_event(const base::UnboundedSender<RunEvent>& events, std::span<const ScriptStatement> statements) {
  for (std::size_t index = 0; index < statements.size(); ++index) {
    events.send(RunEvent{RunEvent::StatementFinished{StatementResult{SkipReason::Cancelled}, index, 0,
                                                     statements[index].start_line}});
  }
}

base::Async<bool> execute_text_with_retries(RunConnection& connection, std::string text) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool done = co_await execute_control(connection, text);
    if (done) co_return true;
  }
  co_return false;
}

}  // namespace vesk::core
