#pragma once
// The run-state push: a held run's snapshot as the front end reads it, the
// "run.ended" frame made from it, and the task that ends a run on one UI
// session when the run's job ended before its results settled. The task
// pushes the statements the session has not pushed yet, then "run.ended",
// each once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "server/session/session_bell.h"
#include "server/wire/push_frame.h"
#include "server/wire/run_replies.h"

namespace vesk::engine {
class Clock;
}

namespace vesk::server {

// What the UI sessions and "runState" read of a held run. Always carries
// `offline`.
using RunPushSnapshot = RunSnapshotDto;

// None when the run is no longer held. `seq` is the last number the run's
// job gave (none once the job is gone); the transaction part and `offline`
// come from the tab session whose current run it is, when there is one.
std::optional<RunPushSnapshot> push_run_snapshot(const engine::EngineState& engine, std::uint64_t job_id);

// The ("conn/tab", "run.ended") frame. `summary` is null without a snapshot
// or while the snapshot has none; `timedOut` is set by a timed-out job or
// by the summary's own mark.
PushFrame build_run_ended_frame(std::uint64_t job_id, std::uint64_t seq, const engine::JobOutcome& outcome,
                                const std::optional<RunPushSnapshot>& snapshot, std::uint64_t conn, std::uint64_t tab);
inline PushFrame run_ended_item(std::uint64_t job_id, std::uint64_t seq, const engine::JobOutcome& outcome,
                                const std::optional<RunPushSnapshot>& snapshot, std::uint64_t conn,
                                std::uint64_t tab) {
  return build_run_ended_frame(job_id, seq, outcome, snapshot, conn, tab);
}

// How the task waits: its ticks and its reading of the time (the deadline).
struct RunPushTiming {
  std::shared_ptr<engine::Clock> clock;
  std::function<std::chrono::steady_clock::time_point()> now;
};

inline constexpr std::chrono::milliseconds run_push_tick{250};
inline constexpr std::chrono::seconds run_push_deadline{60};

// Ends a run whose summary was not settled when its job ended: waits for
// the run's results to change (at most 60 s, checked at 250 ms ticks, and
// not while the run is released or the session gone), then pushes the
// statements not in `pushed` and "run.ended", waiting while the session's
// queue is full. Nothing is pushed once the session is gone.
base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t> pushed, RunPushTiming timing);

// The same on the engine's clock and the steady clock.
base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t> pushed);

}  // namespace vesk::server
