// Table edit states. One command (a staged cell, its undo step and its view)
// on a draft holding 10,000 staged rows, against the same command on an
// empty draft; recording 1,000 loaded rows, against copying the same rows;
// and the "ui.drafts" write as kept drafts grow from 1,000 to 100,000
// staged cells, against the store write of the same text alone. "ratio" is
// the measured time / the anchor's, both taken in the same run (the
// command's and the loaded rows': the fastest of each).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/connections/file_keychain.h"
#include "engine/store/store.h"
#include "engine/store/store_lock.h"
#include "engine/store/ui_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_state.h"

namespace {

using namespace vesk::engine;

TableColumn column(std::string name, ValueKind kind, std::optional<std::uint16_t> pk = std::nullopt) {
  TableColumn c;
  c.name = std::move(name);
  c.value_class = kind;
  c.pk_ordinal = pk;
  c.data_type = "text";
  return c;
}

const std::vector<TableColumn> columns = {column("id", ValueKind::Integer, 1), column("name", ValueKind::Text),
                                          column("note", ValueKind::Text), column("qty", ValueKind::Integer)};

RowValues row_of(std::size_t i) {
  return {std::to_string(i), "name " + std::to_string(i), "a note of some length for row " + std::to_string(i),
          std::to_string(i * 7)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One command: stage a cell, record the undo step, choose the view. The
// `n`th command stages a value other than the one before it, so each one
// changes the draft, makes an undo step and a new view.
double run_command(TableState& state, std::uint64_t n) {
  const auto start = std::chrono::steady_clock::now();
  (void)stage_cell_update(state, vesk::core::EngineKind::Postgres, columns, {"0"}, "name",
                          n % 2 ? "changed" : "again");
  push_undo_step(state);
  benchmark::DoNotOptimize(current_view(state, columns));
  return seconds_since(start);
}

void BM_CommandOnLargeDraft(benchmark::State& bench) {
  TableState large;
  TableState empty;
  std::vector<RowValues> rows;
  for (std::size_t i = 0; i < 10'000; ++i) rows.push_back(row_of(i));
  merge_loaded_rows(large, columns, rows, 1);
  merge_loaded_rows(empty, columns, {row_of(0)}, 1);
  for (std::size_t i = 1; i < 10'000; ++i) {
    (void)stage_cell_update(large, vesk::core::EngineKind::Postgres, columns, {std::to_string(i)}, "qty", "1");
  }
  push_undo_step(large);
  // The fastest command of each side: a sum would weigh in every time the
  // machine took the core away from one side and not the other.
  double measured = 0;
  double anchor = 0;
  std::uint64_t n = 0;
  for (auto _ : bench) {
    ++n;
    const double large_seconds = run_command(large, n);
    const double empty_seconds = run_command(empty, n);
    if (n == 1 || large_seconds < measured) measured = large_seconds;
    if (n == 1 || empty_seconds < anchor) anchor = empty_seconds;
  }
  bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
}
BENCHMARK(BM_CommandOnLargeDraft)->Unit(benchmark::kMicrosecond);

void BM_RecordLoadedRows(benchmark::State& bench) {
  std::vector<RowValues> rows;
  for (std::size_t i = 0; i < 1'000; ++i) rows.push_back(row_of(i));
  double measured = 0;
  double anchor = 0;
  std::uint64_t seq = 0;
  for (auto _ : bench) {
    TableState state;
    auto start = std::chrono::steady_clock::now();
    merge_loaded_rows(state, columns, rows, ++seq);
    const double one = seconds_since(start);
    if (measured == 0 || one < measured) measured = one;
    start = std::chrono::steady_clock::now();
    std::vector<RowValues> copy = rows;
    benchmark::DoNotOptimize(copy);
    const double copied = seconds_since(start);
    if (anchor == 0 || copied < anchor) anchor = copied;
    bench.counters["stored_bytes"] = static_cast<double>(state.loaded_bytes);
  }
  bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
}
BENCHMARK(BM_RecordLoadedRows)->Unit(benchmark::kMicrosecond);

void BM_KeptDraftsWrite(benchmark::State& bench) {
  std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(templ.data());
  {
    auto store = Store::open(folder / "vesk.db", std::make_shared<FileKeychain>(folder));
    if (!store) {
      bench.SkipWithError("the store did not open");
      return;
    }
    // Four staged cells a row.
    const std::size_t cells = static_cast<std::size_t>(bench.range(0));
    KeptMap kept;
    KeptDraft& draft = kept["c1\x1fshop\x1fpublic\x1fitems"];
    draft.columns = columns;
    for (std::size_t i = 0; i < cells / 4; ++i) {
      RowValues values = row_of(i);
      RowValues changed = values;
      changed[1] = "changed " + std::to_string(i);
      draft.draft.updates[{std::to_string(i)}] = StagedRow{values, changed};
    }
    const std::string text = kept_drafts_text(kept);
    double measured = 0;
    double anchor = 0;
    for (auto _ : bench) {
      auto start = std::chrono::steady_clock::now();
      {
        const std::string fresh = kept_drafts_text(kept);
        StoreLock held = (*store)->lock();
        (void)ui_state_put(held, kept_drafts_key, fresh);
      }
      measured += seconds_since(start);
      start = std::chrono::steady_clock::now();
      {
        StoreLock held = (*store)->lock();
        (void)ui_state_put(held, kept_drafts_key, text);
      }
      anchor += seconds_since(start);
    }
    bench.counters["bytes"] = static_cast<double>(text.size());
    bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeptDraftsWrite)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
