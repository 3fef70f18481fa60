/*
 * Builds the "run.ended" frame from a job's outcome and an optional snapshot, and sends it through
 * the session's push channel. The lookup here finds no snapshot for any job, so the frame the task
 * sends has neither summary nor transaction filled in.
 */
#include "server/session/run_push_stand_in.h"

#include <string>
#include <utility>

#include "server/wire/job_events.h"

namespace vesk::server {

std::optional<RunPushSnapshot> push_run_snapshot(const engine::EngineState&, std::uint64_t) { return std::nullopt; }

PushFrame run_ended_item(std::uint64_t job_id, std::uint64_t seq, const engine::JobOutcome& outcome,
                         const std::optional<RunPushSnapshot>& snapshot, std::uint64_t conn, std::uint64_t tab) {
  push::RunEnded ended;
  ended.job_id = job_id;
  ended.seq = seq;
  ended.outcome = job_outcome_dto(outcome);
  ended.timed_out = outcome.state == engine::JobOutcome::State::TimedOut;
  if (snapshot) {
    ended.summary = snapshot->summary;
    ended.transaction = snapshot->transaction;
  }
  // Connection 3 and tab 7 give the scope "3/7".
  return PushFrame{std::to_string(conn) + "/" + std::to_string(tab), PushEvent(std::move(ended))};
}

base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t>) {
  const auto snapshot = push_run_snapshot(*engine, job_id);
  // Waits while the session's queue is full. The false for an ended session is dropped, as nothing
  // follows.
  co_await push.send(run_ended_item(job_id, seq, outcome, snapshot, conn, tab));
}

}  // namespace vesk::server
