// The shell command frame with 200 table tabs over five open databases
// whose 1,000 tables hold staged work: the staged-edit count refresh that
// follows every staged change (one table's count changing each time), and
// one frame round of a command that changes a tab, each against building
// the workspace reply alone for the same tabs in the same run. "ratio" is
// the measured time / the anchor's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/connections/file_keychain.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/shell_frame.h"
#include "engine/shell/tab_edit_counts.h"
#include "engine/state/engine_state.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/tables/table_states.h"

namespace {

using namespace vesk::engine;

constexpr std::uint64_t databases = 5;
constexpr std::uint64_t tables = 1'000;
constexpr std::uint64_t tabs = 200;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ShellBench {
  // Declared first so that it is destroyed last: the engine is built on this runtime's executor.
  vesk::base::Runtime runtime{1};
  std::filesystem::path folder;
  EngineContext engine;

  bool open() {
    // mkdtemp writes the unique suffix over the six X characters in place, so it needs a mutable
    // string, not a temporary path.
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    auto store = Store::open(folder / "vesk.db", std::make_shared<FileKeychain>(folder));
    if (!store) return false;
    EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = make_engine_state(std::move(parts));

    for (std::uint64_t d = 0; d < databases; ++d) {
      SavedConnection connection;
      connection.id = "c" + std::to_string(d);
      connection.name = connection.id;
      connection.host = "127.0.0.1";
      // Handles run from 1 to 5, one above the index in the connection id, so "c2" is open under
      // handle 3.
      insert_open_handle(*engine, d + 1, connection, std::string("shop"));
    }
    for (std::uint64_t t = 0; t < tables; ++t) {
      // The key uses the same handle numbering as above, and the count stays between 1 and 7, so
      // no table is without staged work. For example, t9 belongs to handle 5 and gets a count of
      // 3.
      engine->tables->set_staged_count(table_key(t % databases + 1, "public", "t" + std::to_string(t)), t % 7 + 1);
    }
    std::lock_guard guard(engine->shell->workspace_mutex);
    Workspace& workspace = engine->shell->workspace;
    for (std::uint64_t i = 0; i < tabs; ++i) {
      // The step is 1,000 / 200 = 5, so the tabs show t0, t5 and so on up to t995, with no table
      // twice. If tabs exceeded tables, the step would be zero and every tab would show t0.
      const std::uint64_t t = i * (tables / tabs);
      // Inserting at the current size appends, which is why back() on the next statement is the
      // new tab.
      workspace.insert_tab_at("c" + std::to_string(t % databases), "public", "t" + std::to_string(t),
                              workspace.tabs.size());
      workspace.tabs.back().database = "shop";
    }
    workspace.record_activation();
    return true;
  }

  ~ShellBench() {
    // The engine is released before its folder is deleted, since its store was opened on a file
    // there. Errors from the removal are dropped because a destructor must not throw.
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Times one build of the tab list as the anchor. The known keys are copied before the clock
  // starts, while taking the workspace lock is counted.
  double reply_alone() {
    const std::set<std::string> keys = copy_known_keys(*engine);
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard guard(engine->shell->workspace_mutex);
      benchmark::DoNotOptimize(tab_list_dtos(engine->shell->workspace, 1, keys));
    }
    return seconds_since(start);
  }
};

void BM_RefreshTabEditCounts(benchmark::State& bench) {
  ShellBench shell;
  if (!shell.open()) {
    bench.SkipWithError("the store did not open");
    return;
  }
  // An untimed refresh first takes in the counts staged by open(), so each timed pass has just one
  // changed table to pick up.
  refresh_tab_edit_counts(*shell.engine);
  double measured = 0;
  double anchor = 0;
  std::uint64_t round = 0;
  for (auto _ : bench) {
    // The count alternates 2, 1, 2 and so on. open() gave t0 a count of 1, so even the first pass
    // is a real change.
    shell.engine->tables->set_staged_count(table_key(1, "public", "t0"), ++round % 2 + 1);
    const auto start = std::chrono::steady_clock::now();
    refresh_tab_edit_counts(*shell.engine);
    measured += seconds_since(start);
    // Measured right after each refresh, so both sums cover the same number of passes and their
    // quotient needs no division by iterations.
    anchor += shell.reply_alone();
  }
  bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
}
BENCHMARK(BM_RefreshTabEditCounts)->Unit(benchmark::kMicrosecond);

void BM_ShellFrameRound(benchmark::State& bench) {
  ShellBench shell;
  if (!shell.open()) {
    bench.SkipWithError("the store did not open");
    return;
  }
  std::uint64_t round = 0;
  // Odd rounds set Structure and even rounds set Data, so each call changes the first tab's mode.
  // The untimed call below uses round 1, and the first timed one therefore switches to Data.
  auto change = [&](Workspace& workspace) {
    workspace.set_table_mode(workspace.tabs.front().id, ++round % 2 ? TableMode::Structure : TableMode::Data);
  };
  (void)run_shell_command(shell.engine, change);
  double measured = 0;
  double anchor = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run_shell_command(shell.engine, change));
    measured += seconds_since(start);
    anchor += shell.reply_alone();
  }
  bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
}
BENCHMARK(BM_ShellFrameRound)->Unit(benchmark::kMicrosecond);

}  // namespace
