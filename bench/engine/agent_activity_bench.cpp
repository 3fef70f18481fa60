// One agent call's activity row (started and finished, as every tool call
// writes it) on a record that keeps 1,000 rows, and on one that keeps 21,000
// (the newest 1,000 and 20,000 writes): the trim's cost must not grow with
// the rows kept. "ratio" is the time per call at 21,000 / at 1,000.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/agents/agent_activity.h"
#include "engine/connections/file_keychain.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"

namespace {

using namespace vesk::engine;

constexpr int calls = 2'000;

struct ActivityBench {
  vesk::base::Runtime runtime{1};
  std::filesystem::path folder;
  EngineContext engine;

  // A record of `reads` reads and `writes` writes, all of the last day.
  bool open(int reads, int writes) {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    auto store = Store::open(folder / "vesk.db", std::make_shared<FileKeychain>(folder));
    if (!store) return false;
    EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = make_engine_state(std::move(parts));
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "vesk.db").c_str(), &db) != SQLITE_OK) return false;
    const std::string now = std::to_string(now_unix_ms() - 3'600'000);
    const auto fill = [&](int count, const char* kind) {
      const std::string sql =
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
          ") INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, "
          "sql, outcome, words, rows, ms, access_kind) SELECT " + now + " + i, 's', 'c', '', '', 'dev', 'run_query', "
          "'', 'SELECT 1', 'ran', '', 0, 0, '" + kind + "' FROM n";
      return count == 0 || sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    const bool ok = fill(writes, "write") && fill(reads, "read");
    sqlite3_close(db);
    return ok;
  }

  ~ActivityBench() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  double per_call() {
    const AgentSession session{"s", "bench", false};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      ActivityHandle handle =
          start_agent_activity(engine, session, "list_connections", ActivityTarget::none(), "", "", "ran");
      handle.finish("ran", "", {});
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
  }
};

void BM_AgentActivityCallAtTheKeptBound(benchmark::State& bench) {
  double small = 0;
  double large = 0;
  for (auto _ : bench) {
    ActivityBench few;
    ActivityBench many;
    if (!few.open(1'000, 0) || !many.open(1'000, 20'000)) {
      bench.SkipWithError("the engine could not be set up");
      return;
    }
    small += few.per_call();
    large += many.per_call();
  }
  bench.counters["ratio"] = small > 0 ? large / small : 0;
  bench.counters["us_per_call"] = large / static_cast<double>(bench.iterations()) * 1e6;
}
BENCHMARK(BM_AgentActivityCallAtTheKeptBound)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
