/*
 * Drives one run from its start to its final outcome and turns what the core reports into entries
 * of the run record and messages for the job. An atomic script is sent straight to the connection,
 * while other runs go to the tab's session, reused or opened first. Both ways meet in follow_run,
 * which handles events until their channel closes and only then reads the final reply. The event
 * handlers change the record under its control mutex and post once it is released. Whatever the
 * ending, it becomes a RunFinal that is handed to end_run.
 */
#include "engine/runs/run_task.h"

#include <memory>
#include <mutex>

#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "core/bridge/core_client.h"
#include "engine/runs/count_text.h"
#include "engine/runs/end_run.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/statement_record.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_transaction.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view dot = " \u00b7 ";

// The result of the push is ignored, so the run goes on even when a payload isn't taken.
void post(const RunTaskState& task, Value payload) {
  (void)job_push_payload(*task.job.registry(), task.job.id(), std::move(payload));
}

void post_all(const RunTaskState& task, std::vector<Value> payloads) {
  for (Value& payload : payloads) post(task, std::move(payload));
}

// Gives an extra result set the same form as a statement's own rows. The rows are moved into the
// shared list, so a large set isn't copied.
RowsResult rows_of(core::ResultSet set) {
  return RowsResult{.columns = std::move(set.columns),
                    .rows = std::make_shared<HeldRows>(std::move(set.rows)),
                    .capped = set.truncated,
                    .text_settings = std::move(set.text_settings)};
}

// Measured on the steady clock, so a change of the system time can't make a run seem longer or
// shorter.
bool elapsed_at_least(const RunTaskStart& start, std::uint64_t seconds) {
  return std::chrono::steady_clock::now() - start.started >= std::chrono::seconds(seconds);
}

// The run stopped before any statement reached the core: every statement
// is reported skipped.
void report_all_skipped(RunTaskState& task) {
  RunRecord& run = *task.start.run;
  std::vector<Value> payloads;
  {
    std::lock_guard guard(run.control_mutex);
    // Each statement gets one entry, as its first set and with no elapsed time, so the results
    // still cover the whole script.
    for (std::size_t i = 0; i < run.statements.size(); ++i) {
      payloads.push_back(
          record_statement_result(run, SkippedResult{.reason = 1}, i, 0, run.statements[i].start_line, 1));
    }
  }
  post_all(task, std::move(payloads));
}

// Records the statement's own outcome and then the extra sets waiting in `pending_extras`. Those
// are taken as belonging to this statement, so their event has to arrive before its finish.
void on_finished(RunTaskState& task, core::RunEvent::StatementFinished finished) {
  RunRecord& run = *task.start.run;
  StatementOutcome outcome = statement_outcome_of(std::move(finished.result));
  // A cancelled statement counts as timed out only if the run has a limit and that time has
  // passed: with a limit of 30, a cancel after 12 seconds is a plain stop, and one after 31 is
  // marked.
  if (const auto* error = std::get_if<core::VeskError>(&outcome);
      error && error->kind == core::ErrorKind::Cancelled && task.start.timeout_secs &&
      elapsed_at_least(task.start, *task.start.timeout_secs)) {
    // Has to come before the lock below: mark_timed_out takes the same mutex, which can't be
    // locked twice by one thread.
    mark_timed_out(run, *task.start.timeout_secs);
  }
  std::vector<Value> payloads;
  {
    std::lock_guard guard(run.control_mutex);
    // The text is made before `outcome` is moved into the record. Indexes start at 0, so index 2
    // is logged as "Statement 3".
    run.control.log.push_back("Statement " + std::to_string(finished.index + 1) + ": " + outcome_log_text(outcome));
    payloads.push_back(record_statement_result(run, std::move(outcome), finished.index, finished.elapsed_ms,
                                               finished.line, 1));
    // Taking the list leaves it empty, so the next statement doesn't inherit these sets.
    std::vector<core::ResultSet> extras = std::exchange(run.control.pending_extras, {});
    // The statement's own outcome is set 1, so two extras become sets 2 and 3, with the same line
    // and elapsed time.
    std::uint64_t set = 2;
    for (core::ResultSet& extra : extras) {
      payloads.push_back(record_statement_result(run, rows_of(std::move(extra)), finished.index, finished.elapsed_ms,
                                                 finished.line, set++));
    }
  }
  post_all(task, std::move(payloads));
}

void on_wrapper(RunTaskState& task, const core::RunEvent::Wrapper& wrapper) {
  const std::string& command = wrapper.label;
  std::string message;
  std::optional<std::string> warning;
  bool ok = true;
  bool outcome_unknown = false;
  if (!wrapper.error) {
    message = command + " done";
  } else if (wrapper.error->kind == core::ErrorKind::OutcomeUnknown) {
    // Kept apart from a failure, because the rollback stated for failures below can't be claimed
    // when the outcome isn't known.
    message = command + ": outcome unknown";
    warning = std::string(commit_outcome_unknown_warning);
    ok = false;
    outcome_unknown = true;
  } else {
    // The server's own words are preferred; the error's message stands in when there are none.
    const std::string& text = wrapper.error->server ? *wrapper.error->server : wrapper.error->message;
    message = command + " failed: " + text;
    warning = command + " failed: " + text + ". The script was rolled back.";
    ok = false;
  }
  {
    RunRecord& run = *task.start.run;
    std::lock_guard guard(run.control_mutex);
    run.control.log.push_back(message);
    if (warning) run.control.warnings.push_back(*warning);
  }
  // `warning` is sent as null when there is none, so the message has the same fields in each case.
  post(task, Value(Object{{"type", Value("wrapper")},
                          {"command", Value(command)},
                          {"ok", Value(ok)},
                          {"outcomeUnknown", Value(outcome_unknown)},
                          {"message", Value(message)},
                          {"warning", warning ? Value(*warning) : Value(nullptr)}}));
}

void on_event(RunTaskState& task, core::RunEvent event) {
  RunRecord& run = *task.start.run;
  // The cases go by the position of each alternative in the variant. If those were reordered,
  // std::get would throw std::bad_variant_access, so this switch has to change with them.
  switch (event.value.index()) {
    case 0: {
      const auto& started = std::get<core::RunEvent::StatementStarted>(event.value);
      // `ranAt` is the start of the run, the same for each of its statements.
      post(task, Value(Object{{"type", Value("started")},
                              {"statement", Value(started.index)},
                              {"ranAt", Value(run.started_at_ms)}}));
      return;
    }
    case 1:
      on_finished(task, std::move(std::get<core::RunEvent::StatementFinished>(event.value)));
      return;
    case 2: {
      std::string text = std::move(std::get<core::RunEvent::Warning>(event.value).text);
      {
        std::lock_guard guard(run.control_mutex);
        // Copied here because the message below moves the text away.
        run.control.warnings.push_back(text);
      }
      post(task, Value(Object{{"type", Value("warning")}, {"message", Value(std::move(text))}}));
      return;
    }
    case 3: {
      auto& extra = std::get<core::RunEvent::ExtraResults>(event.value);
      // Counted now, since the sets are moved out before the message is built.
      const std::size_t count = extra.sets.size();
      {
        std::lock_guard guard(run.control_mutex);
        // The sets wait here until on_finished can number them after the statement's own result.
        run.control.pending_extras = std::move(extra.sets);
      }
      post(task, Value(Object{{"type", Value("extra")}, {"statement", Value(extra.index)}, {"count", Value(count)}}));
      return;
    }
    default:
      on_wrapper(task, std::get<core::RunEvent::Wrapper>(event.value));
      return;
  }
}

// The session the tab holds for this run's generation, if it has the run's
// access and handle; a late one that does not is closed.
std::optional<std::uint64_t> reusable_session(const EngineState& engine, const RunTaskStart& start, bool writable) {
  return suiting_tab_session(engine, TabKey{start.conn, start.tab}, start.generation,
                             start.context.session_connection, !writable);
}

struct SessionOpened {
  std::uint64_t session = 0;
};
using OpenOutcome = std::variant<SessionOpened, RunFinal>;

// Gets the tab a session, or returns the RunFinal that ends the run first. The tab's opening lock
// is held throughout, so two runs of a tab can't open sessions side by side. A stop is looked for
// once the lock is taken, while the core's answer is awaited, and again when the tab has the
// session.
base::Async<OpenOutcome> open_session(RunTaskState& task, bool writable) {
  const EngineContext& engine = task.engine;
  const RunTaskStart& start = task.start;
  const TabKey key{start.conn, start.tab};
  // A session a stopped run of this tab left opening is the tab's or closed
  // once this lock is free, so it is reused instead of opened twice.
  std::shared_ptr<base::AsyncMutex> lock = tab_session_open_lock(*engine->tab_sessions, key);
  // Racing the lock against the job lets a stopped run leave at once, without waiting for another
  // opening to finish.
  auto locked = co_await base::race(lock->lock(), wait_job_change(task.job));
  if (locked.index() == 1) co_return RunFinal(EndedBeforeStart{});
  base::AsyncMutex::Guard opening = std::move(std::get<0>(locked));
  // The lock can win the race although a stop was requested too, so this is checked before
  // anything is opened.
  if (job_cancel_requested(task.job)) co_return RunFinal(EndedBeforeStart{});
  if (std::optional<std::uint64_t> held = reusable_session(*engine, start, writable)) {
    co_return SessionOpened{*held};
  }
  co_await make_room_for_tab_session(engine, start.context.session_connection, key);

  post(task, Value(Object{{"type", Value("session")}, {"phase", Value("opening")}}));
  const bool agent_run = start.origin.kind == RunOrigin::Kind::Agent;
  core::CoreRequest open_request(core::requests::OpenSqlSession{
      .connection = start.context.session_connection,
      .transaction_commands = 1,
      .access = writable ? start.access : std::uint8_t{0},
      .holder = agent_run ? core::SessionHolder::Agent : core::SessionHolder::Owner});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(open_request));
  // Holds copies, because a late close goes on after this frame and its task are gone.
  const LateSession late{.key = key,
                         .generation = start.generation,
                         .session_connection = start.context.session_connection,
                         .read_only = !writable};
  // Only while the open waits for its answer; aborted once it has one, and
  // with this frame on every other way out.
  base::AbortOnDrop<void> room_keeper(
      base::spawn(engine->executor, keep_room_while_waiting(engine, start.context.session_connection, key)));
  auto first = co_await base::race(reply.recv(), wait_job_change(task.job));
  room_keeper.abort();
  // The core may still open the session after the run stopped. The reply and the opening lock
  // therefore go to a task of their own; dropping the reply here could leave a session open that
  // no tab knows of.
  if (first.index() == 1) {
    (void)base::spawn(engine->executor, close_late_session(engine, std::move(reply), late, std::move(opening)));
    co_return RunFinal(EndedBeforeStart{});
  }
  std::optional<core::Result<core::CoreReply>> answer = std::move(std::get<0>(first));
  // An error inside the answer is passed on as the core gave it. No answer at all and a reply of
  // another type both end in the general message below.
  if (answer && !*answer) co_return RunFinal(SessionOpenFailed{std::move(answer->error())});
  const auto* opened = answer ? std::get_if<core::OpenedSqlSession>(&**answer) : nullptr;
  if (!opened) co_return RunFinal(SessionOpenFailed{core::VeskError::other("The SQL session could not be opened")});
  const std::uint64_t session = opened->session;
  // When the tab doesn't take the session, nothing else would close it. It is closed here, and
  // waited for while `opening` is still held.
  if (!mark_session_opened(*engine, start.conn, start.tab, start.generation, session,
                           start.context.session_connection, !writable)) {
    co_await close_core_sql_session_and_wait(engine, session);
    co_return RunFinal(EndedBeforeStart{});
  }
  // Stopped while the session opened: the tab keeps it for its next run.
  if (job_cancel_requested(task.job)) co_return RunFinal(EndedBeforeStart{});
  post(task, Value(Object{{"type", Value("session")}, {"phase", Value("ready")}}));
  co_return SessionOpened{session};
}

// Listens to the run's events until the core drops its sender, then takes
// the final reply.
base::Async<RunFinal> follow_run(RunTaskState& task, base::UnboundedReceiver<core::RunEvent> events,
                                 core::CoreReplyReceiver reply) {
  for (;;) {
    std::optional<core::RunEvent> event = co_await events.recv();
    // Ends only when the channel closes, so the events are all recorded before the final reply is
    // read.
    if (!event) break;
    on_event(task, std::move(*event));
  }
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();
  if (!answer) co_return RunFinal(WorkerStopped{});
  if (!*answer) co_return RunFinal(RunRequestFailed{std::move(answer->error())});
  // The reply must fit the way the run was sent, which `task.on_session` tells and run_statements
  // sets beforehand. A reply of the other type falls through to WorkerStopped.
  if (auto* session = std::get_if<core::SessionRunResult>(&**answer); session && task.on_session) {
    co_return RunFinal(SessionRunEnded{*session});
  }
  if (auto* summary = std::get_if<core::RunSummary>(&**answer); summary && !task.on_session) {
    co_return RunFinal(AtomicRunEnded{*summary});
  }
  co_return RunFinal(WorkerStopped{});
}

base::Async<RunFinal> run_statements(RunTaskState& task) {
  const EngineContext& engine = task.engine;
  const RunTaskStart& start = task.start;
  // Writing needs both a non-zero access and a connection not locked for editing. On a locked one,
  // the core is sent access 0 whatever the run asked for.
  const bool writable = start.access != 0 && !start.context.editing_locked;
  const std::uint64_t request_id = next_request_id(*engine);
  // The sender is moved into the request and no copy stays here. One left behind would keep the
  // channel open, and follow_run would never leave its loop.
  auto [sender, receiver] = base::unbounded_channel<core::RunEvent>();

  // An atomic script names the connection itself, so no tab session is looked up or opened for it.
  if (start.atomic) {
    const bool agent_run = start.origin.kind == RunOrigin::Kind::Agent;
    // Stays at its defaults for an owner's run; only an agent's run names a holder and limits the
    // rows kept.
    core::ScriptRunFor run_for;
    if (agent_run) run_for = {.holder = core::SessionHolder::Agent, .keeping = agent_row_keeping};
    core::CoreRequest request(core::requests::RunScriptAtomic{.connection = start.context.session_connection,
                                                              .run_id = request_id,
                                                              .transaction_commands = 1,
                                                              .access = writable ? start.access : std::uint8_t{0},
                                                              .events = std::move(sender),
                                                              .statements = start.statements,
                                                              .run_for = run_for});
    core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
    track_job_request(*engine, task.job, request_id);
    task.on_session = false;
    co_return co_await follow_run(task, std::move(receiver), std::move(reply));
  }

  // An agent's session is kept across its calls, so whatever a statement
  // leaves on it for the session is undone after each run.
  const bool agent_run = start.origin.kind == RunOrigin::Kind::Agent;
  // This first look is made without the opening lock; open_session looks again once it holds it.
  std::optional<std::uint64_t> session = reusable_session(*engine, start, writable);
  if (!session) {
    OpenOutcome opened = co_await open_session(task, writable);
    // Leaves before any request is sent, so no statement has reached the core.
    if (auto* final = std::get_if<RunFinal>(&opened)) co_return std::move(*final);
    session = std::get<SessionOpened>(opened).session;
  }
  core::CoreRequest request(core::requests::RunOnSession{.session = *session,
                                                         .run_id = request_id,
                                                         .events = std::move(sender),
                                                         .statements = start.statements,
                                                         .transaction_commands = true,
                                                         .restore_session = agent_run,
                                                         .keeping = agent_run ? agent_row_keeping : core::RowKeeping{}});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
  track_job_request(*engine, task.job, request_id);
  task.on_session = true;
  co_return co_await follow_run(task, std::move(receiver), std::move(reply));
}

}  // namespace

// Unwraps the core's nested result: an error or a skip reason first, then rows, then a count of
// changed rows. The last step uses std::get without a test, so a further kind of outcome needs its
// own branch above it or this throws.
StatementOutcome statement_outcome_of(core::StatementResult result) {
  if (auto* error = std::get_if<core::VeskError>(&result.value)) return std::move(*error);
  if (const auto* skipped = std::get_if<core::SkipReason>(&result.value)) {
    // The enum's number itself becomes the reason, so renumbering the enum changes what readers of
    // the record see.
    return SkippedResult{.reason = static_cast<std::uint8_t>(*skipped)};
  }
  auto& outcome = std::get<core::StatementOutcome>(result.value);
  if (auto* rows = std::get_if<core::RowsOutcome>(&outcome.result)) {
    return RowsResult{.columns = std::move(rows->columns),
                      .rows = std::make_shared<HeldRows>(std::move(rows->rows)),
                      .capped = rows->truncated,
                      .text_settings = std::move(rows->text_settings)};
  }
  if (auto* changed = std::get_if<core::AffectedOutcome>(&outcome.result)) {
    return ChangedResult{.command = std::move(changed->verb), .affected = changed->count};
  }
  return DoneResult{.command = std::move(std::get<core::DoneOutcome>(outcome.result).label)};
}

std::string outcome_log_text(const StatementOutcome& outcome) {
  // A missing row list counts as 0 rows, and a capped result shows the rows held, not the number
  // the statement returned.
  if (const auto* rows = std::get_if<RowsResult>(&outcome)) return count_words(rows->rows ? rows->rows->size() : 0, "row");
  if (const auto* changed = std::get_if<ChangedResult>(&outcome)) {
    return changed->command + std::string(dot) + count_words(changed->affected, "row");
  }
  if (const auto* done = std::get_if<DoneResult>(&outcome)) return done->command;
  if (const auto* error = std::get_if<core::VeskError>(&outcome)) return error->server ? *error->server : error->message;
  return "Skipped";
}

// `opening` is only held: the tab may open no other session until this one
// is the tab's or closed.
base::Async<void> close_late_session(EngineContext engine, core::CoreReplyReceiver reply, LateSession late,
                                     [[maybe_unused]] base::AsyncMutex::Guard opening) {
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();
  // Without an opened session there is nothing to close, and returning lets go of the lock.
  if (!answer || !*answer) co_return;
  const auto* opened = std::get_if<core::OpenedSqlSession>(&**answer);
  if (!opened) co_return;
  // The run has stopped, but the tab may still take the session for its next run; its new state is
  // then published, as no run is there to report it.
  if (mark_session_opened(*engine, late.key.conn, late.key.tab, late.generation, opened->session,
                          late.session_connection, late.read_only)) {
    publish_tab_state(engine, late.key.conn, late.key.tab);
    co_return;
  }
  // `opening` is let go only after this close: the tab's next opening asks
  // for its session once this one is gone.
  co_await close_core_sql_session_and_wait(engine, opened->session);
}

// The arguments are moved into `task`, which lives in this coroutine's frame until end_run is
// done. That is why the helpers can keep references to it across their waits.
base::Async<void> run_task(EngineContext engine, RunTaskStart start, JobHandle job, TabBusyGuard guard) {
  RunTaskState task(std::move(engine), std::move(start), std::move(job), std::move(guard));
  RunFinal final = co_await run_statements(task);
  // Tested before `final` is moved away, and reported before end_run, so the skipped entries are
  // in the record when the run is ended.
  if (std::holds_alternative<EndedBeforeStart>(final)) report_all_skipped(task);
  co_await end_run(task, std::move(final));
}

}  // namespace vesk::engine
