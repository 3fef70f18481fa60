/*
 * Takes a run request through its checks, registers it and spawns the task that executes it. The
 * first half can turn the request away or answer with a question (parameter values, a
 * confirmation) before a job or busy mark exists, so the caller can simply send the request again.
 * The second half sets the busy mark, starts the job, holds the run record and links them under
 * the table's mutex. Tab state is shared with closes and other runs, so it is looked up afresh in
 * each hold, and checks made before a wait are repeated at registration.
 */
#include "engine/runs/start_run.h"

#include <set>

#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "core/engine/judged_writes.h"
#include "core/sql/bind_parameters.h"
#include "core/sql/nul_in_sql.h"
#include "engine/runs/bind_values.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_context.h"
#include "engine/runs/run_policy.h"
#include "engine/runs/run_task.h"
#include "engine/runs/statement_choice.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/job_registry.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

constexpr std::string_view moved_message =
    "This query moved to another database. Run it again on its current database.";
constexpr std::string_view busy_message = "This tab is already running a query.";
constexpr std::string_view closed_message = "This tab was closed.";

RunRefusal refusal(std::string_view message) { return RunRefusal{.message = std::string(message)}; }

RunRefusal refusal_of(core::VeskError error) {
  return RunRefusal{.message = std::move(error.message),
                    .detail = std::move(error.detail),
                    .hint = std::move(error.hint),
                    .line = error.line};
}

// Workspace lock held: whether the workspace lists the tab under another key.
bool tab_moved(const Workspace& workspace, std::uint64_t tab, std::string_view key) {
  // A tab id the workspace does not list counts as not moved, which lets an agent's session number
  // pass.
  const Tab* record = workspace.find_tab(tab);
  return record && record->connection_id != key;
}

}  // namespace

std::optional<std::uint32_t> query_timeout_setting(const EngineState& engine) {
  std::lock_guard guard(engine.settings->mutex);
  // The reference is used only inside the hold; the return copies the value before the guard
  // unlocks.
  const auto& seconds = engine.settings->value.editor.query_timeout_secs;
  if (!seconds || *seconds == 0) return std::nullopt;
  return seconds;
}

base::Async<StartRunResult> start_run(EngineContext engine, RunRequest request) {
  // This comes before any wait or lock, so SQL with a NUL is refused without touching the store or
  // the tab's session.
  if (auto refused = core::nul_in_sql_refusal(request.sql)) co_return refusal_of(std::move(*refused));
  const std::uint64_t conn = request.conn;
  const std::uint64_t tab = request.tab;
  const TabKey key{conn, tab};
  TabSessionTable& table = *engine->tab_sessions;

  // The context reads the saved connection from the state store: it waits
  // on the blocking pool, never on a runtime thread.
  auto resolve = [engine, conn] { return resolve_run_context(*engine, conn); };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  if (!resolved) co_return refusal(resolved.error());
  RunContext context = std::move(*resolved);

  {
    // A window that has not yet seen a close still sends work for the tab;
    // a fresh session for it would run outside the transaction the tab had.
    std::lock_guard guard(engine->shell->workspace_mutex);
    if (engine->shell->workspace.closed_tab(tab)) co_return refusal(closed_message);
    if (tab_moved(engine->shell->workspace, tab, context.connection_key)) co_return refusal(moved_message);
  }
  ensure_tab_session_watcher(engine);
  (void)ensure_tab_entry(*engine, conn, tab);
  // A session that no longer suits the run's access is closed before
  // anything runs, in the same hold as the busy check.
  const bool read_only = context.editing_locked || request.access == 0;
  if (!close_tab_session_unless_busy(engine, conn, tab, context.session_connection,
                                     read_only ? SessionMode::ReadOnly : SessionMode::Writable)) {
    co_return refusal(busy_message);
  }

  // Every split, parameter search and effect check below takes these same flags. Mixing flags
  // would let a check see other statement or string borders than the split did.
  const DialectFlags flags = co_await probe_dialect_settings(engine, conn, context.dialect);

  // The 0 given for a missing caret is not used as a position, because the flag before it is then
  // false and the end of the text is taken.
  StatementChoice choice =
      choose_statements(request.sql, request.selection, request.caret.has_value(), request.caret.value_or(0),
                        request.whole_text, context.dialect, flags.backslash_escapes, flags.ansi_quotes);
  if (std::holds_alternative<NothingToRun>(choice)) co_return refusal("Nothing to run.");
  if (std::holds_alternative<SelectionOutsideText>(choice)) co_return refusal(SelectionOutsideText::message);
  ChosenStatements chosen = std::move(std::get<ChosenStatements>(choice));
  std::string run_sql = std::move(chosen.text);
  std::vector<core::ScriptStatement> statements = std::move(chosen.statements);

  // This first check judges the statements as typed, so a refused script does not ask for
  // parameter values first.
  if (auto refused = read_only_refusal_for_run(context, statements, flags.backslash_escapes, flags.ansi_quotes)) {
    co_return refusal_of(std::move(*refused));
  }

  const std::vector<core::BindParameter> parameters =
      core::collect_bind_parameters(statements, context.dialect, flags.backslash_escapes, flags.ansi_quotes);
  if (!parameters.empty()) {
    std::vector<std::string> names;
    // The set holds views into the parameters' own names, which outlive it. A name used twice is
    // asked for once, in the order of first use: a, b, a gives a, b.
    std::set<std::string_view> seen;
    for (const core::BindParameter& parameter : parameters) {
      if (seen.insert(parameter.name).second) names.push_back(parameter.name);
    }
    // A missing map counts as nothing given. One absent name is enough to ask again, and the reply
    // then lists all names, not just the absent one.
    const bool all_given = request.params && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                             return request.params->contains(name);
                           });
    if (!all_given) {
      RunNeedsParams needs{.names = std::move(names), .remembered = std::nullopt};
      std::lock_guard guard(table.mutex);
      // Values kept from an earlier run of this tab go along so that the front end can offer them.
      if (auto it = table.sessions.find(key); it != table.sessions.end()) needs.remembered = it->second.param_values;
      co_return needs;
    }
    {
      std::lock_guard guard(table.mutex);
      auto it = table.sessions.find(key);
      if (it == table.sessions.end()) it = table.sessions.emplace(key, new_tab_session(conn, table.next_stamp())).first;
      // New values overwrite old ones by name and other remembered names stay. This happens before
      // the confirmation, so the values are kept even if the run is not confirmed.
      for (const auto& [name, value] : *request.params) it->second.param_values[name] = value;
    }
    auto substituted = substitute_bind_parameters(statements, parameters, *request.params, flags.backslash_escapes);
    // The check at the top saw only the typed SQL. A parameter value can bring in a NUL of its
    // own, so the substituted text is checked too.
    for (const core::ScriptStatement& statement : substituted) {
      if (auto refused = core::nul_in_sql_refusal(statement.text)) co_return refusal_of(std::move(*refused));
    }
    // Substituted text is split again and the read-only check repeated, because the statements
    // that will run are no longer the ones judged above.
    statements = resplit_statements(substituted, context.dialect, flags.backslash_escapes, flags.ansi_quotes);
    if (auto refused = read_only_refusal_for_run(context, statements, flags.backslash_escapes, flags.ansi_quotes)) {
      co_return refusal_of(std::move(*refused));
    }
    // The text to run is rebuilt with one newline between statements: "SELECT 1" and "SELECT 2"
    // become two lines. The typed SQL still goes into the run record beside it.
    run_sql.clear();
    for (const core::ScriptStatement& statement : substituted) {
      if (!run_sql.empty()) run_sql += '\n';
      run_sql += statement.text;
    }
  }

  // The reply leaves before registration, so an unanswered confirmation holds no busy mark. An
  // approved request passes through all the other checks again.
  if (!request.approved && !context.editing_locked) {
    const auto effects =
        core::assess_statement_effects(statements, context.dialect, flags.backslash_escapes, flags.ansi_quotes);
    auto asked = filter_statement_effects(*engine, effects, context.label_rules);
    if (!asked.empty()) {
      ConfirmCopy copy = build_confirmation(asked, context, statements, flags.backslash_escapes, flags.ansi_quotes);
      co_return RunNeedsConfirm{.confirmations = std::move(asked), .copy = std::move(copy)};
    }
  }

  // Registration. The busy check runs again under the locks, before any
  // other tab's session is reset, so a refusal here loses nothing.
  const std::uint64_t token = table.next_stamp();
  // Sessions of the same tab on other connections are only noted here. They are reset further
  // down, once this run has been accepted and the locks are released.
  std::vector<std::uint64_t> other_handles;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [other, session] : table.sessions) {
      if (other.tab == tab && other.conn != conn) other_handles.push_back(other.conn);
    }
  }
  std::optional<std::uint64_t> previous_run;
  std::uint64_t generation = 0;
  {
    // Checked again in the hold that makes the record: a close that lands
    // from here on finds the record and ends the run with it.
    std::lock_guard workspace_guard(engine->shell->workspace_mutex);
    if (engine->shell->workspace.closed_tab(tab)) co_return refusal(closed_message);
    if (tab_moved(engine->shell->workspace, tab, context.connection_key)) co_return refusal(moved_message);
    // Lock order is the workspace first, then the table. Code that takes both the other way round
    // could deadlock with this block.
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find(key);
    if (it == table.sessions.end()) it = table.sessions.emplace(key, new_tab_session(conn, table.next_stamp())).first;
    TabSession& record = it->second;
    record.connection_key = context.connection_key;
    if (tab_busy_job_live(*engine, record)) co_return refusal(busy_message);
    // Both this refusal and the busy one return before the mark is set, so there is nothing to
    // release.
    if (request.atomic && transaction_is_open(record.transaction)) {
      co_return refusal(
          "This tab has an open transaction. Commit or roll it back before you run a script as one transaction.");
    }
    // The job does not exist yet, so the mark starts with the token alone; the job id is filled in
    // during the second hold. The mark already turns other runs of this tab away.
    record.busy = BusyMark{.token = token, .job = std::nullopt};
    record.notice.reset();
    // The old run is taken out of the record here but dropped after the locks are released.
    previous_run = std::exchange(record.last_run, std::nullopt);
    generation = record.generation;
  }
  for (std::uint64_t other : other_handles) (void)reset_tab_session(engine, other, tab);
  if (previous_run) drop_tab_run(*engine, *previous_run);

  // From here the guard owns the mark: leaving early clears it through the destructor, and a
  // normal start hands it to the run task.
  TabBusyGuard guard(engine->tab_sessions, key, token);
  JobHandle job = engine->jobs->start(JobKind{}, JobScope{.conn = conn, .tab = tab, .saved = std::nullopt});
  const std::uint64_t job_id = job.id();
  SharedRun run = run_record_new(job_id, request.sql, run_sql, statements, context.dialect);
  hold_run(*engine, run);
  {
    std::unique_lock lock(table.mutex);
    auto it = table.sessions.find(key);
    // The locks were free in between, so the tab's entry may be gone. The held run and the job are
    // then undone by hand. The mutex is unlocked first because releasing the guard locks it again.
    if (it == table.sessions.end()) {
      lock.unlock();
      (void)drop_held_run(*engine, job_id);
      (void)engine->jobs->cancel(job_id);
      guard.release();
      co_return refusal(closed_message);
    }
    if (it->second.busy) it->second.busy->job = job_id;
    it->second.last_run = job_id;
  }

  const auto started = std::chrono::steady_clock::now();
  std::optional<std::uint64_t> timeout = request.timeout;
  // A timeout of 0 or none falls back to the setting: a request of 0 with a setting of 30 gives 30
  // seconds, while a request of 5 stays 5. With neither, no deadline is armed.
  if (!timeout || *timeout == 0) {
    timeout.reset();
    if (auto setting = query_timeout_setting(*engine)) timeout = *setting;
  }
  if (timeout) engine->jobs->arm_deadline(job_id, std::chrono::seconds(*timeout));
  publish_tab_state(engine, conn, tab);

  // A judged write stays one; any other write is a plain one.
  std::uint8_t run_access = 2;
  // A locked connection does not lower this value; the lock reaches the task through the context.
  if (request.access == 0) run_access = 0;
  if (request.access == core::judged_write_access) run_access = core::judged_write_access;
  RunTaskStart start{.context = std::move(context),
                     .statements = std::move(statements),
                     .origin = std::move(request.origin),
                     .started = started,
                     .timeout_secs = timeout,
                     .run = std::move(run),
                     .conn = conn,
                     .tab = tab,
                     .generation = generation,
                     .atomic = request.atomic,
                     .access = run_access};
  (void)base::spawn(engine->executor, run_task(engine, std::move(start), std::move(job), std::move(guard)));
  // The id was copied earlier because the job handle itself has moved into the task.
  co_return RunStarted{.job = job_id};
}

}  // namespace vesk::engine
