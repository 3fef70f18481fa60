// What eight agent runs of one 100,000,000-byte value each leave held once
// their results are kept: the kept bytes, and how far the resident size
// after and the peak resident size rose. Without the cut the eight values
// would stay as 800 MB; with it the kept rows are a few KiB and the peak is
// about one value and its copy as the driver hands it over.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/runs/kept_results.h"
#include "engine/runs/run_record.h"
#include "../process_memory.h"

namespace {

using namespace vesk;

void BM_KeepEightHugeAgentCells(benchmark::State& state) {
  constexpr std::size_t value_bytes = 100'000'000;
  std::size_t kept_bytes = 0;
  // Against what the process held before, so that what earlier benchmarks
  // of the same run left behind does not count here.
  const std::size_t before = bench::resident_bytes();
  bench::reset_peak();
  const auto rise_mb = [before](std::size_t bytes) {
    return static_cast<double>(bytes > before ? bytes - before : 0) / 1e6;
  };
  for (auto _ : state) {
    engine::KeptResults kept;
    kept_bytes = 0;
    for (std::uint64_t job = 1; job <= 8; ++job) {
      engine::SharedRun run = engine::run_record_new(job, "", "", {}, core::SqlDialect::Sqlite);
      {
        auto rows = std::make_shared<const engine::HeldRows>(
            engine::HeldRows{core::Row{core::Cell(std::string(value_bytes, 'x'))}});
        std::lock_guard guard(run->control_mutex);
        run->control.outcomes.push_back(engine::StatementResult{.outcome = engine::RowsResult{{}, rows, false}});
        run->control.summary = engine::RunEnd{};
      }
      const std::size_t bytes = engine::cut_long_cells(*run);
      kept_bytes += bytes;
      std::lock_guard guard(kept.mutex);
      benchmark::DoNotOptimize(engine::enter_kept_result(kept, "c", "agent", run, 0, bytes));
    }
    state.counters["resident_rise_mb"] = rise_mb(bench::resident_bytes());
  }
  state.counters["kept_kib"] = static_cast<double>(kept_bytes) / 1024.0;
  state.counters["peak_rise_mb"] = rise_mb(bench::peak_resident_bytes());
}

}  // namespace

BENCHMARK(BM_KeepEightHugeAgentCells)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
