// The object list of a database with 5,000 routines of about 8 KiB each on
// PostgreSQL: the engine's read (a job on the worker, grouped entries and the
// kept definitions) against the bridge's object-list request alone, in the
// same run. Each reports its mean time and the resident memory its result
// holds at most; "ratio" is the engine's time over the bridge's.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/engines/postgres/pg_engine.h"
#include "engine/catalog_views/object_list.h"
#include "engine/connections/file_keychain.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "../core/pg_bench_server.h"

namespace {

using namespace vesk;

// Times two ways of listing the objects of a PostgreSQL database filled with generated functions:
// the bridge's request by itself, and the engine's read over the same connection handle. Both go
// through shared_bench(), which makes the schema, a temporary store and the connection on first
// use and takes the schema and folder away at exit. time_and_hold() measures time and memory for
// either; the bridge's mean is left in bridge_seconds for the engine's ratio, so the bridge
// benchmark has to run first.
constexpr const char* schema = "vesk_object_list_bench";
constexpr int routine_count = 5000;

double bridge_seconds = 0;

// The second number in statm is the resident size in pages, so it is multiplied by the page size:
// 512 pages of 4096 bytes give 2 MiB. An unreadable file counts as 0.
std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct Bench {
  // Members are destroyed in reverse order, so the runtime goes last, after the connection and the
  // engine that run on it.
  base::Runtime runtime{2};
  std::filesystem::path folder;
  std::shared_ptr<core::PgEngine> setup;
  engine::EngineContext engine;
  std::uint64_t handle = 0;
};

bool run_sql(Bench& b, std::string sql) {
  // block_on returns only when the coroutine has ended, so the reference to the engine stays valid
  // throughout.
  return b.runtime.block_on([](core::PgEngine& engine, std::string sql) -> base::Async<bool> {
    co_return (co_await engine.execute_cancelable(std::move(sql))).has_value();
  }(*b.setup, std::move(sql)));
}

Bench* shared_bench() {
  // Made once by whichever benchmark asks first; a failed setup stays null, and later calls return
  // that null without trying again.
  static std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    const auto url = bench::pg_server_url();
    if (!url) return nullptr;
    auto b = std::make_unique<Bench>();
    core::ConnectionSpec spec;
    spec.host = url->host();
    spec.port = static_cast<std::uint16_t>(url->port_number());
    spec.user = url->user();
    // The URL's path begins with a slash, which is cut off: /test names the database test.
    spec.database = std::string(url->path()).substr(1);
    spec.ssl = core::SslMode::Off;
    const std::string password(url->password());
    b->setup = b->runtime.block_on(
        [](core::ConnectionSpec spec, std::string password) -> base::Async<std::shared_ptr<core::PgEngine>> {
          auto opened = co_await core::open_postgres_connection(std::move(spec), std::move(password));
          co_return opened ? *opened : nullptr;
        }(spec, password));
    if (!b->setup) return nullptr;
    const std::string body = std::string(8000, 'x');
    // Two dollar-quoting tags are nested, $do$ for the block and $f$ for each function body, so
    // neither needs its quotes escaped. format() puts i in both the name and the body: the third
    // function is f3 and returns 3.
    const std::string make = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                             "; DO $do$ BEGIN FOR i IN 1.." + std::to_string(routine_count) +
                             " LOOP EXECUTE format('CREATE FUNCTION " + schema +
                             ".f%s() RETURNS integer LANGUAGE sql AS $f$SELECT %s /* " + body +
                             " */$f$', i, i); END LOOP; END $do$";
    if (!run_sql(*b, make)) return nullptr;

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/vesk-object-list-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return nullptr;
    b->folder = folder;
    auto store = engine::Store::open(b->folder / "vesk.db", std::make_shared<engine::FileKeychain>(b->folder));
    auto core_client = core::spawn_core_bridge(core::CoreConfig{});
    if (!store || !core_client) return nullptr;
    engine::EngineParts parts;
    parts.executor = b->runtime.executor();
    parts.store = *store;
    parts.core = *core_client;
    b->engine = engine::make_engine_state(std::move(parts));
    core::requests::OpenConnection open{.open = {.password = password, .ssh_secret = {}, .approved_fingerprint = {}, .spec = spec}};
    auto opened = b->runtime.block_on(core::ask_core(b->engine->core, core::CoreRequest(std::move(open))));
    auto connection = core::reply_as<core::OpenedConnection>(std::move(opened));
    if (!connection) return nullptr;
    b->handle = connection->connection;
    engine::SavedConnection saved;
    saved.id = saved.name = "bench";
    saved.host = spec.host;
    // The bridge opened this connection directly, so the engine is told of the handle here, before
    // read_object_list uses it.
    engine::insert_open_handle(*b->engine, b->handle, saved, std::nullopt);
    return b;
  }();
  // Registered after made is complete, so at exit this handler runs before made is destroyed and
  // can still use its connection and runtime.
  static const bool cleanup_registered = made && std::atexit([] {
    Bench* b = shared_bench();
    (void)run_sql(*b, std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE");
    std::error_code ignored;
    std::filesystem::remove_all(b->folder, ignored);
  }) == 0;
  (void)cleanup_registered;
  return made.get();
}

// Runs `read` once per iteration, keeping its result while the memory is
// measured.
template <class Read>
double time_and_hold(benchmark::State& state, Read read) {
  double seconds = 0;
  double held = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    const std::size_t before = resident_bytes();
    const auto start = std::chrono::steady_clock::now();
    // Stays alive to the end of the iteration, so the second memory reading counts it.
    auto result = read();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      state.SkipWithError("the read failed");
      return 0;
    }
    ::malloc_trim(0);
    const std::size_t after = resident_bytes();
    // Pages freed by an earlier iteration may be reused without showing, so
    // the largest rise is the one that counts.
    held = std::max(held, static_cast<double>(after > before ? after - before : 0));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["resident_MiB"] = held / 1048576.0;
  return seconds / n;
}

void BM_BridgeListObjects(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the routines could not be made");
    return;
  }
  bridge_seconds = time_and_hold(state, [b] {
    core::requests::ListObjects request{.connection = b->handle};
    return core::reply_as<core::ObjectList>(b->runtime.block_on(core::ask_core(b->engine->core, core::CoreRequest(request))));
  });
}

void BM_EngineObjectList(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the routines could not be made");
    return;
  }
  const double seconds =
      time_and_hold(state, [b] { return b->runtime.block_on(engine::read_object_list(b->engine, b->handle, 0)); });
  state.counters["ratio"] = bridge_seconds > 0 ? seconds / bridge_seconds : 0.0;
}

BENCHMARK(BM_BridgeListObjects)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineObjectList)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
