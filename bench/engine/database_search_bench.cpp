// Find in database over 200 PostgreSQL tables of 10,000 rows (the text in
// one row of ten of them): the engine's search job, with its kept search,
// events and previews, against the database core's search alone, asked
// straight through the core's request channel in the same run
// ("vs_core_search" is the job's time over the core's). Needs VESK_TEST_PG;
// skipped without it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "core/bridge/core_request.h"
#include "engine/search/database_search.h"
#include "engine/sessions/core_requests.h"
#include "engine/store/job_registry.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

constexpr int kTables = 200;
constexpr int kRowsPerTable = 10'000;
// Joined into the SQL without quoting, so it has to stay a plain lower-case name.
const std::string kSchema = "bench_find";
const std::string kText = "findme-needle";

// Written by the core benchmark and read by the job benchmark after it; 0 means the core search
// has not completed a run in this process.
double core_search_seconds = 0;


// The static is made on the first call and shared by both benchmarks. A failure is kept as null
// too, so the second benchmark skips without trying again. The static owns the engine; callers
// only borrow it.
bench::PgEngineBench* setup() {
  static std::unique_ptr<bench::PgEngineBench> made = []() -> std::unique_ptr<bench::PgEngineBench> {
    std::string sql = "DROP SCHEMA IF EXISTS " + kSchema + " CASCADE; CREATE SCHEMA " + kSchema + ";";
    for (int t = 0; t < kTables; ++t) {
      const std::string table = kSchema + ".t" + std::to_string(t);
      sql += "CREATE TABLE " + table + " (id int PRIMARY KEY, label text, note text, amount numeric);";
      sql += "INSERT INTO " + table + " SELECT g, 'label ' || g, 'note of row ' || g, g * 0.5 FROM generate_series(1, " +
             std::to_string(kRowsPerTable) + ") g;";
      // True for t0, t20, up to t180: ten tables, each with the text in the middle row of 10,000.
      // The other notes read "note of row ..." and do not contain it.
      if (t % 20 == 0) sql += "UPDATE " + table + " SET note = '" + kText + "' WHERE id = 5000;";
    }
    if (!bench::run_psql(sql)) return nullptr;
    std::string tables;
    for (int t = 0; t < kTables; ++t) tables += (t == 0 ? "" : ", ") + kSchema + ".t" + std::to_string(t);
    if (!bench::settle_filled_tables(tables)) return nullptr;
    return bench::open_pg_engine_bench();
  }();
  return made.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine is taken by reference, so it must outlive the coroutine; the caller blocks until it
// ends.
base::Async<core::Result<core::SearchSummary>> core_search(const engine::EngineContext& engine, std::uint64_t handle) {
  auto [sender, receiver] = base::unbounded_channel<core::SearchEvent>();
  core::DatabaseSearchRequest request;
  request.text = kText;
  request.max_tables = kTables;
  // Each matching table holds one matching row, so this limit is never reached.
  request.rows_per_table = 5;
  // The sender is moved into the request, not copied: a sender kept here would hold the channel
  // open and the loop below would never end.
  core::CoreReplyReceiver reply = core::send_core_request(
      engine->core.requests, core::requests::SearchStart{.connection = handle,
                                                         .run_id = engine::next_request_id(*engine),
                                                         .search = std::move(request),
                                                         .events = std::move(sender)});
  // The events are drained before the reply is awaited; counting them is just a way to use them
  // up.
  std::size_t events = 0;
  while (co_await receiver.recv()) ++events;
  benchmark::DoNotOptimize(events);
  co_return core::reply_as<core::SearchSummary>(co_await core::await_core_reply(std::move(reply)));
}

void BM_CoreSearchOf200Tables(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto summary = b->runtime.block_on(core_search(b->engine, b->handle));
    // Overwritten in each iteration, so the last one is what the job benchmark compares with; that
    // one keeps its own last time as well.
    core_search_seconds = seconds_since(start);
    if (!summary) return state.SkipWithError(summary.error().message.c_str());
    // 200 / 20 = 10, the tables given the text in the setup. Another count means the search did
    // other work than intended.
    if (summary->tables_with_matches != kTables / 20) return state.SkipWithError("the core found another count");
  }
}

void BM_SearchJobOf200Tables(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
  double seconds = 0;
  for (auto _ : state) {
    engine::DatabaseSearchSettings settings;
    settings.text = kText;
    settings.max_tables = 100'000;  // every table of the database
    // Well above the ten matches there are, so the cap does not cut the job short.
    settings.match_cap = kTables;
    // Subscribed before the job starts, so that its end cannot slip by unseen if it finishes at
    // once. This is left out of the time.
    auto events = b->engine->jobs->subscribe();
    const auto start = std::chrono::steady_clock::now();
    auto started = engine::start_database_search(b->engine, b->handle, std::move(settings));
    if (!started) return state.SkipWithError(started.error().message.c_str());
    const engine::JobOutcome outcome = b->runtime.block_on(bench::job_end(std::move(events), *started));
    seconds = seconds_since(start);
    if (outcome.error) return state.SkipWithError(outcome.error->message.c_str());
  }
  // When the core benchmark was filtered out or failed early there is nothing to divide by, and
  // the counter is not reported.
  if (core_search_seconds > 0) state.counters["vs_core_search"] = seconds / core_search_seconds;
}

// Registered ahead of the job benchmark, which needs its time. Real time is used because the
// calling thread mostly waits while the server works, and its CPU time would show little of that.
BENCHMARK(BM_CoreSearchOf200Tables)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SearchJobOf200Tables)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
