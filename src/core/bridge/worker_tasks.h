#pragma once
// The tasks that carry out the requests the bridge loop does not answer
// itself. Each runs its work as a task of its own, so that a crash of the
// work (an exception: a broken invariant) becomes the worker's crash error
// instead of ending the core, and each answers its reply slot exactly once.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_request.h"
#include "core/run/script_run_request.h"

namespace vesk::core {

inline constexpr std::string_view database_worker_failed = "The database worker failed";
inline constexpr std::string_view sql_session_worker_failed = "The SQL session worker failed";
inline constexpr std::string_view plan_worker_failed = "The plan worker failed";

// Runs `dispatch_core_request`. When the asker has gone, a connection or SQL
// session the reply would have handed over is closed again.
base::Async<void> run_default_worker(CoreRequest request, CoreReplySlot reply, std::shared_ptr<BridgeState> state);

// A run the bridge loop registered before starting its worker.
struct RegisteredRun {
  std::uint64_t run_id = 0;
  base::CancelHandle cancel;
  bool session_run = false;  // also listed among the session runs
  std::string_view crash_message = database_worker_failed;
};

// Awaits the work, then unregisters the run and fires its finished signal
// before replying, so an asker holding the reply may reuse the run id at once
// and a close waiting for the run goes on.
base::Async<void> run_registered_worker(base::Async<Result<CoreReply>> work, RegisteredRun run, CoreReplySlot reply,
                                        std::shared_ptr<BridgeState> state);

// The wrapped request inside the run's cancel scope, raced against the
// cancel: a cancel answers kind Cancelled, "Stopped", and drops the work.
base::Async<Result<CoreReply>> cancellable_work(CoreRequest wrapped, base::CancelHandle cancel,
                                                std::shared_ptr<BridgeState> state);

// A save of row edits inside the run's cancel scope, awaited to its own
// end: a cancel asks the database to stop the statement under way, and the
// answer is what the database then did (rolled back, or committed when the
// cancel came too late), never a guess made before it answered.
base::Async<Result<CoreReply>> save_work(CoreRequest wrapped, base::CancelHandle cancel,
                                         std::shared_ptr<BridgeState> state);

// A script on a connection of its own, found in the state's registry.
base::Async<Result<CoreReply>> script_work(std::shared_ptr<BridgeState> state, ScriptRunRequest request);

// An import or an export; a network or TLS failure reads "Connection lost".
base::Async<Result<CoreReply>> transfer_work(std::shared_ptr<BridgeState> state, TransferRequest request,
                                             base::CancelHandle cancel, base::UnboundedSender<TransferProgress> progress);

base::Async<Result<CoreReply>> search_work(std::shared_ptr<BridgeState> state, DatabaseSearchRequest request,
                                           base::CancelHandle cancel, base::UnboundedSender<SearchEvent> events);

// The plan of one statement on the request's connection, or on `session`
// when it is given. The cancel handle stops the explain's run only: an
// analyzed statement cut short on a session is still rolled back.
base::Async<Result<CoreReply>> explain_work(std::shared_ptr<BridgeState> state, requests::Explain request,
                                            std::shared_ptr<SqlSession> session, base::CancelHandle cancel);

// The rows of one plain read, read once on `session`, or without one on a
// session opened for the reading on the request's connection.
base::Async<Result<CoreReply>> stream_rows_work(std::shared_ptr<BridgeState> state, requests::StreamRows request,
                                                std::shared_ptr<SqlSession> session, base::CancelHandle cancel);

base::Async<Result<CoreReply>> session_work(std::shared_ptr<SqlSession> session, requests::RunOnSession request,
                                            base::CancelHandle cancel);

}  // namespace vesk::core
