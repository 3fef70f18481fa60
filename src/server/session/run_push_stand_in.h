#pragma once
// STAND-IN for the run-state push of the query methods until they land:
// the held run's snapshot, the "run.ended" item made from it, and the task
// that waits for a run's summary before it ends the run on the socket. No
// run is held yet, so there is never a snapshot; the query-methods work
// replaces this file with the real three.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "server/session/session_bell.h"
#include "server/wire/job_payload.h"
#include "server/wire/push_frame.h"

namespace vesk::server {

// What the UI sessions read of a held run.
struct RunPushSnapshot {
  std::string phase;
  std::string limits;
  std::optional<RunSummaryDto> summary;  // none while the run's outcome is not settled
  std::optional<TabTransactionDto> transaction;
};

std::optional<RunPushSnapshot> push_run_snapshot(const engine::EngineState& engine, std::uint64_t job_id);

// ("conn/tab", "run.ended").
PushFrame run_ended_item(std::uint64_t job_id, std::uint64_t seq, const engine::JobOutcome& outcome,
                         const std::optional<RunPushSnapshot>& snapshot, std::uint64_t conn, std::uint64_t tab);

// Ends a run whose summary was not settled when its job ended: the
// statements not yet pushed, then "run.ended", through the session's push
// channel; ends early when the session is gone.
base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t> pushed);

}  // namespace vesk::server
