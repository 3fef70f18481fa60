// The row check of an import over a source of 20,000,000 cells (two million
// rows of ten columns: integers, decimals, booleans, dates and text),
// against a plain pass that only reads every cell ("vs_plain_pass" is the
// check's time over the pass's). The check's line times a pass right before
// each check, so the two meet the machine in one state: on a shared machine
// either varies by half from one second to the next, and a pass timed in
// a benchmark of its own, earlier, can fall in another state than the
// check. Each side keeps its fastest run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transfer/import_records.h"
#include "engine/transfer/import_row_check.h"

namespace {

using namespace vesk;

constexpr std::size_t kRows = 2'000'000;
constexpr std::size_t kColumns = 10;

std::vector<engine::ImportColumn> columns() {
  using core::ValueClass;
  const struct {
    const char* type;
    ValueClass value_class;
  } kinds[] = {{"integer", ValueClass::Integer}, {"numeric", ValueClass::Numeric}, {"boolean", ValueClass::Bool},
               {"date", ValueClass::DateTime},        {"text", ValueClass::Text}};
  std::vector<engine::ImportColumn> out;
  for (std::size_t c = 0; c < kColumns; ++c) {
    const auto& kind = kinds[c % std::size(kinds)];
    out.push_back({"c" + std::to_string(c), kind.type, std::nullopt, false, true, kind.value_class});
  }
  return out;
}

const engine::SharedImportSource& source() {
  static const engine::SharedImportSource made = [] {
    auto s = std::make_shared<engine::ImportSource>();
    for (std::size_t c = 0; c < kColumns; ++c) s->headers.push_back("c" + std::to_string(c));
    s->rows.reserve(kRows);
    core::ImportSourceRowBuilder row;
    for (std::size_t r = 0; r < kRows; ++r) {
      for (std::size_t c = 0; c < kColumns; ++c) {
        switch (c % 5) {
          case 0: row.add_text(std::to_string(r)); break;
          case 1: row.add_text(std::to_string(r % 1000) + ".25"); break;
          case 2: row.add_text(r % 2 ? "true" : "false"); break;
          case 3: row.add_text("2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10)); break;
          default: row.add_text("name " + std::to_string(r % 977)); break;
        }
      }
      s->rows.push_back(row.finish());
    }
    return engine::SharedImportSource(std::move(s));
  }();
  return made;
}

// Seconds of one pass that reads every cell's kind and text.
double plain_pass(const engine::ImportSource& s) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  for (const core::ImportSourceRow& row : s.rows) {
    for (const core::ImportSourceCellView cell : row) bytes += cell.text.size() + static_cast<std::uint64_t>(cell.kind);
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainPassOver20MillionCells(benchmark::State& state) {
  const engine::ImportSource& s = *source();
  for (auto _ : state) benchmark::DoNotOptimize(plain_pass(s));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kColumns));
}

void BM_CheckImportRowsOver20MillionCells(benchmark::State& state) {
  const engine::SharedImportSource& s = source();
  const std::vector<engine::ImportColumn> target = columns();
  std::vector<engine::MappingEntry> mapping;
  for (std::uint32_t c = 0; c < kColumns; ++c) mapping.push_back(engine::MappingEntry::source(c));
  double seconds = 0;
  double pass_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double pass = plain_pass(*s);
    if (pass_seconds == 0 || pass < pass_seconds) pass_seconds = pass;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto checked = engine::check_import_rows(s, target, mapping, core::EngineKind::Postgres);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds == 0 || taken < seconds) seconds = taken;
    if (!checked) return state.SkipWithError(checked.error().message.c_str());
    if (!checked->problems.empty()) return state.SkipWithError(engine::import_problem_text(checked->problems.front()).c_str());
    benchmark::DoNotOptimize(checked->rows.skipped.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kColumns));
  if (pass_seconds > 0) state.counters["vs_plain_pass"] = seconds / pass_seconds;
}

BENCHMARK(BM_PlainPassOver20MillionCells)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CheckImportRowsOver20MillionCells)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
