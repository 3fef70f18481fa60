// The sidebar's listing ("listConnections": the saved rows read, then one
// summary each, passwords looked up in the secret store with nothing cached)
// of 5,000 saved connections, each with a password, against the same
// listing of 500 in the same run. A listing that reads the list or the
// secret file once per item grows with the square of the count; one that
// reads them once per call stays near 10 times the smaller one.
// "ratio_5000_vs_500" is the larger listing's time / the smaller one's.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/json/writer.h"
#include "base/runtime/runtime.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/file_keychain.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "server/dispatch/connection_listing.h"
#include "server/dispatch/dispatcher_state.h"

namespace {

using namespace vesk;

struct SavedFolder {
  base::Runtime runtime{1};
  std::filesystem::path folder;
  engine::EngineContext engine;

  bool open(int count) {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    {
      auto store = engine::Store::open(folder / "vesk.db", std::make_shared<engine::FileKeychain>(folder));
      if (!store) return false;
    }
    // Rows and secrets written in one go: saving them one by one rewrites
    // the secret file each time.
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "vesk.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::string secrets;
    base::json::Writer writer(secrets);
    writer.begin_object().key("com.vesk.app").begin_object();
    for (int i = 0; ok && i < count; ++i) {
      const std::string id = "conn-" + std::to_string(i);
      const std::string insert =
          "INSERT INTO connections (id, name, env, engine, host, port, username, \"database\", position, group_id) "
          "VALUES ('" + id + "', 'Server " + std::to_string(i) + "', 'dev', 'postgres', 'db" + std::to_string(i) +
          ".example', 5432, 'app', 'shop', " + std::to_string(i) + ", 'g" + std::to_string(i % 40) + "')";
      ok = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      writer.key(id + ":password").string("password-" + std::to_string(i));
    }
    writer.end_object().end_object();
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!ok) return false;
    {
      FILE* file = std::fopen((folder / "secrets.json").c_str(), "w");
      if (file == nullptr) return false;
      std::fwrite(secrets.data(), 1, secrets.size(), file);
      std::fclose(file);
    }
    auto store = engine::Store::open(folder / "vesk.db", std::make_shared<engine::FileKeychain>(folder));
    if (!store) return false;
    engine::EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = engine::make_engine_state(std::move(parts));
    return true;
  }

  ~SavedFolder() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One listing as the method builds it, with a dispatcher that has looked
  // nothing up yet; its time in seconds, or a negative value on failure.
  double list() {
    server::DispatcherState dispatcher;
    const auto start = std::chrono::steady_clock::now();
    auto connections = engine::load_saved_connections(*engine);
    if (!connections) return -1;
    auto summaries = server::summarize_connections(*engine, dispatcher, *connections);
    if (!summaries) return -1;
    benchmark::DoNotOptimize(summaries->data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void ListConnections(benchmark::State& state) {
  SavedFolder small;
  SavedFolder large;
  if (!small.open(500) || !large.open(5000)) {
    state.SkipWithError("could not set up the saved connections");
    return;
  }
  double small_total = 0;
  double large_total = 0;
  for (auto _ : state) {
    const double small_seconds = small.list();
    const double large_seconds = large.list();
    if (small_seconds < 0 || large_seconds < 0) {
      state.SkipWithError("the listing failed");
      return;
    }
    small_total += small_seconds;
    large_total += large_seconds;
    state.SetIterationTime(large_seconds);
  }
  state.counters["ratio_5000_vs_500"] = small_total > 0 ? large_total / small_total : 0;
}

BENCHMARK(ListConnections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
