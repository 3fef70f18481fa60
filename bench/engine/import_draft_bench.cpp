// CSV files of short cells read into an import draft under the import
// memory budget: the bytes the budget accounts for a draft against the
// memory the process really holds for it, and the parse's peak, measured in
// the same run.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/transfer/import/import_source.h"
#include "engine/transfer/import_parse.h"
#include "engine/transfer/import_records.h"
#include "../process_memory.h"

namespace {

using namespace vesk;

constexpr int kColumns = 10;
// As many rows as the budget admits: each counts its own record, its
// cells' and at most two bytes of text a cell.
const int kRowsWithinBudget = static_cast<int>(engine::import_memory_budget /
                                               (core::import_record_bytes * (kColumns + 1) + 2 * kColumns));
// The header line counts towards the parse's cell limit.
constexpr int kRowsAtTheCellLimit = 1'999'999;

using bench::reset_peak;
using bench::resident_bytes;
using bench::peak_resident_bytes;

// Signed: the resident size may end below where it started.
double rise_since(std::size_t before) {
  return static_cast<double>(resident_bytes()) - static_cast<double>(before);
}

std::string short_cells_csv(int rows) {
  std::string text;
  text.reserve(static_cast<std::size_t>(rows) * kColumns * 3 + 64);
  for (int c = 0; c < kColumns; ++c) text += (c ? ",c" : "c") + std::to_string(c);
  text += '\n';
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (c) text += ',';
      text += static_cast<char>('a' + (r + c) % 26);
      if ((r + c) % 3 == 0) text += static_cast<char>('0' + c);
    }
    text += '\n';
  }
  return text;
}

constexpr double kMiB = 1048576.0;

// Rows of three cells of 20 to 40 bytes: a million of them make a file of
// about 96 MB, under the largest file an import reads.
constexpr int kMidColumns = 3;
std::string mid_cells_csv(int rows) {
  std::string text;
  text.reserve(static_cast<std::size_t>(rows) * kMidColumns * 31 + 64);
  for (int c = 0; c < kMidColumns; ++c) text += (c ? ",c" : "c") + std::to_string(c);
  text += '\n';
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kMidColumns; ++c) {
      if (c) text += ',';
      const int length = 20 + (r * 7 + c * 13) % 21;
      text += std::to_string(r);
      text.append(static_cast<std::size_t>(std::max(0, length - static_cast<int>(std::to_string(r).size()))),
                  static_cast<char>('a' + (r + c) % 26));
    }
    text += '\n';
  }
  return text;
}

// The largest file of short cells the budget admits, parsed and shared as
// a draft holds it: the bytes the budget accounts for against the memory
// the process holds for the draft ("ratio", resident over accounted, near 1
// when the budget means what it says) and the parse's peak over the file's
// own bytes ("peak_MiB").
void BM_ImportDraftWithinTheBudget(benchmark::State& state) {
  for (auto _ : state) {
    // Trimmed first too: what earlier benchmarks freed but the allocator
    // kept would otherwise be returned during the measure and count against
    // the draft.
    ::malloc_trim(0);
    // The file stays until the rows are measured, so its own pages going
    // back are not taken off what the rows hold.
    const core::ImportSource file = core::ImportSource::file(short_cells_csv(kRowsWithinBudget));
    const std::size_t before = resident_bytes();
    reset_peak();
    engine::SharedImportSource source;
    {
      auto parsed = core::read_import_source(file, core::ExportFormat::Csv, {}, engine::import_memory_budget);
      if (!parsed) {
        state.SkipWithError(parsed.error().message.c_str());
        return;
      }
      source = engine::share_import_source(*parsed);
    }
    const double peak = static_cast<double>(peak_resident_bytes()) - static_cast<double>(before);
    ::malloc_trim(0);
    const double held = rise_since(before);
    const std::uint64_t accounted = source->source_bytes;
    state.counters["accounted_MiB"] = static_cast<double>(accounted) / kMiB;
    state.counters["resident_MiB"] = held / kMiB;
    state.counters["ratio"] = accounted ? held / static_cast<double>(accounted) : 0.0;
    state.counters["peak_MiB"] = peak / kMiB;
    state.counters["budget_MiB"] = static_cast<double>(engine::import_memory_budget) / kMiB;
  }
}
BENCHMARK(BM_ImportDraftWithinTheBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

// A million rows of three 20 to 40 byte cells parsed as a draft holds them, then
// the draft let go: the parse's peak and what the process holds for the
// draft against the budget ("peak_vs_budget", "held_vs_budget") and against
// the budget's count of it ("held_vs_accounted", at most 1 when the count
// covers the rows; "rows_hold_MiB" is the rows' own figure), and what
// it still holds once the source is released ("after_discard_MiB", near 0
// when the memory goes back to the system). A source the budget refuses
// shows "refused" 1 and its peak.
void BM_ImportDraftOfAMillionMidSizeRows(benchmark::State& state) {
  for (auto _ : state) {
    ::malloc_trim(0);
    auto file = std::make_unique<core::ImportSource>(core::ImportSource::file(mid_cells_csv(1'000'000)));
    state.counters["file_MiB"] = static_cast<double>(file->content.size()) / kMiB;
    const std::size_t before = resident_bytes();
    reset_peak();
    engine::SharedImportSource source;
    {
      auto parsed = core::read_import_source(*file, core::ExportFormat::Csv, {}, engine::import_memory_budget);
      state.counters["refused"] = parsed ? 0.0 : 1.0;
      if (parsed) source = engine::share_import_source(*parsed);
    }
    const double budget = static_cast<double>(engine::import_memory_budget);
    const double peak = static_cast<double>(peak_resident_bytes()) - static_cast<double>(before);
    const double held = rise_since(before);
    state.counters["peak_MiB"] = peak / kMiB;
    state.counters["peak_vs_budget"] = peak / budget;
    state.counters["held_vs_budget"] = held / budget;
    if (source) {
      state.counters["accounted_MiB"] = static_cast<double>(source->source_bytes) / kMiB;
      state.counters["held_vs_accounted"] = held / static_cast<double>(source->source_bytes);
      state.counters["rows_hold_MiB"] = static_cast<double>(source->held_bytes()) / kMiB;
    }
    // The engine lets the file go once it is parsed; here it goes before
    // the discard, and what its pages were leaves the baseline with them.
    const std::size_t with_file = resident_bytes();
    file.reset();
    const std::size_t baseline = before - std::min(before, with_file - std::min(with_file, resident_bytes()));
    source.reset();
    state.counters["after_discard_MiB"] = rise_since(baseline) / kMiB;
  }
}
BENCHMARK(BM_ImportDraftOfAMillionMidSizeRows)->Iterations(1)->Unit(benchmark::kMillisecond);

// A file at the cell limit whose rows the budget counts past it: refused
// ("refused" is 1), with the parse's peak.
void BM_ImportOverTheBudgetIsRefused(benchmark::State& state) {
  for (auto _ : state) {
    ::malloc_trim(0);
    std::string bytes = short_cells_csv(kRowsAtTheCellLimit);
    const std::size_t before = resident_bytes();
    reset_peak();
    auto parsed = core::read_import_source(core::ImportSource::file(std::move(bytes)), core::ExportFormat::Csv, {},
                                           engine::import_memory_budget);
    state.counters["peak_MiB"] = (static_cast<double>(peak_resident_bytes()) - static_cast<double>(before)) / kMiB;
    state.counters["refused"] = parsed ? 0.0 : 1.0;
  }
}
BENCHMARK(BM_ImportOverTheBudgetIsRefused)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
