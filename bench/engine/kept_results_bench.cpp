// What eight agent runs of one 100,000,000-byte value each leave held once
// their results are kept: the kept bytes, the resident size after, and the
// process's peak resident size. Without the cut the eight values would stay
// as 800 MB; with it the kept rows are a few KiB and the peak is about one
// value and its copy as the driver hands it over.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/runs/kept_results.h"
#include "engine/runs/run_record.h"

namespace {

using namespace vesk;

// A line of /proc/self/status ("VmRSS", "VmHWM", in kB) in MB; 0 when
// unreadable.
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0 / 1e6;
    }
  }
  return 0;
}

void BM_KeepEightHugeAgentCells(benchmark::State& state) {
  constexpr std::size_t value_bytes = 100'000'000;
  std::size_t kept_bytes = 0;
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
    state.counters["resident_mb"] = status_mb("VmRSS");
  }
  state.counters["kept_kib"] = static_cast<double>(kept_bytes) / 1024.0;
  state.counters["peak_resident_mb"] = status_mb("VmHWM");
}

}  // namespace

BENCHMARK(BM_KeepEightHugeAgentCells)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
