// Copying 10,000 rows of 20 columns of a PostgreSQL table that the grid has
// not loaded (so every row is read by key, 100 keys a request) and pasting
// 5,000 such rows as new rows of the grid's draft, each against psql's
// \copy of the same rows in the same run, the fastest run of each side
// against the other's. The copy reports how far the
// resident size rose during it, beside the text it made; the paste the
// process's peak resident size. Needs VESK_TEST_PG; skipped without it.
// The tables live in a schema of their own, dropped at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/clipboard/clip_paste.h"
#include "engine/clipboard/row_copy.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/table_open.h"
#include "pg_engine_bench.h"
#include "../process_memory.h"

namespace {

using namespace vesk;
using Bench = bench::PgEngineBench;

constexpr int copied_rows = 10'000;
constexpr int pasted_rows = 5'000;
constexpr int text_columns = 19;
constexpr const char* schema = "vesk_clip_bench";

double psql_copy_out_seconds = 0;
double psql_copy_in_seconds = 0;

double peak_resident_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string table_columns() {
  std::string columns = "(id int PRIMARY KEY";
  for (int c = 1; c <= text_columns; ++c) columns += ", c" + std::to_string(c) + " text";
  return columns + ")";
}

Bench* shared_bench() {
  static const std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    auto b = bench::open_pg_engine_bench();
    if (!b) return nullptr;
    std::string values = "g";
    for (int c = 1; c <= text_columns; ++c) values += ", 'value ' || g || ' of column " + std::to_string(c) + "'";
    const std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                              "; CREATE TABLE " + schema + ".rows " + table_columns() + "; CREATE TABLE " + schema +
                              ".pasted " + table_columns() + "; INSERT INTO " + schema + ".rows SELECT " + values +
                              " FROM generate_series(1, " + std::to_string(copied_rows) + ") g;";
    if (!bench::psql_quiet("-c \"" + setup + "\"")) return nullptr;
    if (!bench::settle_filled_tables(std::string(schema) + ".rows")) return nullptr;
    for (const char* table : {"rows", "pasted"}) {
      if (!b->runtime.block_on(engine::load_table_structure(b->engine, b->handle, schema, table))) return nullptr;
    }
    return b;
  }();
  static const bool cleanup_registered =
      made && std::atexit([] {
        (void)bench::psql_quiet(std::string("-c \"DROP SCHEMA IF EXISTS ") + schema + " CASCADE\"");
      }) == 0;
  (void)cleanup_registered;
  return made.get();
}

engine::CopyRowsRequest copy_request(const Bench& b, int rows) {
  engine::CopyRowsRequest request{b.handle, schema, "rows", {}, {}, core::CopyRowsFormat::Tsv};
  for (int id = 1; id <= rows; ++id) request.keys.push_back({std::to_string(id)});
  return request;
}

void BM_PsqlCopyOut(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  const auto path = b->folder / "rows.csv";
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!bench::psql_quiet("-c \"\\copy " + std::string(schema) + ".rows TO '" + path.string() + "' CSV HEADER\"")) {
      state.SkipWithError("psql failed");
      return;
    }
    const double seconds = seconds_since(start);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  psql_copy_out_seconds = fastest;
}

void BM_CopyRowsReadByKey(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  double fastest = 0;
  std::size_t bytes = 0;
  double rise_mb = 0;
  bool rise_known = true;
  for (auto _ : state) {
    // The request is made before the measure: its keys are the caller's.
    engine::CopyRowsRequest request = copy_request(*b, copied_rows);
    const double before_mb = static_cast<double>(bench::resident_bytes()) / 1e6;
    // Afresh for each run, so the peak read after is this run's own, not the
    // highest of every benchmark before it.
    rise_known = rise_known && bench::reset_peak();
    const auto start = std::chrono::steady_clock::now();
    auto text = b->runtime.block_on(engine::copy_table_rows(b->engine, std::move(request)));
    const double seconds = seconds_since(start);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
    rise_mb = std::max(rise_mb, static_cast<double>(bench::peak_resident_bytes()) / 1e6 - before_mb);
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    bytes = text->size();
  }
  const double text_mb = static_cast<double>(bytes) / 1e6;
  state.counters["text_mb"] = text_mb;
  if (rise_known) {
    // The copy's own memory: the resident size's rise from its start to its
    // peak during the copy.
    state.counters["rss_rise_mb"] = rise_mb;
    if (text_mb > 0) state.counters["rss_rise_vs_text"] = rise_mb / text_mb;
  } else {
    state.counters["peak_rss_mb"] = peak_resident_mb();
  }
  // The fastest copy against psql's fastest.
  if (psql_copy_out_seconds > 0) state.counters["ratio_vs_psql"] = fastest / psql_copy_out_seconds;
}

// The first 5,000 rows with their header, as the grid copies them.
std::string paste_text(Bench& b) {
  auto text = b.runtime.block_on(engine::copy_table_rows(b.engine, copy_request(b, pasted_rows)));
  return text ? std::move(*text) : std::string();
}

void BM_PsqlCopyIn(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  const std::string text = paste_text(*b);
  const auto path = b->folder / "paste.csv";
  std::ofstream(path) << text << "\n";
  double fastest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool emptied = bench::psql_quiet("-c \"TRUNCATE " + std::string(schema) + ".pasted\"");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const std::string copy_in = "\\copy " + std::string(schema) + ".pasted FROM '" + path.string() + "' CSV HEADER";
    if (!emptied || !bench::psql_quiet("-c \"" + copy_in + "\"")) {
      state.SkipWithError("psql failed");
      return;
    }
    const double seconds = seconds_since(start);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  psql_copy_in_seconds = fastest;
}

void BM_PasteRowsAsNewRows(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the tables could not be made");
    return;
  }
  const std::string text = paste_text(*b);
  const engine::OpenTableRef table{b->handle, schema, "pasted"};
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto pasted = engine::paste_rows(*b->engine, table, text, 0);
    const double seconds = seconds_since(start);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
    if (!std::holds_alternative<engine::TableChanges>(pasted) ||
        std::get<engine::TableChanges>(pasted).inserts.size() != static_cast<std::size_t>(pasted_rows)) {
      state.SkipWithError("the rows were not staged");
      return;
    }
    state.PauseTiming();
    (void)engine::discard_staged(*b->engine, table);
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peak_resident_mb();
  // The fastest paste against psql's fastest.
  if (psql_copy_in_seconds > 0) state.counters["ratio_vs_psql"] = fastest / psql_copy_in_seconds;
}

// Each anchor runs before the part set beside it.
BENCHMARK(BM_PsqlCopyOut)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyRowsReadByKey)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PsqlCopyIn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PasteRowsAsNewRows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
