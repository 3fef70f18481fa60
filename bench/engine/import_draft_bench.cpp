// A CSV file of 20,000,000 short cells read into an import draft: the bytes
// the import memory budget accounts for the draft against the memory the
// process really holds for it, measured in the same run ("ratio" is resident
// over accounted; the budget means what it says near 1).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/transfer/import/import_source.h"
#include "engine/transfer/import_parse.h"
#include "engine/transfer/import_records.h"

namespace {

using namespace vesk;

// The header line counts towards the parse's cell limit.
constexpr int kRows = 1'999'999;
constexpr int kColumns = 10;

std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Signed: the resident size may end below where it started.
double rise_since(std::size_t before) {
  return static_cast<double>(resident_bytes()) - static_cast<double>(before);
}

std::string short_cells_csv() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kRows) * kColumns * 3 + 64);
  for (int c = 0; c < kColumns; ++c) text += (c ? ",c" : "c") + std::to_string(c);
  text += '\n';
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (c) text += ',';
      text += static_cast<char>('a' + (r + c) % 26);
      if ((r + c) % 3 == 0) text += static_cast<char>('0' + c);
    }
    text += '\n';
  }
  return text;
}

// The source is parsed and shared as a draft holds it, without the
// budget's admission: by its own formula 20,000,000 cells (24 bytes each
// before their text) come near or above the 512 MiB budget.
void BM_ImportDraftOf20MillionCells(benchmark::State& state) {
  for (auto _ : state) {
    // Trimmed first too: what earlier benchmarks freed but the allocator
    // kept would otherwise be returned during the measure and count against
    // the draft.
    ::malloc_trim(0);
    const std::size_t before = resident_bytes();
    engine::SharedImportSource source;
    {
      std::string bytes = short_cells_csv();
      auto parsed = core::read_import_source(core::ImportSource::file(std::move(bytes)), core::ExportFormat::Csv, {});
      if (!parsed) {
        state.SkipWithError(parsed.error().message.c_str());
        return;
      }
      source = engine::share_import_source(*parsed);
    }
    // The file's bytes are gone; what stays is the draft's source, and what
    // the allocator keeps of the parse's freed memory. Trimmed, the figure
    // is the rows alone.
    const double held = rise_since(before);
    ::malloc_trim(0);
    const double rows_alone = rise_since(before);
    const std::uint64_t accounted = source->source_bytes;
    state.counters["accounted_MiB"] = static_cast<double>(accounted) / 1048576.0;
    state.counters["resident_MiB"] = held / 1048576.0;
    state.counters["ratio"] = accounted ? held / static_cast<double>(accounted) : 0.0;
    state.counters["trimmed_MiB"] = rows_alone / 1048576.0;
    state.counters["trimmed_ratio"] = accounted ? rows_alone / static_cast<double>(accounted) : 0.0;
    state.counters["over_budget"] = accounted > engine::import_memory_budget ? 1.0 : 0.0;
  }
}
BENCHMARK(BM_ImportDraftOf20MillionCells)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
