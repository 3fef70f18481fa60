// A 1M-row SQLite table: filled through the engine, then paged with
// `fetch_page` at a shallow, a middle and a deep offset, each against the
// anchor measured in the same run: the sqlite3 shell running the same SQL
// on the same file (its process start included), output to /dev/null.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime/runtime.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/driver/sqlite_connection.h"
#include "core/engines/sqlite/sqlite_engine.h"

namespace {

using namespace vesk;

constexpr int row_count = 1'000'000;
constexpr std::uint32_t page_rows = 100;
// The recursive query counts x from 1 to `row_count`. Every seventh row gets a NULL note: x = 14
// does, x = 15 gets 'note 15'. BM_ShellFill passes this text to the shell in double quotes, so it
// uses single quotes only.
const std::string fill_sql =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(row_count) +
    ") INSERT INTO t(name, amount, note) SELECT 'row number ' || x, x * 1.5, CASE WHEN x % 7 = 0 THEN NULL ELSE "
    "'note ' || x END FROM c";

// An optional can be made empty even where T has no default constructor. block() unwraps it again,
// and it always holds a value because the coroutine returns one.
template <class T>
base::Async<std::optional<T>> wrapped(base::Async<T> task) {
  co_return co_await std::move(task);
}

struct Fixture {
  Fixture() : runtime(2) {
    // The process id keeps the folders of two runs at the same time apart.
    folder = std::filesystem::temp_directory_path() / ("vesk-sqlite-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    path = (folder / "bench.db").string();
    core::SqliteConnectOptions create;
    create.path = path;
    create.create_if_missing = true;
    auto conn = block(core::SqliteConnection::open(create));
    (void)block(conn->execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT)"));
    // The plain connection only creates the empty table; it is closed before the engine opens the
    // same file.
    conn->close();
    core::ConnectionSpec spec;
    spec.engine = core::EngineKind::Sqlite;
    spec.file = path;
    engine = *block(core::open_sqlite_connection(spec));
  }
  ~Fixture() {
    // The engine is released before its database file is deleted.
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  template <class T>
  T block(base::Async<T> task) {
    return std::move(*runtime.block_on(wrapped(std::move(task))));
  }

  // Declared first and so destroyed last: the engine and the tasks in block() depend on it.
  base::Runtime runtime;
  std::filesystem::path folder;
  std::string path;
  std::shared_ptr<core::SqliteEngine> engine;
  // Filled by BM_ShellPage and read by BM_EnginePage under the same offset.
  std::map<std::int64_t, double> shell_seconds;  // per offset, for the ratio
  double shell_fill_seconds = 0;
};

// Built on first use. The table in `path` is empty until BM_EngineFill has run, and both page
// benchmarks read that table.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// True only when the command ran and exited with status 0.
bool run_shell(const std::string& path, const std::string& sql) {
  const std::string command = "sqlite3 '" + path + "' \"" + sql + "\" > /dev/null";
  return std::system(command.c_str()) == 0;
}

core::PageRequest page_at(std::uint64_t offset) {
  core::PageRequest request;
  request.offset = offset;
  request.limit = page_rows;
  return request;
}

void BM_ShellFill(benchmark::State& state) {
  Fixture& f = fixture();
  // A file of its own, so the shell's fill leaves the engine's table alone.
  const std::string path = (f.folder / "shell.db").string();
  double seconds = 0;
  for (auto _ : state) {
    // Without this the second iteration's CREATE TABLE would fail on the existing table. A missing
    // file is no error here.
    std::filesystem::remove(path);
    const auto start = std::chrono::steady_clock::now();
    if (!run_shell(path, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT); " + fill_sql)) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  f.shell_fill_seconds = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * row_count);
}

void BM_EngineFill(benchmark::State& state) {
  Fixture& f = fixture();
  double seconds = 0;
  for (auto _ : state) {
    (void)f.block(f.engine->execute_cancelable("DELETE FROM t"));
    // The clock starts after the DELETE, so `vs_shell` compares the insert alone.
    const auto start = std::chrono::steady_clock::now();
    auto filled = f.block(f.engine->execute_cancelable(fill_sql));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The statement must report exactly a million affected rows; a partial fill would make the
    // page benchmarks meaningless.
    if (!filled || *filled != static_cast<std::uint64_t>(row_count)) {
      state.SkipWithError("the fill failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  if (f.shell_fill_seconds > 0) {
    state.counters["vs_shell"] = (seconds / static_cast<double>(state.iterations())) / f.shell_fill_seconds;
  }
}

void BM_ShellPage(benchmark::State& state) {
  Fixture& f = fixture();
  const core::TableRef table{"main", "t"};
  auto columns = f.block(f.engine->grid_columns(table));
  // Asks for the same offset and limit that BM_EnginePage passes to the engine.
  auto query = core::table_page_sql(core::SqlDialect::Sqlite, table, *columns, page_at(state.range(0)), std::nullopt);
  // The shell command has no way to bind values, so a query with parameters cannot serve as the
  // anchor.
  if (!query || !query->params.empty()) {
    state.SkipWithError("no page query without parameters");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_shell(f.path, query->sql)) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  f.shell_seconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
}

void BM_EnginePage(benchmark::State& state) {
  Fixture& f = fixture();
  const core::TableRef table{"main", "t"};
  auto columns = f.block(f.engine->grid_columns(table));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto page = f.block(f.engine->fetch_page(table, *columns, page_at(state.range(0))));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Even the deepest offset, 990,000, has 10,000 rows after it, so a page under 100 rows is a
    // failure.
    if (!page || page->rows.size() != page_rows) {
      state.SkipWithError("the page failed");
      return;
    }
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = mean * 1000;
  // find() leaves the map alone: operator[] would insert 0 for an offset the shell never ran, and
  // the ratio would divide by it.
  if (const auto shell = f.shell_seconds.find(state.range(0)); shell != f.shell_seconds.end()) {
    state.counters["vs_shell"] = mean / shell->second;
  }
}

BENCHMARK(BM_ShellFill)->Iterations(2)->Unit(benchmark::kMillisecond);
// Must stay ahead of the page benchmarks, which run in the order registered and need its rows.
BENCHMARK(BM_EngineFill)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellPage)->Arg(0)->Arg(500'000)->Arg(990'000)->Iterations(5)->Unit(benchmark::kMillisecond);
// The offsets must equal those of BM_ShellPage, or the lookup finds no anchor time and `vs_shell`
// is left out.
BENCHMARK(BM_EnginePage)->Arg(0)->Arg(500'000)->Arg(990'000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
