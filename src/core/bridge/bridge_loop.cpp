/*
 * Dispatches queued core requests. The loop puts the message's reply slot into a Handle and visits
 * the request, whose type picks one of the call operators. Work that can be cancelled by run id is
 * first registered in BridgeState, then built around the cancel handle this yields and spawned; a
 * refused registration is answered on the spot. The catch-all operator spawns the remaining kinds
 * without registering them. No handler awaits, so a cancel queued behind a run's request finds
 * that run registered, unless it has already ended.
 */
#include "core/bridge/bridge_loop.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/task.h"
#include "core/bridge/page_guards.h"
#include "core/bridge/request_kinds.h"
#include "core/bridge/worker_tasks.h"
#include "core/run/script_run_request.h"

namespace vesk::core {

namespace {

// Serves a single message. Answering or spawning moves the reply slot away, so a path through a
// handler must do exactly one of the two, once, and then return.
struct Handle {
  std::shared_ptr<BridgeState> state;
  boost::asio::any_io_executor workers;
  CoreReplySlot reply;

  void answer(Result<CoreReply> outcome) { reply.send(std::move(outcome)); }

  void start_registered(base::Async<Result<CoreReply>> work, RegisteredRun run) {
    // The worker takes over the reply slot and a share of the state, so it can answer after this
    // Handle is gone and even after the loop has ended.
    base::spawn(workers, run_registered_worker(std::move(work), std::move(run), std::move(reply), state));
  }

  // Registers a run on `connection`, then starts the work `make_work` builds
  // around the run's cancel handle; a refused registration is the answer.
  template <class MakeWork>
  void start_connection_run(std::uint64_t run_id, std::uint64_t connection, MakeWork make_work,
                            std::string_view crash_message = database_worker_failed) {
    // Registration comes before make_work is called: if the connection is closed or the run id is
    // taken, no work is built and nothing is spawned. The work and the RegisteredRun get copies of
    // the cancel handle that the registry also holds, which is how cancel_run reaches the running
    // work.
    Result<base::CancelHandle> cancel = register_connection_run(*state, run_id, connection);
    if (!cancel) return answer(fail(std::move(cancel.error())));
    start_registered(make_work(*cancel), RegisteredRun{run_id, *cancel, false, crash_message});
  }

  void operator()(requests::Cancel r) {
    cancel_run(*state, r.run_id);
    answer(CoreReply(Done{}));
  }
  void operator()(requests::SetPageRequests r) {
    set_page_requests(*state, r.page_key, r.sequence, std::move(r.request_ids));
    answer(CoreReply(Done{}));
  }
  void operator()(requests::ForgetPageKey r) {
    forget_page_key(*state, r.page_key);
    answer(CoreReply(Done{}));
  }

  void operator()(requests::RunOnSession r) {
    // This request names no connection, so nullopt skips the comparison and the session's own
    // connection is used.
    Result<SessionRun> registered = register_session_run(*state, r.session, r.run_id, std::nullopt);
    if (!registered) return answer(fail(std::move(registered.error())));
    // The flag is true for runs from register_session_run, which have an entry in session_runs
    // besides the one in runs; connection runs pass false.
    RegisteredRun run{r.run_id, registered->cancel, true, sql_session_worker_failed};
    start_registered(session_work(std::move(registered->session), std::move(r), registered->cancel),
                     std::move(run));
  }

  // On a named session the run is registered with that session, which must
  // belong to the named connection; otherwise on the connection.
  void operator()(requests::Explain r) {
    if (!r.session) {
      // The run id and connection are copied as arguments before the lambda moves the rest of r
      // away. The lambda is called inside start_connection_run, so capturing by reference is sound
      // here; it must not be stored for later.
      return start_connection_run(
          r.run_id, r.connection,
          [&](base::CancelHandle cancel) { return explain_work(state, std::move(r), nullptr, std::move(cancel)); },
          plan_worker_failed);
    }
    Result<SessionRun> registered = register_session_run(*state, *r.session, r.run_id, r.connection);
    if (!registered) return answer(fail(std::move(registered.error())));
    RegisteredRun run{r.run_id, registered->cancel, true, plan_worker_failed};
    start_registered(explain_work(state, std::move(r), std::move(registered->session), registered->cancel),
                     std::move(run));
  }

  void operator()(requests::StreamRows r) {
    if (!r.session) {
      return start_connection_run(r.run_id, r.connection, [&](base::CancelHandle cancel) {
        return stream_rows_work(state, std::move(r), nullptr, std::move(cancel));
      });
    }
    Result<SessionRun> registered = register_session_run(*state, *r.session, r.run_id, r.connection);
    if (!registered) return answer(fail(std::move(registered.error())));
    RegisteredRun run{r.run_id, registered->cancel, true, sql_session_worker_failed};
    start_registered(stream_rows_work(state, std::move(r), std::move(registered->session), registered->cancel),
                     std::move(run));
  }

  template <CoreRequestKind K>
  void operator()(requests::ScriptRequest<K> r) {
    // The connection travels as decimal text, the form BridgeState::find_open_connection parses
    // back: handle 7 becomes "7". One template serves the script kinds, and only RunScriptAtomic
    // sets the atomic flag. The cancel handle does not exist yet; the lambda below fills it in
    // after registration.
    ScriptRunRequest script{std::to_string(r.connection), std::move(r.statements), r.transaction_commands,
                            r.access, K == CoreRequestKind::RunScriptAtomic, {}, std::move(r.events), r.run_for};
    start_connection_run(r.run_id, r.connection, [&](base::CancelHandle cancel) {
      script.cancel = std::move(cancel);
      return script_work(state, std::move(script));
    });
  }

  void operator()(requests::ImportRows r) {
    r.import.connection_key = std::to_string(r.connection);
    start_connection_run(r.run_id, r.connection, [&](base::CancelHandle cancel) {
      return transfer_work(state, std::move(r.import), std::move(cancel), std::move(r.progress));
    });
  }
  void operator()(requests::ExportRows r) {
    r.export_request.connection_key = std::to_string(r.connection);
    start_connection_run(r.run_id, r.connection, [&](base::CancelHandle cancel) {
      return transfer_work(state, std::move(r.export_request), std::move(cancel), std::move(r.progress));
    });
  }

  void operator()(requests::SearchStart r) {
    r.search.connection_key = std::to_string(r.connection);
    start_connection_run(r.run_id, r.connection, [&](base::CancelHandle cancel) {
      return search_work(state, std::move(r.search), std::move(cancel), std::move(r.events));
    });
  }

  void operator()(requests::Cancellable r) {
    // An empty wrapper, a kind that is not cancellable and a request without a connection all
    // leave `connection` empty and get the same answer. The null test must come first, since the
    // other calls dereference the wrapper.
    const bool allowed = r.wrapped && is_cancellable_kind(request_kind(*r.wrapped));
    const std::optional<std::uint64_t> connection = allowed ? request_connection(*r.wrapped) : std::nullopt;
    if (!connection) return answer(fail(VeskError::other("That request cannot be cancelled")));
    const CoreRequestKind kind = request_kind(*r.wrapped);
    // A write sees the cancel and ends on its own, so that its answer says
    // what the database did.
    const bool saves = kind == CoreRequestKind::ApplyRowBatch || kind == CoreRequestKind::SaveRowEdits ||
                       kind == CoreRequestKind::ApplySchemaDraft;
    // `saves` is worked out beforehand because both branches move the wrapped request away.
    start_connection_run(r.run_id, *connection, [&](base::CancelHandle cancel) {
      if (saves) return save_work(std::move(*r.wrapped), std::move(cancel), state);
      return cancellable_work(std::move(*r.wrapped), std::move(cancel), state);
    });
  }

  // Overload resolution prefers the exact operators above and the more specialised ScriptRequest
  // template, so only the kinds without a handler of their own land here. A new request kind
  // therefore compiles without a handler, but runs unregistered and cannot be reached by
  // cancel_run.
  template <class R>
  void operator()(R r) {
    base::spawn(workers, run_default_worker(CoreRequest(std::move(r)), std::move(reply), state));
  }
};

}  // namespace

base::Async<void> bridge_loop(base::UnboundedReceiver<CoreMessage> receiver, CoreConfig config,
                              BridgeOptions options, boost::asio::any_io_executor workers) {
  auto state = std::make_shared<BridgeState>(std::move(config), std::move(options));
  while (std::optional<CoreMessage> message = co_await receiver.recv()) {
    // A fresh Handle per message, because the reply slot belongs to that message alone; state and
    // executor are shared by all.
    Handle handle{state, workers, std::move(message->reply)};
    std::visit(handle, std::move(message->request.value));
  }
}

}  // namespace vesk::core
