/*
 * Carries an agent's SQL from the tool call to its reply: run_agent_sql opens the target, judges
 * the script, settles whether it is refused, allowed or put to the owner, and then runs it on the
 * SQL session held for this agent session and connection. A write the owner did not approve by
 * hand runs judged, and may come back for one more question before it runs again. The hub's
 * session_mutex guards the ended, held and one-off sets. Each path out after opening closes the
 * activity row, through fail_call or finish_call.
 */
#include "engine/agents/agent_sql.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "core/engine/judged_writes.h"
#include "core/sql/nul_in_sql.h"
#include "core/sql/outside_effects.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/script_assessment.h"
#include "core/sql/statement_effects.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_decision.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_run_reply.h"
#include "engine/agents/agent_running.h"
#include "engine/agents/agent_sessions.h"
#include "engine/agents/agent_target.h"
#include "engine/agents/agent_texts.h"
#include "engine/agents/approvals.h"
#include "engine/agents/statement_verbs.h"
#include "engine/runs/explain.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

using Opened = TargetWithActivity<OpenedTarget>;

constexpr std::string_view write_sent_to_read_text = "This is a write. Use run_write for it.";
constexpr std::string_view secrets_sent_to_read_text =
    "This reads credentials or the server's configuration, which agents read only through run_write, where the "
    "owner decides.";
constexpr std::string_view unreadable_sent_to_read_text =
    "VESK could not read this statement, so it counts as a write. Check its spelling; if it is a write, use "
    "run_write for it.";

// A read whose only concern is what it reads.
bool reads_secrets_only(const core::ScriptAssessment& assessment) {
  // Any other effect beside the secrets makes this false, so a script that also writes is not
  // answered with the credentials wording.
  return !assessment.changes_data && assessment.effects.empty() && assessment.outside_effects.size() == 1 &&
         assessment.outside_effects.front() == core::secrets_text;
}

// The words a statement of one of the engines begins with. A statement that
// begins with anything else ("selec 1") is one the judgement cannot read:
// it counts as a write, but telling an agent it wrote would send a typo to
// the owner for approval.
bool begins_like_a_statement(std::string_view statement, core::SqlDialect dialect, const DialectFlags& flags) {
  static constexpr std::string_view words[] = {
      "ABORT",    "ALTER",    "ANALYSE",    "ANALYZE",  "ATTACH",   "BEGIN",      "BINLOG",   "CACHE",
      "CALL",     "CHECK",    "CHECKPOINT", "CHECKSUM", "CLOSE",    "CLUSTER",    "COMMENT",  "COMMIT",
      "COPY",     "CREATE",   "DEALLOCATE", "DECLARE",  "DELETE",   "DESC",       "DESCRIBE", "DETACH",
      "DISCARD",  "DO",       "DROP",       "END",      "EXECUTE",  "EXPLAIN",    "FETCH",    "FLUSH",
      "GET",      "GRANT",    "HANDLER",    "HELP",     "IMPORT",   "INSERT",     "INSTALL",  "KILL",
      "LISTEN",   "LOAD",     "LOCK",       "MERGE",    "MOVE",     "NOTIFY",     "OPTIMIZE", "PRAGMA",
      "PREPARE",  "PURGE",    "REASSIGN",   "REFRESH",  "REINDEX",  "RELEASE",    "RENAME",   "REPAIR",
      "REPLACE",  "RESET",    "RESIGNAL",   "REVOKE",   "ROLLBACK", "SAVEPOINT",  "SECURITY", "SELECT",
      "SET",      "SHOW",     "SHUTDOWN",   "SIGNAL",   "START",    "TABLE",      "TRUNCATE", "UNINSTALL",
      "UNLISTEN", "UNLOCK",   "UPDATE",     "USE",      "VACUUM",   "VALUES",     "WITH",     "XA",
  };
  const auto lexed = core::tokenize_sql(statement, dialect, flags.backslash_escapes, flags.ansi_quotes);
  const std::vector<core::TokenText> tokens = core::significant_tokens(statement, lexed);
  // Opening parentheses are passed over, so "((select 1))" is judged by its third token, the word
  // SELECT.
  std::size_t first = 0;
  while (first < tokens.size() && tokens[first].kind == core::SqlTokenKind::Other && tokens[first].text == "(") ++first;
  // Nothing but parentheses, an empty statement or one that begins with a symbol or number counts
  // as unreadable.
  if (first == tokens.size() || tokens[first].kind != core::SqlTokenKind::Word) return false;
  const std::string word = core::ascii_upper(tokens[first].text);
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

constexpr std::string_view ended_text = "This agent session has ended. Reconnect to VESK.";
constexpr std::string_view read_only_text =
    "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change over "
    "with open_in_vesk or stage_edits.";

// The blocking pool may still run a store write after the waiting task was
// aborted, so what the write touches moves into it.
base::Async<AgentToolReply> fail_call(ActivityHandle activity, std::string outcome, std::string text) {
  // Mutable because the activity and the text are moved out of it. The activity is used up by this
  // call, so the caller has to return afterwards.
  auto finish = [activity = std::move(activity), outcome = std::move(outcome), text = std::move(text)]() mutable {
    return activity.fail(outcome, std::move(text));
  };
  co_return co_await base::run_blocking(std::move(finish));
}

base::Async<void> record_decision(EngineContext engine, std::int64_t row, std::string approval) {
  auto record = [engine = std::move(engine), row, approval = std::move(approval)] {
    record_activity_decision(*engine->store, *engine->agents, row, approval);
  };
  co_await base::run_blocking(std::move(record));
}

// A failed write costs the row its access kind, never the call.
base::Async<void> record_access_kind(EngineContext engine, std::int64_t row, bool write_like) {
  auto record = [engine = std::move(engine), row, write_like] {
    // Row 0 is passed over: there is nothing to update and no event to send.
    if (row == 0) return;
    Store& store = *engine->store;
    // The inner lambda limits how long the store is locked: the lock is gone before the row is
    // read back below.
    StoreResult<void> written = [&]() -> StoreResult<void> {
      StoreLock held = store.lock();
      auto statement = SqliteStatement::prepare(held.db(), "UPDATE agent_activity SET access_kind=?2 WHERE id=?1");
      if (!statement) return store_fail(std::move(statement.error()));
      StoreResult<void> bound = statement->bind_int(1, row);
      if (bound) bound = statement->bind_text(2, write_like ? "write" : "read");
      if (!bound) return bound;
      return statement->run();
    }();
    if (!written) {
      fmt::print(stderr, "vesk: could not record activity access: {}\n", written.error().what());
      return;
    }
    // Listeners are sent the row as it now stands in the store, and only when it can still be
    // found there.
    if (auto found = find_agent_activity(store, row)) {
      engine->agents->events.send(agent_event::ActivityUpdated{std::move(*found)});
    }
  };
  co_await base::run_blocking(std::move(record));
}

base::Async<void> mark_running(EngineContext engine, std::int64_t row, std::uint64_t ms) {
  auto mark = [engine = std::move(engine), row, ms] {
    // Goes through the finishing write with the outcome "running". This is not the end of the row:
    // finish_call or fail_call writes the real outcome later.
    finish_agent_activity(*engine->store, *engine->agents, row, "running", "", 0, ms, std::nullopt, std::nullopt);
  };
  co_await base::run_blocking(std::move(mark));
}

base::Async<void> finish_call(ActivityHandle activity, std::string outcome, std::string words,
                              ActivityDetails details) {
  auto finish = [activity = std::move(activity), outcome = std::move(outcome), words = std::move(words),
                 details = std::move(details)]() mutable { activity.finish(outcome, words, details); };
  co_await base::run_blocking(std::move(finish));
}

// Lists the dangers shown with an approval request: one per effect in script order, then one per
// unnamed effect. An effect that a judged run stumbled on is added to unnamed_effects first, so it
// appears here when the owner is asked again.
std::vector<AgentDanger> dangers_of(const core::ScriptAssessment& assessment) {
  std::vector<AgentDanger> dangers;
  for (const core::StatementEffect& effect : assessment.effects) {
    AgentDanger danger;
    danger.command = effect.label;
    switch (effect.kind) {
      case core::StatementEffectKind::UnfilteredWrite:
        danger.kind = AgentDanger::Kind::Unbounded;
        // An effect with no known target gets an empty subject.
        danger.subject = effect.target.value_or("");
        break;
      case core::StatementEffectKind::Destructive:
        danger.kind = AgentDanger::Kind::Destructive;
        danger.subject = effect.target.value_or("");
        break;
      case core::StatementEffectKind::OpaqueCode:
        danger.kind = AgentDanger::Kind::Opaque;
        break;
    }
    dangers.push_back(std::move(danger));
  }
  // These have only a label, so it goes in as the command and the kind is Opaque.
  for (const std::string& label : assessment.unnamed_effects) {
    AgentDanger danger;
    danger.kind = AgentDanger::Kind::Opaque;
    danger.command = label;
    dangers.push_back(std::move(danger));
  }
  return dangers;
}

// A function that no level lets an agent call, which run_write would refuse
// too: SQLite's tokenizer registration and extension loading.
std::optional<std::string> never_allowed_function(const core::ScriptAssessment& assessment, core::SqlDialect dialect,
                                                  const DialectFlags& flags) {
  if (dialect != core::SqlDialect::Sqlite) return std::nullopt;
  for (const std::string& text : assessment.statements) {
    // The position is a filler 1, 1, as only the kind and text of the issue are looked at below.
    const core::ScriptStatement statement{text, 1, 1};
    auto issue = core::read_only_issue(statement, dialect, flags.backslash_escapes, flags.ansi_quotes);
    if (!issue || issue->kind != core::ReadOnlyIssueKind::SideEffectFunction) continue;
    // Lowered before comparing, so LOAD_EXTENSION is caught as well.
    const std::string name = core::ascii_lower(issue->text);
    if (name == "fts3_tokenizer" || name == "load_extension") return name;
  }
  return std::nullopt;
}

// What the steps of one call share. The target points into the frame of run_agent_sql, which has
// to outlive every step, and reopening replaces its value in place. The assessment can gain
// unnamed effects between two rounds, and approved_by_owner only ever goes from false to true.
struct SqlCallContext {
  EngineContext engine;
  AgentSession session;
  SqlToolMode mode = SqlToolMode::Query;
  std::string sql;
  OpenedTarget* target = nullptr;
  core::ScriptAssessment assessment;
  // True also for scripts that change no data but raise a concern, such as one that reads
  // credentials.
  bool write_like = false;
  bool locked = false;
  // The owner allowed this call when asked.
  bool approved_by_owner = false;
};

// By access value: whether the call's run may go on at that access, as it
// could have started at it: allowed outright, or needing an approval the
// owner gave. A grant for the rest of the session does not count: any
// change of the level ends it.
std::array<bool, 6> goes_on_at(const SqlCallContext& call) {
  // Indexed by the number of an AgentAccess value, as stop_statements_at_access does without a
  // bounds check. An added access value needs the array to grow with it.
  std::array<bool, 6> goes_on{};
  for (std::size_t value = 0; value < goes_on.size(); ++value) {
    const AgentDecision decision =
        agent_write_refusal(static_cast<AgentAccess>(value), call.assessment, call.locked, {});
    // At an access that needs approval, a call the owner allowed by hand goes on, and one that ran
    // on a session grant does not. The grants are passed empty above for that reason.
    goes_on[value] = std::holds_alternative<agent_decision::Allow>(decision) ||
                     (call.approved_by_owner && std::holds_alternative<agent_decision::NeedsApproval>(decision));
  }
  return goes_on;
}

constexpr std::string_view level_changed_text =
    "The owner changed this connection's access for agents while this waited for an answer, so VESK did not run "
    "it. Send it again if it is still needed.";

std::string overloaded_text() {
  // The shift by 20 turns bytes into whole megabytes: 8388608 becomes 8.
  return fmt::format(
      "VESK already keeps as many requests waiting for the owner as it can show ({} requests or {} MB of SQL for one "
      "agent session, {} MB for all of them). Wait for the owner's answers before sending more.",
      max_pending_requests_per_session, max_pending_bytes_per_session >> 20, max_pending_bytes >> 20);
}

// Nothing when `target` is still open on the database the request was
// judged on, or once it is again; else why the approved call cannot run.
base::Async<std::optional<std::string>> reopen_for_approved(EngineContext engine, const AgentSession& session,
                                                            OpenedTarget& target) {
  const std::optional<OpenSessionDatabase> now = open_session_database(*engine, target.handle);
  // Needs both: the handle still has an open session, and that session is on the same database.
  // Two absent database names count as equal.
  if (now && now->database == target.database) co_return std::nullopt;
  ResolvedTarget again{target.connection, target.database};
  auto opening = open_agent_connection(engine, std::move(again), session.app_closed);
  auto opened = co_await std::move(opening);
  if (auto* text = std::get_if<std::string>(&opened)) co_return std::move(*text);
  OpenedTarget& reopened = std::get<OpenedTarget>(opened);
  // Opening can succeed and still land elsewhere. An approval given for the database sales must
  // not be spent on audit, so the call ends here and the caller's target is left as it was.
  if (reopened.database != target.database) {
    co_return fmt::format("The connection is on the database {} now, not {}, which the owner allowed this for, so "
                          "VESK did not run it.",
                          reopened.database.value_or("(none)"), target.database.value_or("(none)"));
  }
  // Written into the caller's target, so the run that follows uses the new handle.
  target = std::move(reopened);
  co_return std::nullopt;
}

constexpr std::string_view stopped_for_access_text =
    "The owner changed this connection's access for agents while the statement ran, so VESK stopped it.";

bool session_ended(AgentHub& hub, std::string_view session_id) {
  std::lock_guard guard(hub.session_mutex);
  return hub.ended.contains(session_id);
}

// The label of what a judged write's statement was found to reach, when
// the run stopped there: the statement and the rest were not run.
std::optional<std::string> unnamed_effect_of_run(RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  for (const StatementResult& entry : run.control.outcomes) {
    // The first error decides. An ordinary one gives no label, and the run is then reported like
    // any other.
    if (const auto* error = std::get_if<core::VeskError>(&entry.outcome)) return core::unnamed_effect_label(*error);
  }
  return std::nullopt;
}

// Steps after the hold is taken; the hold stays locked across all of them.
// A write the owner did not allow by hand runs judged: when its run finds
// an effect the text does not name, `unnamed` is its label and the call is
// left unfinished for the owner to be asked.
base::Async<AgentToolReply> run_on_hold(const SqlCallContext& call, ActivityHandle& activity, RunHold& hold,
                                        WriteStartedNotice& started, std::optional<std::string>& unnamed) {
  EngineContext engine = call.engine;
  AgentHub& hub = *engine->agents;
  const OpenedTarget& target = *call.target;

  // Explaining ends in this branch: it takes no one-off number, is not entered among the running
  // statements and sends no write notice.
  if (call.mode == SqlToolMode::Explain) {
    ExplainRequest request{.conn = target.handle,
                           .tab = hold.sql_session,
                           .sql = call.sql,
                           .selection = std::nullopt,
                           .caret = std::nullopt,
                           .analyze = false,
                           .approved = false,
                           .access = call.write_like ? std::uint8_t{2} : std::uint8_t{0}};
    auto explaining = start_explain(engine, std::move(request));
    ExplainOutcome outcome = co_await std::move(explaining);
    if (auto* refusal = std::get_if<ExplainRefusal>(&outcome)) {
      co_return co_await fail_call(std::move(activity), "failed",
                                   agent_error_text(refusal->message, std::nullopt, refusal->hint, refusal->detail));
    }
    const core::ExplainPlan& plan = std::get<PlanResult>(outcome).plan;
    std::string text = agent_plan_text(plan);
    // For a plan, the activity's row count is the number of plan steps.
    ActivityDetails details{.rows = plan.nodes.size()};
    co_await finish_call(std::move(activity), "ran", "", std::move(details));
    co_return AgentToolReply{std::move(text), false};
  }

  std::optional<std::uint64_t> one_off;
  // One write on its own gets a fresh SQL session that is closed after it. A script of several
  // stays on the held session and is made atomic below.
  if (call.write_like && call.assessment.statements.size() == 1) {
    bool ended = false;
    {
      std::lock_guard guard(hub.session_mutex);
      ended = hub.ended.contains(call.session.id);
      // The test and the insert share one lock with the sweep in end_agent_session, so a number is
      // either collected there or not handed out at all.
      if (!ended) {
        one_off = hub.take_sql_session_number();
        hub.one_off[call.session.id].insert(*one_off);
      }
    }
    if (ended) co_return co_await fail_call(std::move(activity), "closed", std::string(ended_text));
  }
  // For the paths on which no usable run came about. Once a run is there, the task spawned below
  // gives the number back instead.
  auto give_up_one_off = [&] {
    if (one_off) release_agent_sql_session(engine, call.session.id, *one_off);
  };

  RunRequest request;
  request.conn = target.handle;
  request.tab = one_off.value_or(hold.sql_session);
  request.sql = call.sql;
  request.whole_text = true;
  // A single INSERT has a one-off number and is not atomic. A write script of three statements has
  // none, so it runs on the held session as one atomic request.
  request.atomic = call.write_like && !one_off;
  request.approved = true;
  // Without the owner's own yes, even an outright allowed write is judged while it runs. After
  // approval this turns false, which is what lets the second round go through.
  const bool judged = call.write_like && !call.approved_by_owner;
  request.access = judged ? core::judged_write_access : call.write_like ? std::uint8_t{2} : std::uint8_t{0};
  request.origin =
      RunOrigin{.kind = RunOrigin::Kind::Agent, .agent_name = call.session.client, .writes = call.write_like};
  const std::optional<std::uint32_t> owner_limit = query_timeout_setting(*engine);
  // The shorter limit wins, and a tie counts as the agents' own. If agent_statement_secs were 60,
  // an owner's 30 would give 30, while 90 or no limit would give 60. Which one won also picks the
  // words for a time-out further down.
  const bool own_limit = !owner_limit || *owner_limit >= agent_statement_secs;
  request.timeout = own_limit ? agent_statement_secs : *owner_limit;
  auto starting = start_run(engine, std::move(request));
  StartRunResult start = co_await std::move(starting);

  SharedRun run;
  std::optional<std::string> failure;
  if (const auto* begun = std::get_if<RunStarted>(&start)) {
    run = find_held_run(*engine, begun->job);
    // A run can start and yet not be found. This sets a failure, so past the check below the run
    // pointer is not null.
    if (!run) failure = "The run's results are no longer held.";
  } else if (const auto* params = std::get_if<RunNeedsParams>(&start)) {
    failure = parameters_refusal_text(params->names);
  } else if (const auto* confirm = std::get_if<RunNeedsConfirm>(&start)) {
    failure = confirm->copy.description;
  } else {
    const auto& refusal = std::get<RunRefusal>(start);
    failure = agent_error_text(refusal.message, refusal.line, refusal.hint, refusal.detail);
  }
  if (failure) {
    give_up_one_off();
    co_return co_await fail_call(std::move(activity), "failed", std::move(*failure));
  }
  // Spawned instead of awaited, so the session is closed once the run ends even if this call is
  // dropped while it waits.
  if (one_off) (void)base::spawn(engine->executor, close_write_session_after_run(engine, call.session.id, *one_off, run));
  // The job number exists only after the start. If the agent session ended in between, entering
  // notices it and cancels the job.
  enter_running_statement(engine, run->job_id,
                          RunningAgentStatement{.session_id = call.session.id,
                                                .connection_id = target.connection.id,
                                                .goes_on_at = goes_on_at(call)});
  if (call.write_like) {
    activity.mark_statement_started();
    // Swapped for an empty notice before it is called. The caller's variable is shared by both
    // rounds, so a judged write that runs again does not report its start twice.
    if (started) std::exchange(started, nullptr)();
  }

  co_await wait_run_ended(run);
  // Takes the entry out in every case, and is asked before the run's own failure so that the agent
  // hears of the access change and not of a plain cancel.
  if (leave_running_statement(hub, run->job_id)) {
    co_return co_await fail_call(std::move(activity), "failed", std::string(stopped_for_access_text));
  }
  // Nothing of the run reached the database: the call failed, with why.
  std::optional<core::VeskError> unstarted;
  {
    std::lock_guard guard(run->control_mutex);
    unstarted = run->control.failure;
  }
  if (unstarted) {
    co_return co_await fail_call(std::move(activity), "failed",
                                 agent_error_text(unstarted->message, std::nullopt, unstarted->hint, unstarted->detail));
  }
  if (judged) {
    unnamed = unnamed_effect_of_run(*run);
    // The empty reply is a placeholder that the caller discards because the label is set. The
    // activity has not been moved, so it can still be used for the question and the next round.
    if (unnamed) co_return AgentToolReply{};
  }

  // The rows were read cut and within the run's bound (`agent_row_keeping`);
  // what they hold is counted for the kept results' budget.
  const std::size_t run_bytes = cut_long_cells(*run);

  KeptResults& kept = *engine->kept_results;
  // Both functions hold references to locals of this frame, which is enough because
  // build_run_reply calls them only while it runs.
  ResultKeeper keeper{
      .keep =
          [&](std::uint64_t index) {
            // Locked for each call on its own, so the text between a keep and a drop is rendered
            // without the mutex.
            std::lock_guard guard(kept.mutex);
            return enter_kept_result(kept, target.connection.id, call.session.id, run, index, run_bytes);
          },
      .drop =
          [&](const std::string& result_id) {
            std::lock_guard guard(kept.mutex);
            std::erase_if(kept.queue, [&](const KeptResult& entry) { return entry.result_id == result_id; });
          },
  };
  RunReplyLimits limits{connection_title(target.connection), target.connection.row_cap,
                        target.connection.char_cap};
  // Filled in only when the agents' limit applied. Left empty, the reply falls back to the words
  // of the query time-out.
  if (own_limit) {
    limits.time_limit_words =
        fmt::format("Stopped after {} seconds: VESK stops an agent's statement once it has run that long.",
                    agent_statement_secs);
  }
  RunReply reply = build_run_reply(*run, limits, keeper);
  // Both "failed" and "timed_out" are returned as errors, though the text may still show the
  // statements that went through.
  const bool ok = reply.outcome == "ran";
  ActivityDetails details{
      .ms = reply.ms, .rows = reply.rows, .history_id = reply.history_id, .result_id = reply.result_id};
  co_await finish_call(std::move(activity), reply.outcome, reply.words, std::move(details));
  co_return AgentToolReply{std::move(reply.text), !ok};
}

// What a question to the owner needs beyond the call itself: the grant scope, the tool and reason
// to show, the dialect flags to read the statements with, and the activity row to update.
struct OwnerAsk {
  ApprovalKind kind = ApprovalKind::Write;
  std::string scope;
  std::string tool;
  std::string reason;
  DialectFlags flags;
  std::int64_t row = 0;
};

// Asks the owner about the call and waits for the answer. None once the
// owner allowed it (and the target is on the database the request named);
// otherwise the call's reply.
base::Async<std::optional<AgentToolReply>> ask_owner(SqlCallContext& call, ActivityHandle& activity, OwnerAsk ask) {
  EngineContext engine = call.engine;
  const AgentSession& session = call.session;
  OpenedTarget& target = *call.target;
  const core::SqlDialect dialect = target.connection.connection.engine;
  const DialectFlags& flags = ask.flags;
  // Written before the wait begins, so the row shows that the call stands still because of the
  // owner.
  co_await record_decision(engine, ask.row, "waiting");
  ApprovalRequest request;
  request.session_id = session.id;
  request.client = session.client;
  request.connection_id = target.connection.id;
  request.connection_name = target.connection.connection.name;
  request.database = target.database;
  request.grant_scope = ask.scope;
  request.env = target.env;
  request.tool = ask.tool;
  request.reason = ask.reason;
  StatementEffects effects =
      describe_statement_effects(call.assessment, dialect, flags.backslash_escapes, flags.ansi_quotes);
  // An empty summary or list of concerns is left unset in the request.
  if (!effects.summary.empty()) request.query_summary = std::move(effects.summary);
  if (!effects.concerns.empty()) request.query_concerns = std::move(effects.concerns);
  request.statements = call.assessment.statements;
  request.dangers = dangers_of(call.assessment);
  request.writes = ask.kind == ApprovalKind::Write;
  request.asked_at = now_unix_ms();
  request.confirm_word =
      core::dropped_table_names(call.assessment.statements, dialect, flags.backslash_escapes, flags.ansi_quotes);
  request.activity_row = ask.row;
  // Records, for each access value, whether this call would still need to be asked about there.
  // Session grants are left out, as in goes_on_at.
  for (std::size_t value = 0; value < request.asks_at.size(); ++value) {
    request.asks_at[value] = std::holds_alternative<agent_decision::NeedsApproval>(
        agent_write_refusal(static_cast<AgentAccess>(value), call.assessment, call.locked, {}));
  }
  auto waiting = approval_wait(engine, std::move(request));
  const ApprovalOutcome outcome = co_await std::move(waiting);
  switch (outcome) {
    case ApprovalOutcome::Allowed:
      // The only answer that leaves the switch without a reply. The flag makes the next run
      // unjudged and lets it go on at access values that need approval.
      call.approved_by_owner = true;
      break;
    case ApprovalOutcome::Denied:
      co_return co_await fail_call(std::move(activity), "denied", "The owner denied this.");
    case ApprovalOutcome::TimedOut:
      co_return co_await fail_call(
          std::move(activity), "timed_out",
          "Approval timed out: the owner did not answer within the configured approval timeout. The query was not "
          "executed. Ask the owner before submitting it again.");
    case ApprovalOutcome::Closed:
      co_return co_await fail_call(std::move(activity), "closed", "VESK closed before the owner answered.");
    case ApprovalOutcome::LevelChanged:
      co_return co_await fail_call(std::move(activity), "denied", std::string(level_changed_text));
    case ApprovalOutcome::Overloaded:
      // The row still says "waiting" from the start of this function, so it is overwritten before
      // the call fails.
      co_await record_decision(engine, ask.row, "blocked");
      co_return co_await fail_call(std::move(activity), "denied", overloaded_text());
  }
  // The owner answered for the connection and database the request named;
  // meanwhile another call may have moved the connection or closed it.
  if (auto moved = co_await reopen_for_approved(engine, session, target)) {
    co_return co_await fail_call(std::move(activity), "failed", std::move(*moved));
  }
  co_return std::nullopt;
}

}  // namespace

std::string_view sql_tool_name(SqlToolMode mode) {
  switch (mode) {
    case SqlToolMode::Write:
      return "run_write";
    case SqlToolMode::Explain:
      return "explain_query";
    default:
      return "run_query";
  }
}

base::Async<void> wait_run_ended(SharedRun run) {
  for (;;) {
    // Subscribed before the check, so an end between the two still wakes.
    auto waiting = wait_run_results_changed(run);
    // A wake can mean no more than one new result, so the end is tested again after each.
    if (run_has_ended(*run)) co_return;
    co_await std::move(waiting);
  }
}

base::Async<void> close_write_session_after_run(EngineContext engine, std::string session_id,
                                                std::uint64_t sql_session, SharedRun run) {
  // The run is shared, so waiting here also keeps the record alive when the call that started it
  // is gone.
  co_await wait_run_ended(std::move(run));
  release_agent_sql_session(engine, session_id, sql_session);
}

base::Async<AgentToolReply> run_agent_sql_without_host(EngineContext engine, AgentSession session, SqlToolMode mode,
                                                       std::string connection, std::string sql, std::string reason) {
  // An empty notice is enough, since run_on_hold tests it before calling.
  co_return co_await run_agent_sql(std::move(engine), std::move(session), mode, std::move(connection),
                                   std::move(sql), std::move(reason), WriteStartedNotice{});
}

base::Async<AgentToolReply> run_agent_sql(EngineContext engine, AgentSession session, SqlToolMode mode,
                                          std::string connection, std::string sql, std::string reason,
                                          WriteStartedNotice started) {
  ToolStart start{std::string(sql_tool_name(mode)), connection, reason, sql, "pending"};
  auto opening = open_tool_target(engine, session, std::move(start));
  auto opened = co_await std::move(opening);
  // Without a target there is no activity to close here, so the text goes straight back as an
  // error.
  if (auto* text = std::get_if<std::string>(&opened)) co_return AgentToolReply{std::move(*text), true};
  // References into `opened`, which stays in this frame to the end. The call context below keeps a
  // pointer to this target.
  auto& [target, activity] = std::get<Opened>(opened);
  const std::int64_t row = activity.id();
  if (auto refused = core::nul_in_sql_refusal(sql)) {
    co_return co_await fail_call(std::move(activity), "failed",
                                 agent_error_text(refused->message, std::nullopt, refused->hint, refused->detail));
  }

  const core::SqlDialect dialect = target.connection.connection.engine;
  // The settings have to be known before the script is judged: whether 'a\' is a closed string
  // depends on backslash escapes, and with it where the next statement begins.
  auto probing = probe_dialect_settings(engine, target.handle, dialect);
  const DialectFlags flags = co_await std::move(probing);
  SqlCallContext call{.engine = engine,
                      .session = session,
                      .mode = mode,
                      .sql = sql,
                      .target = &target,
                      .assessment = core::assess_script(sql, dialect, agent_server_reading(target, flags))};
  call.write_like = call.assessment.changes_data || call.assessment.has_concerns();
  // Recorded ahead of the refusals below, so a blocked call also shows whether it was a read or a
  // write.
  co_await record_access_kind(engine, row, call.write_like);

  // Only run_query is held to reads. A write-like script sent to the other two tools goes on to
  // the decision on the connection's access.
  if (mode == SqlToolMode::Query && call.write_like) {
    co_await record_decision(engine, row, "blocked");
    // The empty case is tested by itself because all_of is true for an empty list, which would
    // call a script without statements readable.
    const bool readable = !call.assessment.statements.empty() &&
                          std::all_of(call.assessment.statements.begin(), call.assessment.statements.end(),
                                      [&](const std::string& statement) {
                                        return begins_like_a_statement(statement, dialect, flags);
                                      });
    std::string text(readable ? write_sent_to_read_text : unreadable_sent_to_read_text);
    // Each later test overrides the text before it, so a function that is not allowed at all
    // outranks the credentials wording, and that outranks the plain hint to use run_write.
    if (reads_secrets_only(call.assessment)) text = secrets_sent_to_read_text;
    if (auto refused = never_allowed_function(call.assessment, dialect, flags)) {
      text = fmt::format("The function {}() is not allowed.", *refused);
    }
    co_return co_await fail_call(std::move(activity), "denied", std::move(text));
  }

  const bool locked = editing_lock_state(*engine, target.handle) == EditingAccess::Locked;
  call.locked = locked;
  const std::string scope = agent_grant_scope(target);
  const std::vector<ApprovalKind> kinds = session_approval_kinds(*engine, session.id, target.connection.id, scope);
  // The grants given for this session count here, so a call they cover comes out as allowed.
  const AgentDecision decision = agent_write_refusal(target.connection.access, call.assessment, locked, kinds);

  if (const auto* refused = std::get_if<agent_decision::Refuse>(&decision)) {
    co_await record_decision(engine, row, "blocked");
    std::string text = refused->text;
    const bool write_level =
        target.connection.level == AgentLevel::ReadApproveWrites || target.connection.level == AgentLevel::ReadWrite;
    // Compares the refusal word for word, so read_only_text has to stay the same as the text
    // agent_write_refusal gives. Only a level that would permit writes gets the advice to open the
    // app.
    if (session.app_closed && write_level && text == read_only_text) {
      text = "VESK is closed, so agents can only read. Open VESK to run writes.";
    }
    // A refusal without words is answered as though the name matched no connection.
    if (text.empty()) {
      text = fmt::format("No connection named '{}' is available to agents. Use list_connections.", connection);
    }
    co_return co_await fail_call(std::move(activity), "denied", std::move(text));
  }
  // Comes after the access decision and before the question, so the owner is not asked about a
  // script that cannot run for want of parameter values.
  if (!call.assessment.parameters.empty()) {
    co_return co_await fail_call(std::move(activity), "failed", parameters_refusal_text(call.assessment.parameters));
  }

  std::optional<ApprovalKind> asking;
  if (std::holds_alternative<agent_decision::Allow>(decision)) {
    // The same decision without the session's grants. If it would then need approval, a grant
    // carried the call and the row says "auto_session"; otherwise the settings alone allowed it.
    const AgentDecision unaided = agent_write_refusal(target.connection.access, call.assessment, locked, {});
    const bool by_session = std::holds_alternative<agent_decision::NeedsApproval>(unaided);
    co_await record_decision(engine, row, by_session ? "auto_session" : "auto_settings");
  } else {
    // Refusals have returned and an outright yes is handled above, so only the need for approval
    // is left.
    asking = std::get<agent_decision::NeedsApproval>(decision).kind;
  }

  if (asking) {
    OwnerAsk ask{.kind = *asking, .scope = scope, .tool = std::string(sql_tool_name(mode)), .reason = reason,
                 .flags = flags, .row = row};
    auto asked = ask_owner(call, activity, std::move(ask));
    if (std::optional<AgentToolReply> refused = co_await std::move(asked)) co_return std::move(*refused);
  }

  AgentHub& hub = *engine->agents;
  // Twice at most: a judged write that reaches what its text does not name
  // asks the owner and, allowed, runs again unjudged.
  for (;;) {
    // Done in each round, since a question to the owner leaves the row at "waiting".
    co_await mark_running(engine, row, activity.elapsed_ms());
    std::shared_ptr<RunHold> hold;
    {
      std::lock_guard guard(hub.session_mutex);
      // Tested under the lock that the session's end takes to empty `held`, so no entry can be
      // added once that has happened. The hold then stays null and the call closes.
      if (!hub.ended.contains(session.id)) {
        auto key = std::make_pair(session.id, target.connection.id);
        auto found = hub.held.find(key);
        if (found == hub.held.end()) {
          // The first call on a connection creates the hold and its SQL session number. Later
          // calls of the same agent session find both again and so share one SQL session.
          const std::uint64_t number = hub.take_sql_session_number();
          hold = std::make_shared<RunHold>(number);
          hub.held.emplace(std::move(key), HeldSqlSession{hold, number});
        } else {
          hold = found->second.hold;
        }
      }
    }
    if (!hold) co_return co_await fail_call(std::move(activity), "closed", std::string(ended_text));
    std::optional<std::string> unnamed;
    {
      // Calls of one agent session on the same connection run one at a time. The guard ends with
      // this block, so the others are not kept waiting while the owner is asked.
      auto locking = hold->lock.lock();
      base::AsyncMutex::Guard held = co_await std::move(locking);
      auto running = run_on_hold(call, activity, *hold, started, unnamed);
      AgentToolReply reply = co_await std::move(running);
      // The agent session may have ended while this call waited or ran, after its number was taken
      // out of `held`. Closing again catches an SQL session that the run opened since then.
      if (session_ended(hub, session.id)) close_sessions_on_connection(engine, hold->sql_session);
      if (!unnamed) co_return reply;
    }
    // Asked as the text's own concerns are: the owner sees the label, and
    // no grant for the session covers it.
    if (std::find(call.assessment.unnamed_effects.begin(), call.assessment.unnamed_effects.end(), *unnamed) ==
        call.assessment.unnamed_effects.end()) {
      // Added only once, and to the shared assessment, so the request's dangers and the later
      // access decisions take it into account.
      call.assessment.unnamed_effects.push_back(*unnamed);
    }
    OwnerAsk ask{.kind = ApprovalKind::Write, .scope = scope, .tool = std::string(sql_tool_name(mode)),
                 .reason = reason, .flags = flags, .row = row};
    auto asked = ask_owner(call, activity, std::move(ask));
    // When the owner allows it, the next round is not judged and cannot set a label, so that round
    // returns its reply.
    if (std::optional<AgentToolReply> refused = co_await std::move(asked)) co_return std::move(*refused);
  }
}

}  // namespace vesk::engine
