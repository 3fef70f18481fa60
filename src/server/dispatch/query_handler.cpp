// The query family: the job methods, the runs of query tabs and their
// sessions. Arms that only read or change registries answer inline; those
// that wait on a database run as a task of their own.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/runs/start_run.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/runs/tab_transaction.h"
#include "engine/store/job_registry.h"
#include "engine/store/listed_text.h"
#include "server/dispatch/editor_methods.h"
#include "server/dispatch/editor_offsets.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/held_result_methods.h"
#include "server/dispatch/result_edit_methods.h"
#include "server/dispatch/result_tab_methods.h"
#include "server/dispatch/task_await.h"
#include "server/params/cancel_params.h"
#include "server/params/run_query_params.h"
#include "server/params/tab_session_params.h"
#include "server/session/run_push.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_list.h"
#include "server/wire/run_replies.h"
#include "server/wire/search_replies.h"
#include "server/wire/tab_transaction_dto.h"

namespace vesk::server {

namespace {

// A target the effect does not name goes out as an empty string. Opaque code has no target to
// send, so it leaves the switch for the final return, which also covers a kind the cases do not
// list.
DangerDto danger_dto(const core::StatementEffect& effect) {
  switch (effect.kind) {
    case core::StatementEffectKind::UnfilteredWrite:
      return UnboundedDanger{effect.label, effect.target.value_or("")};
    case core::StatementEffectKind::Destructive:
      return DestructiveDanger{effect.label, effect.target.value_or("")};
    case core::StatementEffectKind::OpaqueCode:
      break;
  }
  return OpaqueDanger{effect.label};
}

// Turns the outcome of starting a run into the reply, with one overload per outcome, so a new
// outcome fails to compile until it is handled. Needing confirmation or parameters is a successful
// reply that tells the front end what is lacking; only a refusal becomes an error.
struct StartReply {
  MethodResult operator()(const engine::RunStarted& started) const {
    return to_reply_value(RunQueryResult(run_query::Started{started.job}));
  }
  MethodResult operator()(const engine::RunNeedsConfirm& confirm) const {
    run_query::NeedsConfirm out;
    for (const auto& effect : confirm.confirmations) out.dangers.push_back(danger_dto(effect));
    out.confirm = ConfirmCopyDto{confirm.copy.title, confirm.copy.description, confirm.copy.ok_text,
                                 confirm.copy.danger};
    return to_reply_value(RunQueryResult(std::move(out)));
  }
  MethodResult operator()(const engine::RunNeedsParams& needs) const {
    run_query::NeedsParams out;
    out.names = needs.names;
    // Without remembered values the field keeps its default, while the names are sent either way.
    if (needs.remembered) out.remembered = *needs.remembered;
    return to_reply_value(RunQueryResult(std::move(out)));
  }
  MethodResult operator()(const engine::RunRefusal& refusal) const {
    // The refusal's hint, detail and line are added by hand, because the factory is given the
    // message alone.
    ErrorDto error = ErrorDto::refused(refusal.message);
    error.hint = refusal.hint;
    error.detail = refusal.detail;
    error.line = refusal.line;
    return std::unexpected(std::move(error));
  }
};

// Engine and run are taken by value so that they live in this coroutine's own frame while it runs
// as a separate task.
base::Async<MethodResult> run_query_request(engine::EngineContext engine, engine::RunRequest run) {
  engine::StartRunResult started = co_await engine::start_run(std::move(engine), std::move(run));
  co_return std::visit(StartReply{}, started);
}

// Builds the engine's request from the front end's parameters. The text has to be set before the
// selection and caret, because both are converted by measuring run.sql.
engine::RunRequest run_request_of(params::RunQueryParams& params) {
  engine::RunRequest run;
  run.conn = params.conn;
  run.tab = params.tab;
  run.sql = params.sql.str();
  // The editor counts UTF-16 units; the run works on the text's bytes.
  if (auto range = text_range_to_bytes(params.selection, run.sql)) run.selection = std::pair{range->from, range->to};
  // In a text that starts with "é", a caret just after that letter is at UTF-16 offset 1 but at
  // byte 2. When no offset comes back, the caret stays unset, which the check for cut texts in
  // runQuery relies on.
  if (auto caret = utf16_offset_to_byte(params.caret, run.sql)) run.caret = *caret;
  run.whole_text = params.scope == params::RunScope::All;
  // Parameters that were not given leave run.params unset, which differs from an empty map.
  if (params.params) {
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : *params.params) values.emplace(name, value.str());
    run.params = std::move(values);
  }
  run.timeout = params.timeout_secs;
  run.atomic = params.atomic;
  // Approval left out counts as not approved.
  run.approved = params.approved.value_or(false);
  return run;
}

// Serves begin, commit and rollback. Success and failure both go through
// transaction_command_reply, so the three methods share one reply form.
base::Async<MethodResult> tab_transaction(engine::EngineContext engine, std::uint64_t conn, std::uint64_t tab,
                                          engine::TabTransactionMode mode) {
  auto done = co_await engine::run_tab_transaction(std::move(engine), conn, tab, mode);
  if (!done) co_return transaction_command_reply(std::unexpected(std::move(done.error())));
  co_return transaction_command_reply(
      TransactionCommandResult{tab_transaction_dto(done->transaction), std::move(done->warnings)});
}

// Decides which jobs stopRun cancels. Connection and tab must both match; then the run itself
// counts, and so do the tools countAll and fetchMore. Other tools of the same tab keep going.
bool stops_with_run(const engine::JobListing& job, std::uint64_t conn, std::uint64_t tab) {
  if (job.scope.conn != conn || job.scope.tab != tab) return false;
  if (job.kind.tag == engine::JobKind::Tag::Run) return true;
  return job.kind.tag == engine::JobKind::Tag::Tool &&
         (job.kind.tool_name == "countAll" || job.kind.tool_name == "fetchMore");
}

// The first run job of the tab, from a jobs snapshot (in id order).
std::optional<std::uint64_t> find_tab_run_job(const engine::EngineState& engine, std::uint64_t conn,
                                              std::uint64_t tab) {
  for (const engine::JobListing& job : jobs_snapshot(*engine.jobs)) {
    if (job.kind.tag == engine::JobKind::Tag::Run && job.scope.conn == conn && job.scope.tab == tab) {
      return job.job_id;
    }
  }
  return std::nullopt;
}

// Gathers what the front end needs to redraw a tab. Whether a run is going comes from the job
// list, while the run snapshot comes from the results the tab holds, so a reply can carry a run
// with running false once its job has left the list.
MethodResult run_state(const engine::EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  RunStateResult out;
  out.job_id = find_tab_run_job(engine, conn, tab);
  out.running = out.job_id.has_value();
  if (auto run_id = engine::tab_session_results(engine, conn, tab)) out.run = push_run_snapshot(engine, *run_id);
  out.busy = engine::tab_is_busy(engine, conn, tab);
  out.transaction = tab_transaction_dto(engine::tab_transaction_state(engine, conn, tab));
  return to_reply_value(out);
}

}  // namespace

base::Async<MethodResult> handle_query_method(UiRequest request, engine::EngineContext engine,
                                              std::uint32_t dispatch_count) {
  // Comes before the switch, so a method of another family gets a bad request rather than the "not
  // in build" answer at the end.
  if (family_of(request.method()) != MethodFamily::Query) {
    co_return std::unexpected(ErrorDto::bad_request("That request is not a query method"));
  }
  switch (request.method()) {
    case Method::listJobs:
      co_return to_reply_value(list_jobs_result(jobs_snapshot(*engine->jobs)));
    case Method::cancel: {
      // An id that cancel() does not know is not an error: the reply is a normal one with known
      // set to false.
      const bool known = engine->jobs->cancel(request.params<params::CancelParams>().job_id);
      co_return to_reply_value(KnownResult{known});
    }
    case Method::runQuery: {
      engine::RunRequest run = run_request_of(request.params<params::RunQueryParams>());
      // A head VESK cut from a longer text: run whole, it would stand for
      // a statement or script it is only the start of.
      if (engine::is_cut_for_listing(run.sql) && (run.whole_text || (!run.selection && !run.caret))) {
        // Refused before a task is spawned. A cut text with a caret or selection goes on as long
        // as the scope is not All; with scope All it is refused even when something is selected.
        co_return std::unexpected(ErrorDto::refused(
            "This text is the head VESK kept of a longer one, so it does not run as it is. Select the part to run."));
      }
      co_return co_await spawn_and_await(run_query_request(std::move(engine), std::move(run)));
    }
    case Method::beginTx:
    case Method::commit:
    case Method::rollback: {
      const auto& tab = request.params<params::TabSessionParams>();
      // The three methods differ in this mode alone. The tab reference points into the request,
      // which stays in this frame, and conn and tab are passed on as plain numbers.
      const auto mode = request.method() == Method::beginTx  ? engine::TabTransactionMode::Begin
                        : request.method() == Method::commit ? engine::TabTransactionMode::Commit
                                                             : engine::TabTransactionMode::Rollback;
      co_return co_await spawn_and_await(tab_transaction(std::move(engine), tab.conn, tab.tab, mode));
    }
    case Method::closeSession: {
      const auto& tab = request.params<params::TabSessionParams>();
      // The reset runs inline, and the reply passes on what it reports about jobs, session and
      // rollback.
      const engine::TabSessionReset reset = engine::reset_tab_session(engine, tab.conn, tab.tab);
      co_return to_reply_value(CloseSessionResult{reset.jobs_cancelled, reset.session_closed, reset.rolled_back});
    }
    case Method::transactionState: {
      const auto& tab = request.params<params::TabSessionParams>();
      TransactionStateResult out;
      out.transaction = tab_transaction_dto(engine::tab_transaction_state(*engine, tab.conn, tab.tab));
      out.busy = engine::tab_is_busy(*engine, tab.conn, tab.tab);
      co_return to_reply_value(out);
    }
    case Method::stopRun: {
      const auto& tab = request.params<params::TabSessionParams>();
      StopRunResult out;
      // Works on a snapshot, so a job may have ended by the time it is reached; a cancel() that
      // answers false is not counted. For a tab with a run, a fetchMore and some other tool,
      // stopped is 2 if both cancels answer true.
      for (const engine::JobListing& job : jobs_snapshot(*engine->jobs)) {
        if (stops_with_run(job, tab.conn, tab.tab) && engine->jobs->cancel(job.job_id)) ++out.stopped;
      }
      co_return to_reply_value(out);
    }
    case Method::runState: {
      const auto& tab = request.params<params::TabSessionParams>();
      co_return run_state(*engine, tab.conn, tab.tab);
    }
    // The remaining query methods live in four groups that are asked in turn. The request and
    // engine are moved only in the branch that returns, so the later tests still see them whole.
    default:
      if (answers_held_result_method(request.method())) {
        // Of the four groups, this is the one that is given the dispatch count.
        co_return co_await held_result_method(std::move(request), std::move(engine), dispatch_count);
      }
      if (answers_result_edit_method(request.method())) {
        co_return co_await result_edit_method(std::move(request), std::move(engine));
      }
      if (answers_result_tab_method(request.method())) {
        co_return co_await result_tab_method(std::move(request), std::move(engine));
      }
      if (answers_editor_method(request.method())) {
        co_return co_await editor_method(std::move(request), std::move(engine));
      }
      co_return method_not_in_build(request.method());
  }
}

}  // namespace vesk::server
