// A query tab's run of a 10,000-row, 10-column SELECT on PostgreSQL, from
// `start_run` to the job's end (session reused, rows held, payloads posted,
// history written), against the anchor measured in the same run: psql
// running the same SELECT to /dev/null. Needs VESK_TEST_PG; skipped without
// it. "ratio_vs_psql" is run time / psql time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/runs/start_run.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

// Both benchmarks use this text, so they fetch the same rows. psql receives it inside shell double
// quotes, so it must hold no double quote, dollar sign, backtick or backslash; its single quotes
// pass through unchanged.
const std::string select_sql =
    "SELECT g, g + 1, g * 2, g::text, 'row ' || g, g % 7 = 0, g::numeric / 3, now(), md5(g::text), g - 1 "
    "FROM generate_series(1, 10000) g";

// Mean seconds of one psql run, left here for BM_RunQueryTab. Zero means there is no anchor,
// because BM_PsqlSelect either did not run or stopped early.
double psql_seconds = 0;

// Opened on the first call and kept until the process exits. A null result is kept too, so a
// failed open is not tried again; callers only borrow the pointer.
bench::PgEngineBench* shared_bench() {
  static const std::unique_ptr<bench::PgEngineBench> made = bench::open_pg_engine_bench();
  return made.get();
}

void BM_PsqlSelect(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  // A URL path starts with a slash, so substr(1) turns "/shop" into "shop". The -X flag keeps a
  // local psqlrc from altering the run.
  const std::string command = "PGPASSWORD='" + std::string(url->password()) + "' psql -X -q -A -h " +
                              std::string(url->host()) + " -p " + std::string(url->port()) + " -U " +
                              std::string(url->user()) + " -d " + std::string(url->path()).substr(1) + " -c \"" +
                              select_sql + "\" > /dev/null";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each pass starts a shell and a psql process that connects anew, so the anchor holds that
    // cost as well as the query's. A non-zero status ends the benchmark with psql_seconds
    // untouched.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
  psql_seconds = seconds / static_cast<double>(state.iterations());
}

void BM_RunQueryTab(benchmark::State& state) {
  bench::PgEngineBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the connection failed");
    return;
  }
  // Subscribing before the first run means an end event sent before start_run returns is not
  // missed. The same receiver serves every iteration.
  auto events = b->engine->jobs->subscribe();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool completed = b->runtime.block_on(
        [](engine::EngineContext engine, std::uint64_t handle, base::BroadcastReceiver<engine::JobEvent>& events)
            -> base::Async<bool> {
          engine::RunRequest request;
          request.conn = handle;
          request.tab = 1;
          request.sql = select_sql;
          request.whole_text = true;
          auto started = co_await engine::start_run(engine, std::move(request));
          if (!std::holds_alternative<engine::RunStarted>(started)) co_return false;
          const std::uint64_t job = std::get<engine::RunStarted>(started).job;
          for (;;) {
            auto event = co_await events.recv();
            if (!event) co_return false;
            // Events of other jobs are passed over; the loop ends only on this job's end or on a
            // receive that yields nothing.
            if (event->job_id != job) continue;
            if (const auto* ended = std::get_if<engine::JobEnded>(&event->body)) {
              co_return ended->outcome.state == engine::JobOutcome::State::Completed;
            }
          }
        }(b->engine, b->handle, events));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!completed) {
      state.SkipWithError("the run did not complete");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
  // Without an anchor the counter is left out instead of dividing by zero. A mean of 30 ms against
  // psql's 20 ms gives 1.5.
  if (psql_seconds > 0) {
    state.counters["ratio_vs_psql"] = (seconds / static_cast<double>(state.iterations())) / psql_seconds;
  }
}

// The anchor runs first, so the run's time can be set beside it.
BENCHMARK(BM_PsqlSelect)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RunQueryTab)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
