/*
 * Explains one statement of a tab through the core and returns a plan or a refusal. start_explain
 * checks the request, resolves the connection, picks the statement, claims the tab with a token,
 * sends the request and leaves the answer to settle_reply. explain_method wraps it and adds the
 * statement's text when approval is needed. Other work can change the tab while the coroutine
 * waits, so the early workspace checks are repeated under lock when the tab is claimed. Where both
 * locks are held, the workspace's is taken before the session table's.
 */
#include "engine/runs/explain.h"

#include "core/sql/nul_in_sql.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "core/bridge/core_client.h"
#include "engine/runs/run_context.h"
#include "engine/runs/start_run.h"
#include "engine/runs/statement_choice.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/state/shell_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

namespace {

constexpr std::string_view moved_message =
    "This query moved to another database. Explain it again on its current database.";
constexpr std::string_view busy_message = "This tab is already running a query.";
constexpr std::string_view closed_message = "This tab was closed.";
constexpr std::string_view worker_stopped = "The plan worker stopped";

// Workspace lock held.
bool tab_moved(const Workspace& workspace, std::uint64_t tab, std::string_view key) {
  const Tab* record = workspace.find_tab(tab);
  // A tab the workspace does not know counts as not moved, so it is not refused for that reason.
  return record && record->connection_id != key;
}

// The refusal the workspace gives work for the tab now, if any: closed, or
// listed under another connection key.
std::optional<std::string_view> workspace_refusal(const EngineState& engine, std::uint64_t tab,
                                                  std::string_view key) {
  std::lock_guard guard(engine.shell->workspace_mutex);
  if (engine.shell->workspace.closed_tab(tab)) return closed_message;
  if (tab_moved(engine.shell->workspace, tab, key)) return moved_message;
  return std::nullopt;
}

ExplainRefusal refusal_of(const core::VeskError& error) {
  return ExplainRefusal{.message = error.message, .detail = error.detail, .hint = error.hint};
}

// The one statement to explain, or the refusal.
base::Async<std::variant<std::string, ExplainRefusal>> chosen_statement(const EngineContext& engine,
                                                                         const ExplainRequest& request,
                                                                         const RunContext& context) {
  // The flags decide how quotes and backslashes are read when the text is split, so they must be
  // known before a statement is chosen.
  const DialectFlags flags = co_await probe_dialect_settings(engine, request.conn, context.dialect);
  // The whole text is considered only when the request gives neither a selection nor a caret.
  const bool whole_text = !request.selection && !request.caret;
  StatementChoice choice =
      choose_statements(request.sql, request.selection, request.caret.has_value(), request.caret.value_or(0),
                        whole_text, context.dialect, flags.backslash_escapes, flags.ansi_quotes);
  if (std::holds_alternative<NothingToRun>(choice)) co_return refusal_from_text("Nothing to explain.");
  if (std::holds_alternative<SelectionOutsideText>(choice)) co_return refusal_from_text(SelectionOutsideText::message);
  co_return std::move(std::get<ChosenStatements>(choice).text);
}

// What the explain took from the tab's record when it claimed the tab. The generation lets later
// steps tell whether the record still holds the same session.
struct Registered {
  std::optional<std::uint64_t> session;
  std::uint64_t generation = 0;
};

// Handles the core's answer: the job's end, the tab's session after a
// lost connection, and the outcome.
ExplainOutcome settle_reply(const EngineContext& engine, const ExplainRequest& request, const RunContext& context,
                            const Registered& taken, JobHandle& job,
                            std::optional<core::Result<core::CoreReply>> answer) {
  const std::uint64_t job_id = job.id();
  // The answer has layers: no answer at all, an error from the core, or a reply whose type still
  // has to be checked. This branch handles the error.
  if (answer && !*answer) {
    core::VeskError error = std::move(answer->error());
    if (error.kind == core::ErrorKind::Lost) {
      // Does nothing to the tab when the explain ran without a session, since there is none to
      // lose.
      if (taken.session) (void)clear_lost_tab_session(*engine, request.conn, request.tab, taken.generation);
      // A lost SQL session alone leaves the connection as it is.
      if (!taken.session || error.message.find("session") == std::string::npos) {
        (void)mark_connection_lost(*engine, context.connection_key, request.conn, error);
      }
    }
    // Built before the error is moved into the job's outcome, because both need its text.
    ExplainRefusal refusal = refusal_of(error);
    job.registry()->post(job_id, error.kind == core::ErrorKind::Cancelled ? JobOutcome::cancelled()
                                                                          : JobOutcome::failed(std::move(error)));
    return refusal;
  }
  // A missing answer and a reply of another type end the same way, as a stopped worker.
  auto* plan = answer ? std::get_if<core::ExplainPlan>(&**answer) : nullptr;
  if (!plan) {
    job.registry()->post(job_id, JobOutcome::failed(core::VeskError::other(std::string(worker_stopped))));
    return refusal_from_text(worker_stopped);
  }
  PlanResult result{.plan = std::move(*plan), .session = std::nullopt};
  if (taken.session) {
    TabSessionTable& table = *engine->tab_sessions;
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({request.conn, request.tab});
    // The tab may have been given another session while the reply was pending. Its state would not
    // belong to this plan, so it is reported only when the generation is unchanged.
    if (it != table.sessions.end() && it->second.generation == taken.generation) {
      result.session = transaction_snapshot(it->second);
    }
  }
  // Analyze executes the statement, so it counts as activity for the relock timer; a plain explain
  // does not.
  if (request.analyze) rearm_relock_timer(engine, request.conn);
  job.registry()->post(job_id, JobOutcome::completed());
  return result;
}

}  // namespace

ExplainRefusal refusal_from_text(std::string_view message) { return ExplainRefusal{.message = std::string(message)}; }

base::Async<ExplainOutcome> start_explain(EngineContext engine, ExplainRequest request) {
  // Refused before any connection, tab or job is touched.
  if (auto refused = core::nul_in_sql_refusal(request.sql)) co_return refusal_of(*refused);
  // Analyze really executes the statement, so without approval the request ends here with
  // needs_approval set.
  if (request.analyze && !request.approved) {
    co_return ExplainRefusal{.message = std::string(analyze_approval_message),
                             .detail = std::string(analyze_approval_detail),
                             .hint = std::nullopt,
                             .needs_approval = true};
  }
  const std::uint64_t conn = request.conn;
  const std::uint64_t tab = request.tab;
  const TabKey key{conn, tab};
  TabSessionTable& table = *engine->tab_sessions;

  // The context reads the saved connection from the state store. The call is
  // named: GCC 12 destroys a capturing lambda made inside a co_await twice.
  auto resolve = [engine, conn] { return resolve_run_context(*engine, conn); };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  if (!resolved) co_return refusal_from_text(resolved.error());
  const RunContext context = std::move(*resolved);
  // An early refusal that spares the work below. It does not settle the matter, because the
  // workspace lock is released again before the tab is claimed.
  if (auto refused = workspace_refusal(*engine, tab, context.connection_key)) co_return refusal_from_text(*refused);
  ensure_tab_session_watcher(engine);
  // A read-only explain never runs in a writable session; the busy check
  // and the close share one hold, so a running query keeps its session.
  const bool read_only = context.editing_locked || request.access == 0;
  if (!close_tab_session_unless_busy(engine, conn, tab, context.session_connection,
                                     read_only ? SessionMode::ReadOnly : SessionMode::Writable)) {
    co_return refusal_from_text(busy_message);
  }

  auto chosen = co_await chosen_statement(engine, request, context);
  if (auto* refused = std::get_if<ExplainRefusal>(&chosen)) co_return std::move(*refused);
  std::string statement = std::move(std::get<std::string>(chosen));

  (void)ensure_tab_entry(*engine, conn, tab);
  // Marks the claim as belonging to this explain, so a later step can recognise its own mark in
  // the tab's record.
  const std::uint64_t token = table.next_stamp();
  std::vector<std::uint64_t> other_handles;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [other, session] : table.sessions) {
      // Finds sessions of this tab on other connections. They are only collected here and are
      // reset once the claim has succeeded and both locks are free, so a refused explain leaves
      // them alone.
      if (other.tab == tab && other.conn != conn) other_handles.push_back(other.conn);
    }
  }
  Registered taken;
  std::optional<std::uint64_t> unsuited;
  {
    // Checks again after the waits above. The workspace lock is kept until the busy mark is set,
    // so the tab cannot be closed or moved under that lock between the check and the claim.
    std::lock_guard workspace_guard(engine->shell->workspace_mutex);
    if (engine->shell->workspace.closed_tab(tab)) co_return refusal_from_text(closed_message);
    if (tab_moved(engine->shell->workspace, tab, context.connection_key)) co_return refusal_from_text(moved_message);
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find(key);
    // The table was unlocked after the entry was ensured, so the entry may be gone again and is
    // then created anew.
    if (it == table.sessions.end()) it = table.sessions.emplace(key, new_tab_session(conn, table.next_stamp())).first;
    TabSession& record = it->second;
    record.connection_key = context.connection_key;
    // A mark whose job is no longer live does not block the tab; it is overwritten just below.
    if (tab_busy_job_live(*engine, record)) co_return refusal_from_text(busy_message);
    // The claim comes before the job exists, so the job id stays empty until it is filled in
    // further down.
    record.busy = BusyMark{.token = token, .job = std::nullopt};
    // Braced initialisers run from left to right, so the generation is read after
    // suiting_session_locked has finished with the record.
    taken = Registered{suiting_session_locked(record, context.session_connection, read_only, unsuited),
                       record.generation};
  }
  // The session judged unsuitable is closed after the locks are released, so they are not held
  // during the request to the core.
  if (unsuited) close_core_sql_session(*engine, *unsuited);
  for (std::uint64_t other : other_handles) (void)reset_tab_session(engine, other, tab);

  // Owns the claim from here on, so that leaving early does not keep the tab busy.
  TabBusyGuard guard(engine->tab_sessions, key, token);
  JobHandle job = engine->jobs->start(JobKind{JobKind::Tag::Explain, {}},
                                      JobScope{.conn = conn, .tab = tab, .saved = std::nullopt});
  {
    // A unique_lock because the branch below has to unlock before it ends the job.
    std::unique_lock lock(table.mutex);
    auto it = table.sessions.find(key);
    // The entry can vanish between the claim and this point. The job has already been started by
    // then, so it is cancelled and given an end before the refusal is returned.
    if (it == table.sessions.end()) {
      lock.unlock();
      (void)engine->jobs->cancel(job.id());
      engine->jobs->post(job.id(), JobOutcome::cancelled());
      guard.release();
      co_return refusal_from_text(closed_message);
    }
    // The token is compared so that the job id is not written into a mark set by other work.
    if (it->second.busy && it->second.busy->token == token) it->second.busy->job = job.id();
  }
  // Armed before the request is sent, so the time limit covers the whole wait; without a setting
  // there is no deadline.
  if (auto timeout = query_timeout_setting(*engine)) engine->jobs->arm_deadline(job.id(), std::chrono::seconds(*timeout));
  publish_tab_state(engine, conn, tab);

  const std::uint64_t request_id = next_request_id(*engine);
  core::CoreRequest explain(core::requests::Explain{.connection = context.session_connection,
                                                    .run_id = request_id,
                                                    .sql = std::move(statement),
                                                    .analyze = request.analyze,
                                                    .write_permission = !read_only,
                                                    .session = taken.session});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(explain));
  track_job_request(*engine, job, request_id);
  // No lock is held during this wait, so the tab may be closed or get a new session meanwhile;
  // that is why settle_reply compares generations.
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();

  ExplainOutcome outcome = settle_reply(engine, request, context, taken, job, std::move(answer));
  // Freed after the job's end is posted and before the state is published, so the published state
  // no longer shows this explain as running.
  release_tab_busy(guard);
  publish_tab_state(engine, conn, tab);
  co_return outcome;
}

base::Async<ExplainMethodOutcome> explain_method(EngineContext engine, ExplainRequest request) {
  // Overrides whatever the request carried, so on this path the connection's editing lock alone
  // decides whether the explain is read-only.
  request.access = 2;
  std::optional<std::string> preview;
  // The same condition makes start_explain ask for approval. The statement is chosen here
  // beforehand so that the owner can be shown what would run, and because the request is moved
  // away below.
  if (request.analyze && !request.approved) {
    auto resolve = [engine, conn = request.conn] { return resolve_run_context(*engine, conn); };
    auto resolved = co_await base::run_blocking(std::move(resolve));
    if (!resolved) co_return refusal_from_text(resolved.error());
    auto chosen = co_await chosen_statement(engine, request, *resolved);
    // With no statement to show there is nothing to approve, so that refusal is returned instead
    // of the request for approval.
    if (auto* refused = std::get_if<ExplainRefusal>(&chosen)) co_return std::move(*refused);
    preview = std::move(std::get<std::string>(chosen));
  }
  ExplainOutcome outcome = co_await start_explain(std::move(engine), std::move(request));
  if (auto* plan = std::get_if<PlanResult>(&outcome)) co_return std::move(*plan);
  ExplainRefusal refusal = std::move(std::get<ExplainRefusal>(outcome));
  // start_explain sets needs_approval only for an analyze without approval, the case in which the
  // preview was filled above.
  if (refusal.needs_approval) {
    co_return ExplainNeedsApproval{.statement = preview.value_or(std::string()), .refusal = std::move(refusal)};
  }
  co_return refusal;
}

}  // namespace vesk::engine
