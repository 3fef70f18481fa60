// Rounds of a query tab's life on an SQLite file: open a query tab, run a
// statement in it to its end, close the tab. The workspace's own lists are
// bounded (the history, the reopen list), so once they are full a round
// leaves nothing behind: what the process holds allocated after 10,000 more
// rounds is what it held before. "held_bytes_per_round" is the rise of the
// bytes held over those rounds per round, counted block by block (goal: 0,
// flat); "ratio_heap_end_vs_start" the heap in use at the start plus that
// rise, over the heap in use at the start (goal 1). "allocator_rise_bytes_per_round"
// is the rise of the heap in use as glibc counts it, which also holds the
// free blocks its per-thread caches keep (a few hundred kilobytes that come
// and go with the threads' last frees, so it wanders either way), and
// "rss_rise_MiB" the resident size's rise.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "engine/runs/start_run.h"
#include "engine/shell/close_tabs.h"
#include "engine/shell/open_tab_by_kind.h"
#include "engine/store/job_registry.h"
#include "../live_heap.h"
#include "../process_memory.h"
#include "engine_tables_bench.h"

namespace {

using namespace vesk;

constexpr int warm_rounds = 1'000;
constexpr int measured_rounds = 10'000;

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A closed tab's session ends a moment after the close returns (the core
// closes it, a run's result is freed off the worker), and with it goes the
// ~100 KB of an SQLite connection. Waits until what the process holds has
// not moved for a tenth of a second (at most five seconds), so a window
// neither starts nor ends with the last round's session still going.
void settle(const bench::LiveHeapCount* count) {
  using namespace std::chrono_literals;
  auto held = [count] { return std::pair(sqlite3_memory_used(), count ? count->rise() : 0); };
  auto last = held();
  int steady = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (steady < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    const auto now = held();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
}

// Runs the tab's statement to its end: why it did not complete, or none.
base::Async<std::optional<std::string>> run_in_tab(engine::EngineContext engine, std::uint64_t handle,
                                                   std::uint64_t tab) {
  // Taken afresh for each run: one kept across thousands of rounds falls
  // behind the events it does not read between them.
  auto events = engine->jobs->subscribe();
  engine::RunRequest request;
  request.conn = handle;
  request.tab = tab;
  request.sql = "SELECT id, d FROM vesk_tab_rounds WHERE id < 20";
  request.whole_text = true;
  auto started = co_await engine::start_run(engine, std::move(request));
  if (const auto* refused = std::get_if<engine::RunRefusal>(&started)) co_return "refused: " + refused->message;
  const auto* run = std::get_if<engine::RunStarted>(&started);
  if (run == nullptr) co_return std::string("the run asks for parameters or a confirmation");
  const engine::JobOutcome outcome = co_await bench::job_end(std::move(events), run->job);
  if (outcome.state == engine::JobOutcome::State::Completed) co_return std::nullopt;
  co_return "the run ended: " + (outcome.error ? outcome.error->message : std::string("without completing"));
}

// One round; the step that failed, or none.
std::optional<std::string> one_round(bench::PgEngineBench& b) {
  auto opened = engine::open_tab(b.engine, "bench", engine::new_tab::Query{});
  if (!opened) return "the tab did not open: " + opened.error().message;
  if (auto failed = b.runtime.block_on(run_in_tab(b.engine, b.handle, opened->id))) return failed;
  const engine::CloseTabsResult closed = engine::close_tabs_by_ids(b.engine, {opened->id}, true);
  if (closed.closed.size() != 1) return "the tab did not close";
  return std::nullopt;
}

void BM_ClosedQueryTabRounds(benchmark::State& state) {
  const std::filesystem::path file = bench::engine_tables_folder() / "tabs.db";
  if (!bench::make_ten_column_table(bench::Db::Sqlite, "vesk_tab_rounds", 100, file)) {
    return state.SkipWithError("the table could not be made");
  }
  auto b = bench::open_db_engine(bench::Db::Sqlite, file);
  if (!b) return state.SkipWithError("the file could not be opened");
  if (!bench::LiveHeapCount::available()) return state.SkipWithError("this build does not count the bytes held");
  double held_per_round = 0;
  double allocator_per_round = 0;
  double rss_rise = 0;
  double ratio = 0;
  for (auto _ : state) {
    for (int i = 0; i < warm_rounds; ++i) {
      if (auto failed = one_round(*b)) return state.SkipWithError(failed->c_str());
    }
    settle(nullptr);
    ::malloc_trim(0);
    const auto heap_before = static_cast<double>(heap_in_use());
    const std::size_t rss_before = bench::resident_bytes();
    double held = 0;
    {
      const bench::LiveHeapCount count;
      for (int i = 0; i < measured_rounds; ++i) {
        if (auto failed = one_round(*b)) return state.SkipWithError(failed->c_str());
      }
      settle(&count);
      held = static_cast<double>(count.rise());
    }
    ::malloc_trim(0);
    held_per_round = held / measured_rounds;
    ratio = (heap_before + held) / heap_before;
    allocator_per_round = (static_cast<double>(heap_in_use()) - heap_before) / measured_rounds;
    rss_rise = (static_cast<double>(bench::resident_bytes()) - static_cast<double>(rss_before)) / (1024.0 * 1024.0);
  }
  state.counters["held_bytes_per_round"] = held_per_round;
  state.counters["allocator_rise_bytes_per_round"] = allocator_per_round;
  state.counters["rss_rise_MiB"] = rss_rise;
  state.counters["ratio_heap_end_vs_start"] = ratio;
}

BENCHMARK(BM_ClosedQueryTabRounds)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
