/*
 * Settles a run once its work has ended. end_run turns the final variant into a job outcome,
 * updates the tab's session or the connection, frees the tab, stores the summary, writes the
 * history row, posts the summary and then posts the job's end. The steps share the run record
 * under its locks, and later ones read what earlier ones stored, so their order matters. If the
 * task is destroyed first, ~RunTaskState frees the tab and records a failed run without posting
 * payloads for it.
 */
#include "engine/runs/end_run.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/run/session_lost.h"
#include "engine/runs/history_record.h"
#include "engine/runs/run_words.h"
#include "engine/runs/statement_record.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

constexpr std::string_view worker_stopped = "The database worker stopped";
constexpr std::string_view late_stop_notice = "The stop came too late: every statement had already finished.";
constexpr auto catalog_refresh_limit = std::chrono::seconds(10);

std::string_view outcome_word(JobOutcome::State state) {
  switch (state) {
    case JobOutcome::State::Completed:
      return "completed";
    case JobOutcome::State::Cancelled:
      return "cancelled";
    case JobOutcome::State::Failed:
      return "failed";
    case JobOutcome::State::TimedOut:
      break;
  }
  return "timedOut";
}

void post(const RunTaskState& task, base::json::Value payload) {
  (void)job_push_payload(*task.job.registry(), task.job.id(), std::move(payload));
}

// Copies the state out under the table's lock, so the caller holds no lock on return; a tab
// without an entry gives nothing.
std::optional<TabTransaction> tab_snapshot(const EngineState& engine, const RunTaskStart& start) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find({start.conn, start.tab});
  if (it == table.sessions.end()) return std::nullopt;
  return transaction_snapshot(it->second);
}

RunEnd run_end_of(std::optional<std::size_t> stopped_at, std::uint64_t elapsed_ms, bool cancelled) {
  return RunEnd{.stopped_at = stopped_at ? std::optional<std::uint64_t>(*stopped_at) : std::nullopt,
                .total_ms = elapsed_ms,
                .cancelled = cancelled};
}

// Kept for readers of the run, which see no statement's error.
void note_run_failure(RunRecord& run, const core::VeskError& error) {
  std::lock_guard guard(run.control_mutex);
  if (run.control.outcomes.empty()) run.control.failure = error;
}

}  // namespace

TransactionState tab_state_of(core::TransactionState state) {
  switch (state) {
    case core::TransactionState::NoTransaction:
      return TransactionState::Idle;
    case core::TransactionState::InTransaction:
      return TransactionState::Open;
    case core::TransactionState::FailedTransaction:
      return TransactionState::Failed;
    case core::TransactionState::Unknown:
      break;
  }
  return TransactionState::Closed;
}

base::json::Value run_error_payload(RunRecord& run, core::VeskError error) {
  std::lock_guard guard(run.control_mutex);
  // The error takes the index after the recorded outcomes: with outcomes 0 and 1 stored it becomes
  // 2. The lock is held until the result is recorded, so the count cannot go stale in between.
  const std::uint64_t next = run.control.outcomes.size();
  const std::uint32_t line = run.statements.empty() ? 1 : run.statements.front().start_line;
  return record_statement_result(run, std::move(error), next, 0, line, 1);
}

RunTaskState::~RunTaskState() {
  // An exception that left a destructor would end the program, so nothing may get out of here.
  try {
    // A guard still present means end_run did not get as far as freeing the tab. It is reset
    // before publishing so that the published state no longer shows this run's claim.
    if (guard) {
      guard.reset();
      publish_tab_state(engine, start.conn, start.tab);
    }
    RunRecord& run = *start.run;
    // Copied out in a short scope because run_error_payload takes the same mutex; holding it
    // across that call would deadlock.
    bool halted = false;
    {
      std::lock_guard lock(run.control_mutex);
      halted = run.control.halted;
    }
    if (!halted) {
      (void)run_error_payload(run, core::VeskError::other("The run stopped unexpectedly"));
      (void)run_summary_payload(run, RunEnd{.stopped_at = 0, .total_ms = 0, .cancelled = false}, "failed");
      run_control_cancel(run);
    }
  } catch (...) {
    // Torn down with the runtime: nothing is left to tell.
  }
}

// Takes the task by reference, so the task must stay alive until the coroutine finishes.
base::Async<void> end_run(RunTaskState& task, RunFinal final) {
  const EngineContext engine = task.engine;
  const RunTaskStart& start = task.start;
  RunRecord& run = *start.run;

  JobOutcome outcome = JobOutcome::completed();
  // Stays empty when the request failed, the worker stopped or the session did not open; the
  // summary is then made without a run end.
  std::optional<RunEnd> end;
  bool stopped_by_reply = false;
  bool ended_with_catalog_change = false;

  if (auto* session = std::get_if<SessionRunEnded>(&final)) {
    const core::SessionRunResult& result = session->result;
    if (result.tx_state == core::TransactionState::Unknown) {
      // The session's connection broke during the run (its backend ended)
      // and the session closed itself: the tab's transaction went with it.
      if (clear_lost_tab_session(*engine, start.conn, start.tab, start.generation)) {
        post_session_closed_warning(*task.job.registry(), run);
      }
    } else {
      // Kept for the catalog step near the end: ending a transaction can bring a catalog change
      // into effect even if run_changed_catalog alone does not report one.
      ended_with_catalog_change =
          set_tab_transaction(engine, start.conn, start.tab, start.generation, tab_state_of(result.tx_state),
                              result.tx_statements, run_changed_catalog(run));
    }
    end = run_end_of(result.stopped_at, result.elapsed_ms, result.cancelled);
    stopped_by_reply = result.cancelled;
  } else if (auto* atomic = std::get_if<AtomicRunEnded>(&final)) {
    end = run_end_of(atomic->summary.stopped_at, atomic->summary.elapsed_ms, atomic->summary.cancelled);
    stopped_by_reply = atomic->summary.cancelled;
  } else if (auto* failed = std::get_if<RunRequestFailed>(&final)) {
    core::VeskError& error = failed->error;
    if (error.kind == core::ErrorKind::Lost) {
      if (task.on_session && clear_lost_tab_session(*engine, start.conn, start.tab, start.generation)) {
        post_session_closed_warning(*task.job.registry(), run);
      }
      // A lost SQL session alone leaves the connection as it is.
      if (!task.on_session || error.message.find("session") == std::string::npos) {
        (void)mark_connection_lost(*engine, start.context.connection_key, start.conn, error);
      }
    }
    const bool cancelled = error.kind == core::ErrorKind::Cancelled;
    if (error.kind == core::ErrorKind::Lost && error.message == core::session_lost_before_run_text) {
      // Nothing reached the server: the run failed as a whole, no statement ran.
      note_run_failure(run, error);
    } else {
      post(task, run_error_payload(run, error));
    }
    // The error was passed on as a copy above and is moved only here, after its kind and message
    // have been read for the last time.
    outcome = cancelled ? JobOutcome::cancelled() : JobOutcome::failed(std::move(error));
  } else if (std::holds_alternative<WorkerStopped>(final)) {
    post(task, add_run_warning(run, std::string(worker_stopped)));
    outcome = JobOutcome::failed(core::VeskError::other(std::string(worker_stopped)));
    note_run_failure(run, *outcome.error);
  } else if (std::holds_alternative<EndedBeforeStart>(final)) {
    outcome = JobOutcome::cancelled();
    // The outcome carries the cancel; the run end only says that the run stopped at statement 0
    // after 0 ms.
    end = RunEnd{.stopped_at = 0, .total_ms = 0, .cancelled = false};
  } else {
    outcome = JobOutcome::failed(std::move(std::get<SessionOpenFailed>(final).error));
    note_run_failure(run, *outcome.error);
  }
  // A run can return a regular result that says it was cancelled, which replaces the completed
  // outcome set at the start. The late-stop check has to come after this, or a real stop would be
  // reported as one that came too late.
  if (stopped_by_reply) outcome = JobOutcome::cancelled();
  // Asked to stop, the run still did all its work: it reads as completed,
  // and says why the stop changed nothing, so the owner does not run it again.
  if (outcome.state == JobOutcome::State::Completed && job_cancel_requested(task.job)) {
    post(task, add_run_warning(run, std::string(late_stop_notice)));
  }

  bool changed_data = false;
  {
    std::lock_guard guard(run.control_mutex);
    changed_data = run.control.changed_data;
  }
  // The timer is re-armed when the run changed data in an unlocked context and editing_allowed
  // still gives the connection handle the run used.
  if (changed_data && !start.context.editing_locked) {
    if (editing_allowed(*engine, start.conn) == start.context.session_connection) {
      rearm_relock_timer(engine, start.conn);
    }
  }
  // The snapshot is complete and the table's lock released before the run's lock is taken, so the
  // two are not held together here.
  if (auto snapshot = tab_snapshot(*engine, start)) {
    std::lock_guard guard(run.control_mutex);
    run.control.tab_state = std::move(snapshot);
  }
  // The reply says only that the run was cancelled, so elapsed time separates a timeout from the
  // owner's stop. With a limit of 30 seconds, a stop after 31 reads as timed out and one after 12
  // as cancelled.
  if (stopped_by_reply && start.timeout_secs &&
      std::chrono::steady_clock::now() - start.started >= std::chrono::seconds(*start.timeout_secs)) {
    mark_timed_out(run, *start.timeout_secs);
    outcome = JobOutcome::timed_out();
  }

  // The claim on the tab is dropped before the state is published, so the summary and the job's
  // end go out with the tab already free of this run.
  task.guard.reset();
  publish_tab_state(engine, start.conn, start.tab);

  // A timeout noted on the run wins over the outcome's own word.
  const std::string_view status = run_control_timed_out(run) ? "timedOut" : outcome_word(outcome.state);
  // The summary is stored first (the history row is made from it) and
  // posted after the row, so that a row the store refused is among the
  // run's notices before the run reads as ended.
  base::json::Value summary = run_summary_payload(run, end, status);

  if (start.origin.kind != RunOrigin::Kind::Unrecorded) {
    struct Written {
      std::optional<std::int64_t> id;
      std::optional<std::string> not_kept;
    };
    // Holds its own copies of what the blocking work reads, so it does not refer to the task while
    // running elsewhere.
    auto write = [engine, context = start.context, shared = start.run, origin = start.origin, tab = start.tab] {
      Written written;
      written.id = write_history_row(*engine, context, *shared, origin, tab, &written.not_kept);
      return written;
    };
    Written written;
    try {
      // The row is written off the coroutine's own thread of work, and the summary waits for it.
      written = co_await base::run_blocking(std::move(write));
    } catch (const boost::system::system_error&) {
      // This type is also a std::exception, so it is caught first and passed on; the handler below
      // would otherwise swallow it.
      throw;
    } catch (const std::exception&) {
      // The history is a record of the run; its failure is not the run's.
    }
    // The run itself stands; only its record is missing.
    if (written.not_kept) post(task, add_run_warning(run, std::move(*written.not_kept)));
    std::lock_guard guard(run.history_mutex);
    run.history_id = written.id;
  }
  post(task, std::move(summary));
  publish_tab_state(engine, start.conn, start.tab);

  const bool catalog_changed = run_changed_catalog(run) || ended_with_catalog_change;
  // Done before the job's end is posted, so the new version is already in place when a listener
  // hears that the run is over.
  if (catalog_changed) (void)bump_catalog_version(*engine, start.conn);

  task.job.registry()->post(task.job.id(), std::move(outcome));

  // The refresh runs after the job's end, so nobody waiting for the run waits for it. Its result
  // is dropped: running into the ten-second limit does not alter the outcome.
  if (catalog_changed) {
    (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, start.context.connection_key));
  }
  run_control_cancel(run);
}

}  // namespace vesk::engine
