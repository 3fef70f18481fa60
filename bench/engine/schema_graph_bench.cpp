// The schema graph of a PostgreSQL database with 3,000 tables in a schema
// of their own, each referring to the first: read cold through the
// connection's worker (the catalog version moved before each read) and
// served from the cache, in the same run. "ratio" is the cached time over
// the cold one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/engines/postgres/pg_engine.h"
#include "engine/catalog_views/schema_graph.h"
#include "engine/sessions/catalog_versions.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

constexpr const char* schema = "vesk_schema_graph_bench";
// Counts t0 as well: the DO loop runs from 1 to 2,999, so t0 to t2999 make 3,000 tables.
constexpr int table_count = 3000;

double cold_seconds = 0;

// Pairs the engine under test with a separate connection for creating and dropping the tables.
// setup is declared last so that it is destroyed first, while the runtime inside engine still
// exists.
struct GraphBench {
  std::unique_ptr<bench::PgEngineBench> engine;
  std::shared_ptr<core::PgEngine> setup;
};

// Runs the SQL to its end on the setup connection and reduces the result to success or failure,
// dropping any error detail. The coroutine may take the engine by reference because block_on does
// not return before it finishes.
bool run_sql(GraphBench& b, std::string sql) {
  return b.engine->runtime.block_on([](core::PgEngine& engine, std::string sql) -> base::Async<bool> {
    co_return (co_await engine.execute_cancelable(std::move(sql))).has_value();
  }(*b.setup, std::move(sql)));
}

// The first call connects twice and builds the schema; later calls return the same object. If any
// step fails, null is stored and returned from then on, so both benchmarks skip.
GraphBench* shared_bench() {
  static std::unique_ptr<GraphBench> made = []() -> std::unique_ptr<GraphBench> {
    const auto url = bench::pg_server_url();
    if (!url) return nullptr;
    auto b = std::make_unique<GraphBench>();
    b->engine = bench::open_pg_engine_bench();
    if (!b->engine) return nullptr;
    core::ConnectionSpec spec;
    spec.host = url->host();
    spec.port = static_cast<std::uint16_t>(url->port_number());
    spec.user = url->user();
    spec.database = std::string(url->path()).substr(1);
    spec.ssl = core::SslMode::Off;
    b->setup = b->engine->runtime.block_on(
        [](core::ConnectionSpec spec, std::string password) -> base::Async<std::shared_ptr<core::PgEngine>> {
          auto opened = co_await core::open_postgres_connection(std::move(spec), std::move(password));
          co_return opened ? *opened : nullptr;
        }(spec, std::string(url->password())));
    if (!b->setup) return nullptr;
    // Dropping first clears a schema left by an interrupted run. In the loop, format puts i in
    // place of %s, so i = 7 creates t7 with a foreign key to t0.
    const std::string make = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                             "; CREATE TABLE " + schema + ".t0 (id int PRIMARY KEY); DO $do$ BEGIN FOR i IN 1.." +
                             std::to_string(table_count - 1) + " LOOP EXECUTE format('CREATE TABLE " + schema +
                             ".t%s (id int PRIMARY KEY, name text, up int REFERENCES " + schema +
                             ".t0 (id))', i); END LOOP; END $do$";
    if (!run_sql(*b, make)) return nullptr;
    return b;
  }();
  // Registered after made is initialized, so at exit the handler runs before made is destroyed and
  // can still reach the bench through shared_bench. With a null bench nothing is registered.
  static const bool cleanup_registered = made && std::atexit([] {
    GraphBench* b = shared_bench();
    (void)run_sql(*b, std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE");
    // The setup connection goes before the engine that owns its runtime.
    b->setup.reset();
    b->engine.reset();
  }) == 0;
  (void)cleanup_registered;
  return made.get();
}

// Returns the mean seconds of one graph read. Only the load is inside the clock; the version bump
// and the table counter stay outside it.
double time_reads(benchmark::State& state, GraphBench& b, bool cold) {
  double seconds = 0;
  for (auto _ : state) {
    if (cold) engine::bump_catalog_version(*b.engine->engine, b.engine->handle);
    const auto start = std::chrono::steady_clock::now();
    auto graph = b.engine->runtime.block_on(engine::load_schema_graph(b.engine->engine, b.engine->handle));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!graph) {
      state.SkipWithError("the graph read failed");
      // A zero from a failed cold pass stays in cold_seconds, and BM_SchemaGraphCached then
      // reports a ratio of 0 instead of dividing by it.
      return 0;
    }
    state.counters["tables"] = static_cast<double>((*graph)->graph.tables.size());
  }
  return seconds / static_cast<double>(state.iterations());
}

void BM_SchemaGraphCold(benchmark::State& state) {
  GraphBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  cold_seconds = time_reads(state, *b, true);
}

void BM_SchemaGraphCached(benchmark::State& state) {
  GraphBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  const double seconds = time_reads(state, *b, false);
  state.counters["ratio"] = cold_seconds > 0 ? seconds / cold_seconds : 0.0;
}

// Must be registered before the cached benchmark, which needs cold_seconds and relies on a cold
// read having filled the cache.
BENCHMARK(BM_SchemaGraphCold)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaGraphCached)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
