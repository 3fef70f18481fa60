/*
 * Builds the snapshot of a run and sends the frames that close it for one tab. push_run_snapshot
 * copies the held run's state and adds what its tab session knows. run_push_task waits for the
 * summary, takes such a snapshot, sends the statements not yet pushed, and last the run's end. The
 * run may stop being held during the wait, so the task finds it again by job id and copes with
 * getting nothing.
 */
#include "server/session/run_push.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "base/async/race.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_record.h"
#include "engine/runs/run_words.h"
#include "engine/runs/tab_session_table.h"
#include "engine/store/clock.h"
#include "server/params/reader.h"
#include "server/wire/job_events.h"
#include "server/wire/tab_transaction_dto.h"

namespace vesk::server {

namespace {

// A record the engine wrote as JSON, read back by the reply record's own
// reader, so the engine's words and the wire's stay one text.
template <class T>
T read_back(base::json::Value value) {
  // Made first because the reader fills an existing object through an untyped pointer; its type
  // must be the one the table was built for.
  T out{};
  (void)params::read_root(params::TypeOf<T>::ops(), value, false, &out);
  return out;
}

RunSnapshotDto snapshot_dto(const engine::RunSnapshot& snapshot) {
  RunSnapshotDto out;
  out.job_id = snapshot.job_id;
  out.sql = snapshot.run_sql;
  out.ran_at = snapshot.started_at_ms;
  // Clamped before narrowing: a count of 5,000,000,000 becomes 4,294,967,295 instead of wrapping
  // to a small number.
  out.statements = static_cast<std::uint32_t>(std::min<std::uint64_t>(snapshot.statement_count, UINT32_MAX));
  out.results.reserve(snapshot.results.size());
  for (const auto& header : snapshot.results) {
    out.results.push_back(read_back<StatementHeaderDto>(engine::statement_header_json(header)));
  }
  out.warnings = snapshot.warnings;
  out.activity = snapshot.log;
  if (snapshot.summary) out.summary = read_back<RunSummaryDto>(engine::run_summary_json(*snapshot.summary));
  if (snapshot.tab_state) out.transaction = tab_transaction_dto(*snapshot.tab_state);
  out.settled = snapshot.summary.has_value();
  return out;
}

std::string scope_text(std::uint64_t conn, std::uint64_t tab) { return std::to_string(conn) + "/" + std::to_string(tab); }

// Which branch a race starts first, so that neither the watch nor the tick
// is preferred when both are ready.
bool coin() {
  // One generator per thread, seeded on first use, so no lock is needed.
  thread_local std::minstd_rand bits{std::random_device{}()};
  return (bits() & 1U) != 0;
}

enum class Woken : std::uint8_t { Changed, Tick };

base::Async<Woken> watch_or_tick(base::WatchReceiver<std::uint64_t>& watch, engine::Clock& clock) {
  // Kept as a named local because the coroutine reaches its capture through the lambda object,
  // which must live until the race is over.
  auto changed = [&watch]() -> base::Async<void> { (void)co_await watch.changed(); };
  if (coin()) {
    auto won = co_await base::race(changed(), clock.sleep(run_push_tick));
    // The index is the position in the race, so its meaning is swapped between the two orders.
    co_return won.index() == 0 ? Woken::Changed : Woken::Tick;
  }
  auto won = co_await base::race(clock.sleep(run_push_tick), changed());
  co_return won.index() == 0 ? Woken::Tick : Woken::Changed;
}

}  // namespace

std::optional<RunPushSnapshot> push_run_snapshot(const engine::EngineState& engine, std::uint64_t job_id) {
  engine::SharedRun run = engine::find_held_run(engine, job_id);
  if (!run) return std::nullopt;
  engine::RunSnapshot taken;
  std::optional<std::uint64_t> seq;
  {
    // One hold of the jobs lock: the run's state and the job's number are
    // read together, so the number is never behind the statements.
    auto held = engine.jobs->lock();
    taken = engine::run_outcome_snapshot(*run);
    // A stored number of 8 gives 7; a job missing from the table leaves seq empty, and the run's
    // results are still returned.
    if (auto found = held.jobs().find(job_id); found != held.jobs().end()) seq = found->second.seq - 1;
  }
  // Converted after the jobs lock is released, so the trip through JSON does not hold up its other
  // users.
  RunSnapshotDto out = snapshot_dto(taken);
  out.seq = seq;
  out.offline = false;
  {
    std::lock_guard guard(engine.tab_sessions->mutex);
    for (const auto& [key, session] : engine.tab_sessions->sessions) {
      // The matching session's transaction replaces the one from the run's snapshot. If the tab
      // has since run another job nothing matches, and the run's own state stays, with offline
      // false.
      if (session.last_run != job_id) continue;
      out.transaction = TabTransactionDto{static_cast<TransactionStateDto>(session.transaction),
                                          session.pending_statements, session.session.has_value(), session.notice};
      out.offline = session.orphaned;
      break;
    }
  }
  return out;
}

PushFrame build_run_ended_frame(std::uint64_t job_id, std::uint64_t seq, const engine::JobOutcome& outcome,
                                const std::optional<RunPushSnapshot>& snapshot, std::uint64_t conn,
                                std::uint64_t tab) {
  push::RunEnded ended;
  ended.job_id = job_id;
  ended.seq = seq;
  ended.outcome = job_outcome_dto(outcome);
  if (snapshot) {
    ended.summary = snapshot->summary;
    ended.transaction = snapshot->transaction;
  }
  // Either source is enough: without a snapshot or a summary, the outcome alone decides.
  ended.timed_out = outcome.state == engine::JobOutcome::State::TimedOut || (ended.summary && ended.summary->timed_out);
  return PushFrame{scope_text(conn, tab), PushEvent(std::move(ended))};
}

// The arguments are taken by value because the coroutine goes on using them across its waits, when
// the caller's own may be gone.
base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t> pushed, RunPushTiming timing) {
  if (engine::SharedRun run = engine::find_held_run(*engine, job_id)) {
    const auto deadline = timing.now() + run_push_deadline;
    // Subscribed once, so a change between two ticks is not missed; the
    // run itself is not kept alive by the wait.
    auto watch = run->cancel.subscribe();
    // The summary may have come between the relay's look and the
    // subscription; that change fired before anyone listened, so look again.
    const bool settled = engine::run_has_ended(*run);
    run.reset();
    // The flag is fixed before the loop: a settled run skips the wait, and any other leaves only
    // through a break.
    while (!settled) {
      if (co_await watch_or_tick(watch, *timing.clock) == Woken::Changed) break;
      // Checked only after a tick, so the wait can pass the deadline by about one tick. Leaving
      // this way does not mean that a summary exists.
      if (push.is_closed() || !engine::find_held_run(*engine, job_id) || timing.now() >= deadline) break;
    }
  }
  if (push.is_closed()) co_return;
  // Taken anew after the wait to pick up the latest statements; if the run is no longer held, just
  // the end goes out.
  const std::optional<RunPushSnapshot> snapshot = push_run_snapshot(*engine, job_id);
  if (snapshot) {
    for (const StatementHeaderDto& result : snapshot->results) {
      // With results 0, 1 and 2 and pushed holding 0 and 2, only 1 is sent. These go before the
      // end frame, so the tab has the statements when the run closes.
      if (pushed.contains(result.index)) continue;
      PushFrame frame{scope_text(conn, tab), PushEvent(push::RunStatement{job_id, seq, result.index, result})};
      // A failed send stops the task, and the end frame is not tried.
      if (!co_await push.send(std::move(frame))) co_return;
    }
  }
  (void)co_await push.send(build_run_ended_frame(job_id, seq, outcome, snapshot, conn, tab));
}

base::Async<void> run_push_task(engine::EngineContext engine, PushSender push, std::uint64_t job_id,
                                std::uint64_t seq, engine::JobOutcome outcome, std::uint64_t conn, std::uint64_t tab,
                                std::set<std::uint32_t> pushed) {
  // Reads the clock from the engine before the engine is moved into the call below.
  RunPushTiming timing{engine->clock, [] { return std::chrono::steady_clock::now(); }};
  co_await run_push_task(std::move(engine), std::move(push), job_id, seq, std::move(outcome), conn, tab,
                         std::move(pushed), std::move(timing));
}

}  // namespace vesk::server
