// Rounds of a query tab's life on an SQLite file: open a query tab, run a
// statement in it to its end, close the tab. The workspace's own lists are
// bounded (the history, the reopen list), so once they are full a round
// leaves nothing behind: the heap in use after 10,000 more rounds stays
// where it was. "held_bytes_per_round" is the heap in use's rise over those
// rounds per round (goal: 0, flat), "ratio_heap_end_vs_start" the heap in
// use after them over before (goal 1); "rss_rise_MiB" the resident size's
// rise.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <optional>
#include <string>
#include <variant>

#include "engine/runs/start_run.h"
#include "engine/shell/close_tabs.h"
#include "engine/shell/open_tab_by_kind.h"
#include "engine/store/job_registry.h"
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
  double held_per_round = 0;
  double rss_rise = 0;
  double ratio = 0;
  for (auto _ : state) {
    for (int i = 0; i < warm_rounds; ++i) {
      if (auto failed = one_round(*b)) return state.SkipWithError(failed->c_str());
    }
    ::malloc_trim(0);
    const std::size_t heap_before = heap_in_use();
    const std::size_t rss_before = bench::resident_bytes();
    for (int i = 0; i < measured_rounds; ++i) {
      if (auto failed = one_round(*b)) return state.SkipWithError(failed->c_str());
    }
    ::malloc_trim(0);
    const double heap_after = static_cast<double>(heap_in_use());
    held_per_round = (heap_after - static_cast<double>(heap_before)) / measured_rounds;
    ratio = heap_after / static_cast<double>(heap_before);
    rss_rise = (static_cast<double>(bench::resident_bytes()) - static_cast<double>(rss_before)) / (1024.0 * 1024.0);
  }
  state.counters["held_bytes_per_round"] = held_per_round;
  state.counters["rss_rise_MiB"] = rss_rise;
  state.counters["ratio_heap_end_vs_start"] = ratio;
}

BENCHMARK(BM_ClosedQueryTabRounds)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
