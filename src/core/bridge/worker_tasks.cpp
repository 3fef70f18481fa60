/*
 * Carries requests to their replies in two layers. The coroutines named `..._work` do one job each
 * and turn its outcome into a `CoreReply`. The two workers run a job through `run_work`, so that
 * an exception becomes an error reply, and then answer the slot. The default worker also closes
 * what an unclaimed reply would have handed over, while the registered one retires its run before
 * it replies.
 */
#include "core/bridge/worker_tasks.h"

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/task.h"
#include "core/bridge/connection_lifecycle.h"
#include "core/bridge/dispatch.h"
#include "core/bridge/request_kinds.h"
#include "core/cancel/run_cancelable.h"
#include "core/explain/explain_statement.h"

namespace vesk::core {

namespace {

// Runs `work` as a task of its own and gives its result, or `crash_message`
// when the task ended without one.
base::Async<Result<CoreReply>> run_work(base::Async<Result<CoreReply>> work, std::string_view crash_message) {
  const auto executor = co_await boost::asio::this_coro::executor;
  base::JoinHandle<Result<CoreReply>> task = base::spawn(executor, std::move(work));
  // An exception in the work ends only the spawned task, and shows here as an empty join result.
  base::JoinResult<Result<CoreReply>> joined = co_await std::move(task).join();
  if (!joined) co_return fail(VeskError::other(std::string(crash_message)));
  co_return std::move(*joined);
}

// A network or TLS failure reads "Connection lost".
Result<CoreReply> stream_reply(Result<StreamedRows> streamed) {
  if (!streamed) return fail(lost_connection_error(std::move(streamed.error())));
  // A read can also succeed as a call and still carry an error in its result, so both places are
  // reworded.
  if (streamed->error) streamed->error = lost_connection_error(std::move(*streamed->error));
  return to_core_reply(std::move(streamed));
}

}  // namespace

base::Async<void> run_default_worker(CoreRequest request, CoreReplySlot reply, std::shared_ptr<BridgeState> state) {
  Result<CoreReply> outcome = co_await run_work(dispatch_core_request(std::move(request), state),
                                                database_worker_failed);
  // The ids are noted now because `send` takes the outcome away, and they are needed if it fails.
  std::optional<std::uint64_t> opened_connection;
  std::optional<std::uint64_t> opened_session;
  if (outcome) {
    if (const auto* opened = std::get_if<OpenedConnection>(&*outcome)) opened_connection = opened->connection;
    if (const auto* opened = std::get_if<OpenedSqlSession>(&*outcome)) opened_session = opened->session;
  }
  if (reply.send(std::move(outcome))) co_return;
  // Nobody owns what the reply handed over: close it again.
  if (opened_connection) co_await close_connection(state, *opened_connection);
  if (opened_session) co_await close_sql_session(state, *opened_session);
}

base::Async<void> run_registered_worker(base::Async<Result<CoreReply>> work, RegisteredRun run, CoreReplySlot reply,
                                        std::shared_ptr<BridgeState> state) {
  Result<CoreReply> outcome = co_await run_work(std::move(work), run.crash_message);
  // An exception in the work still arrives here as an outcome, so a crashed run is unregistered
  // too.
  unregister_run(*state, run.run_id, run.session_run);
  run.cancel.finish();
  reply.send(std::move(outcome));
}

base::Async<Result<CoreReply>> cancellable_work(CoreRequest wrapped, base::CancelHandle cancel,
                                                std::shared_ptr<BridgeState> state) {
  auto scoped = base::with_cancel_scope(cancel, dispatch_core_request(std::move(wrapped), std::move(state)));
  // The handle serves twice: it sets the scope the work runs in, and it ends this wait. An empty
  // result means the cancel won, whatever the work had done so far.
  auto ended = co_await base::until_cancelled(cancel, std::move(scoped));
  if (!ended) co_return fail(stopped_error());
  co_return std::move(*ended);
}

base::Async<Result<CoreReply>> save_work(CoreRequest wrapped, base::CancelHandle cancel,
                                         std::shared_ptr<BridgeState> state) {
  // There is no race with the cancel here, unlike in `cancellable_work`: dropping the save midway
  // would leave unknown whether its changes were committed.
  co_return co_await base::with_cancel_scope(std::move(cancel), dispatch_core_request(std::move(wrapped), std::move(state)));
}

base::Async<Result<CoreReply>> script_work(std::shared_ptr<BridgeState> state, ScriptRunRequest request) {
  Result<RunSummary> summary = co_await run_script_request(*state, std::move(request));
  // Errors go out as they come, without the rewording that `transfer_work` does.
  co_return to_core_reply(std::move(summary));
}

base::Async<Result<CoreReply>> transfer_work(std::shared_ptr<BridgeState> state, TransferRequest request,
                                             base::CancelHandle cancel, base::UnboundedSender<TransferProgress> progress) {
  Result<TransferDone> done =
      co_await run_transfer_job(std::move(request), *state, std::move(cancel), std::move(progress));
  if (!done) co_return fail(lost_connection_error(std::move(done.error())));
  co_return to_core_reply(std::move(done));
}

base::Async<Result<CoreReply>> search_work(std::shared_ptr<BridgeState> state, DatabaseSearchRequest request,
                                           base::CancelHandle cancel, base::UnboundedSender<SearchEvent> events) {
  Result<SearchSummary> summary =
      co_await run_database_search(*state, std::move(request), std::move(cancel), std::move(events));
  co_return to_core_reply(std::move(summary));
}

base::Async<Result<CoreReply>> explain_work(std::shared_ptr<BridgeState> state, requests::Explain request,
                                            std::shared_ptr<SqlSession> session, base::CancelHandle cancel) {
  ExplainRequest explain{std::to_string(request.connection), std::move(request.sql), request.analyze,
                         request.write_permission, std::move(session), std::move(cancel)};
  Result<ExplainPlan> plan = co_await explain_statement(*state, std::move(explain));
  co_return to_core_reply(std::move(plan));
}

base::Async<Result<CoreReply>> stream_rows_work(std::shared_ptr<BridgeState> state, requests::StreamRows request,
                                                std::shared_ptr<SqlSession> session, base::CancelHandle cancel) {
  // A session that was given belongs to its holder, so no closing step follows the read here; only
  // a session opened below gets one.
  if (session) {
    Result<StreamedRows> streamed = co_await stream_rows_on_sql_session(
        std::move(session), std::move(request.sql), std::move(cancel), std::move(request.pieces));
    co_return stream_reply(std::move(streamed));
  }
  // Open connections are looked up by their number written as text: 7 becomes "7".
  Result<EngineHandle> engine = state->find_open_connection(std::to_string(request.connection));
  if (!engine) {
    // This path and the failed session open below pass the handle to nobody, so they finish it
    // themselves; otherwise the stream call takes it over.
    cancel.finish();
    co_return fail(std::move(engine.error()));
  }
  // Read only, and with transaction commands allowed only for the read-only
  // transaction the reading runs in.
  Result<std::shared_ptr<SqlSession>> opened = co_await (*engine)->open_sql_session(1, 0, SessionHolder::Owner);
  if (!opened) {
    cancel.finish();
    co_return fail(lost_connection_error(std::move(opened.error())));
  }
  std::shared_ptr<SqlSession> own = std::move(*opened);
  // `own` is copied into the call, since the session is needed again afterwards.
  Result<StreamedRows> streamed = co_await stream_rows_on_sql_session(own, std::move(request.sql), std::move(cancel),
                                                                      std::move(request.pieces));
  // Awaited after a failed read as much as after a good one, and before the reply is made, so the
  // answer comes only once this call has ended.
  co_await session_call_with_deadline(std::move(own));
  co_return stream_reply(std::move(streamed));
}

base::Async<Result<CoreReply>> session_work(std::shared_ptr<SqlSession> session, requests::RunOnSession request,
                                            base::CancelHandle cancel) {
  // `request` lives in this coroutine's frame until the run ends, so the statements stay valid
  // although they are not moved.
  Result<SessionRunResult> result = co_await run_on_sql_session(
      std::move(session), request.statements, request.transaction_commands, std::move(cancel),
      std::move(request.events), request.restore_session, request.keeping);
  co_return to_core_reply(std::move(result));
}

}  // namespace vesk::core
