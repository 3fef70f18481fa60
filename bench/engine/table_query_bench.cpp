// Pages of 1,000 rows of a 1,000,000-row PostgreSQL table through the table
// query worker (the engine's own bookkeeping, the core bridge and the
// engine), at offsets 0 and 500,000, against two anchors measured in the
// same run: the core's own page read of the same page (no grid state, no
// loaded-row merge) and psql running the same page query. Needs VESK_TEST_PG;
// skipped without it. The table lives in a schema of its own, dropped at
// the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/engines/postgres/pg_engine.h"
#include "engine/connections/file_keychain.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/core_requests.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_query_worker.h"
#include "../core/pg_bench_server.h"

namespace {

using namespace vesk;

constexpr int table_rows = 1'000'000;
constexpr std::uint32_t page_rows = 1'000;
constexpr const char* schema = "vesk_grid_bench";

// Members are destroyed in reverse order, so the engine goes before the runtime whose executor it
// was given. Keep "runtime" first.
struct Bench {
  base::Runtime runtime{2};
  std::filesystem::path folder;
  engine::EngineContext engine;
  std::uint64_t handle = 0;
  std::vector<core::GridColumn> columns;
};

// Mean seconds per page, keyed by the offset. The anchors fill these maps and BM_QueryTableRows
// reads them; an offset with no entry means that its anchor gave no figure.
std::map<std::int64_t, double> psql_page_seconds;
std::map<std::int64_t, double> core_page_seconds;

// Setup and teardown run on an engine of their own, outside the measured path.
bool run_sql(base::Runtime& runtime, const boost::urls::url& url, std::string sql) {
  core::ConnectionSpec spec;
  spec.host = url.host();
  spec.port = static_cast<std::uint16_t>(url.port_number());
  spec.user = url.user();
  // Drops the leading slash, so "/app" becomes "app". The URL must have a path: substr(1) throws
  // on an empty string.
  spec.database = std::string(url.path()).substr(1);
  spec.ssl = core::SslMode::Off;
  // The lambda captures nothing and takes its data by value. Parameters are moved into the
  // coroutine's frame and last until it ends, while captures would stay in the lambda object and
  // could be gone when the coroutine resumes.
  return runtime.block_on([](core::ConnectionSpec spec, std::string password, std::string sql) -> base::Async<bool> {
    auto opened = co_await core::open_postgres_connection(std::move(spec), std::move(password));
    if (!opened) co_return false;
    const bool ran = (co_await (*opened)->execute_cancelable(std::move(sql))).has_value();
    // Reached whether or not the SQL succeeded, so a failed statement doesn't leave the pool open.
    co_await (*opened)->close_pool();
    co_return ran;
  }(spec, std::string(url.password()), std::move(sql)));
}

// The first call does the whole setup, and later calls return the same pointer. A failure is kept
// as well: null is remembered, so the other benchmarks skip without trying the setup again.
Bench* shared_bench() {
  static std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    const auto url = bench::pg_server_url();
    if (!url) return nullptr;
    auto b = std::make_unique<Bench>();
    char folder_template[] = "/tmp/vesk-grid-bench-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) return nullptr;
    b->folder = folder_template;
    auto keychain = std::make_shared<engine::FileKeychain>(b->folder);
    auto store = engine::Store::open(b->folder / "vesk.db", keychain);
    auto core = core::spawn_core_bridge(core::CoreConfig{.known_hosts_path = b->folder / "known_hosts"});
    if (!store || !core) return nullptr;
    engine::EngineParts parts;
    parts.executor = b->runtime.executor();
    parts.store = *store;
    parts.core = std::move(*core);
    b->engine = engine::make_engine_state(std::move(parts));

    engine::SavedConnection c;
    c.id = c.name = "bench";
    c.host = url->host();
    c.port = static_cast<std::uint16_t>(url->port_number());
    c.username = url->user();
    c.database = std::string(url->path()).substr(1);
    // Saved before connecting, because connect_connection is given only the id "bench" and not the
    // connection's details.
    if (!(*store)->upsert_connection(c, engine::SecretChange::set(std::string(url->password())),
                                     engine::SecretChange::keep())) {
      return nullptr;
    }
    auto state = b->runtime.block_on(engine::connect_connection(b->engine, "bench", std::nullopt));
    if (!state || !state->if_open()) return nullptr;
    b->handle = state->if_open()->handle;
    // The leading DROP clears what a run that ended before its cleanup left behind. Row 7 gets the
    // name "row number 7" and the amount 10.5. Ids run from 1 without gaps, so the page at offset
    // 500,000 holds ids 500,001 to 501,000.
    const std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                              "; CREATE TABLE " + schema +
                              ".rows (id int PRIMARY KEY, name text, amount numeric, created timestamptz); INSERT INTO " +
                              schema + ".rows SELECT g, 'row number ' || g, g * 1.5, now() FROM generate_series(1, " +
                              std::to_string(table_rows) + ") g";
    if (!run_sql(b->runtime, *url, setup)) return nullptr;
    if (!bench::settle_filled_tables(std::string(schema) + ".rows")) return nullptr;
    // Has to follow the setup SQL, as the table doesn't exist before it. The columns it returns
    // are those BM_CorePageRead asks for.
    auto view = b->runtime.block_on(engine::load_table_structure(b->engine, b->handle, schema, "rows"));
    if (!view) return nullptr;
    b->columns = view->columns;
    return b;
  }();
  // Registered only once "made" is complete. Exit handlers and static destructors run in reverse
  // order, so this handler runs while the bench is still alive, and its call to shared_bench just
  // returns the pointer. With a null bench nothing is registered.
  static const bool cleanup_registered = made && std::atexit([] {
    Bench* b = shared_bench();
    const std::string drop = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE";
    // The order matters: the engine's connections close before the schema is dropped, so none of
    // them can hold a lock on the table, and the engine is released before the folder with its
    // store file is deleted.
    b->runtime.block_on(engine::close_all_connections(b->engine));
    (void)run_sql(b->runtime, *bench::pg_server_url(), drop);
    b->engine.reset();
    std::filesystem::remove_all(b->folder);
  }) == 0;
  (void)cleanup_registered;
  return made.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PsqlPageQuery(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url || shared_bench() == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  // Orders by id, as LIMIT and OFFSET pick no fixed rows without an order. The casts have the
  // server turn the values into text.
  const std::string source = std::string("(SELECT id::text, name, amount::text, created::text FROM ") + schema +
                             ".rows ORDER BY id LIMIT " + std::to_string(page_rows) + " OFFSET " +
                             std::to_string(state.range(0)) + ")";
  const auto seconds = bench::time_psql_copy(state, *url, source);
  // Without a measurement no entry is written, and the worker's benchmark then leaves out its
  // ratio to psql.
  if (seconds) psql_page_seconds[state.range(0)] = *seconds;
}

void BM_CorePageRead(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    // Built anew in each iteration because the call below moves it away, and before the clock
    // starts, so copying the column list isn't counted.
    core::requests::FetchTablePage read{.connection = b->handle, .table = {schema, "rows"}, .columns = b->columns};
    read.page.offset = static_cast<std::uint64_t>(state.range(0));
    read.page.limit = page_rows;
    const auto start = std::chrono::steady_clock::now();
    auto page = b->runtime.block_on(engine::ask_core_for(*b->engine, std::move(read)));
    seconds += seconds_since(start);
    // Both offsets leave at least 1,000 rows in the table, so a shorter page means a failed read
    // and not the end of the data.
    if (!page || page->rows.size() != page_rows) {
      state.SkipWithError("the page came back short");
      return;
    }
  }
  core_page_seconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
}

void BM_QueryTableRows(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  // One grid for the whole run, so its query numbers keep rising.
  static std::uint64_t number = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The number goes up with each call and, being static, carries on from the first offset's run
    // into the second's.
    auto page = b->runtime.block_on(engine::query_table_rows(b->engine, b->handle, schema, "rows", 1, ++number, {},
                                                             static_cast<std::uint64_t>(state.range(0)), page_rows));
    seconds += seconds_since(start);
    if (!page || page->page.rows.size() != page_rows) {
      state.SkipWithError("the page came back short");
      return;
    }
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  // operator[] gives 0 for an offset whose anchor didn't run, for instance when a filter picks
  // only this benchmark. The test then leaves the counter out instead of dividing by zero. A mean
  // of 6 ms against a core page of 4 ms gives 1.5.
  if (const double core = core_page_seconds[state.range(0)]; core > 0) state.counters["ratio_vs_core_page"] = mean / core;
  if (const double psql = psql_page_seconds[state.range(0)]; psql > 0) state.counters["ratio_vs_psql"] = mean / psql;
}

// The anchors run first, so the worker's figures can be set beside them.
BENCHMARK(BM_PsqlPageQuery)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
// The argument is the row offset, read back through state.range(0). Real time is used because the
// runtime's threads and the server do the work while this thread waits, and its CPU time would
// miss that.
BENCHMARK(BM_CorePageRead)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_QueryTableRows)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
