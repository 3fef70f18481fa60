// A save of 5,000 staged updates of a PostgreSQL table through the grid's
// save (the checks, one core request, the merge), against psql running the
// grid's own preview script of the same changes on a twin table in the same
// run. Needs VESK_TEST_PG; skipped without it. The tables live in a schema
// of their own, dropped at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/tables/edit_commands.h"
#include "engine/tables/staged_sql.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_save.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;
using Bench = bench::PgEngineBench;

// One number fills both tables, sizes the reload, drives the staging loop and is the update count
// a save must report, so the four stay in step when it changes.
constexpr int staged_rows = 5'000;
constexpr const char* schema = "vesk_save_bench";

// Set by BM_PsqlPreviewScript and read by BM_SaveStagedUpdates. It stays 0 when the script did not
// run, and the ratio is then left out.
double psql_script_seconds = 0;

// The first call's result is kept, null included: after a failed setup both benchmarks skip
// instead of trying again.
Bench* shared_bench() {
  static const std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    auto b = bench::open_pg_engine_bench();
    if (!b) return nullptr;
    std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema + ";";
    for (const char* table : {"rows", "twin"}) {
      setup += std::string("CREATE TABLE ") + schema + "." + table +
               " (id int PRIMARY KEY, name text, amount numeric); INSERT INTO " + schema + "." + table +
               " SELECT g, 'row ' || g, g * 1.5 FROM generate_series(1, " + std::to_string(staged_rows) + ") g;";
    }
    // The whole script is one double-quoted argument, so the SQL in it must hold no double quote
    // of its own.
    if (!bench::psql_quiet("-c \"" + setup + "\"")) return nullptr;
    if (!bench::settle_filled_tables(std::string(schema) + ".rows, " + schema + ".twin")) return nullptr;
    if (!b->runtime.block_on(engine::load_table_structure(b->engine, b->handle, schema, "rows"))) return nullptr;
    return b;
  }();
  // Registered only when the setup succeeded, and after `made` is built, so at exit the schema is
  // dropped before the engine is destroyed. The lambda captures nothing because atexit takes a
  // plain function pointer.
  static const bool cleanup_registered =
      made && std::atexit([] {
        (void)bench::psql_quiet(std::string("-c \"DROP SCHEMA IF EXISTS ") + schema + " CASCADE\"");
      }) == 0;
  (void)cleanup_registered;
  return made.get();
}

// Loads every row and stages a new name for each; false when a step failed.
bool stage_all(Bench& b, int round) {
  const std::vector<engine::TableColumn> columns = engine::open_table_columns(*b.engine, b.handle, schema, "rows");
  auto loaded = b.runtime.block_on(engine::reload_table_rows(b.engine, b.handle, schema, "rows", columns, 0,
                                                             static_cast<std::uint32_t>(staged_rows)));
  if (!loaded) return false;
  const engine::OpenTableRef table{b.handle, schema, "rows"};
  for (int id = 1; id <= staged_rows; ++id) {
    // The round is part of the value so that each save has a real change to write: after round 1
    // row 7 holds "round 1 row 7", and round 2 stages "round 2 row 7".
    const std::string value = "round " + std::to_string(round) + " row " + std::to_string(id);
    auto staged = engine::stage_cell_edit(*b.engine, table, {std::to_string(id)}, "name", value);
    if (!std::holds_alternative<engine::TableChanges>(staged)) return false;
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PsqlPreviewScript(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  if (!stage_all(*b, 0)) {
    state.SkipWithError("the rows could not be staged");
    return;
  }
  // The text must be taken before the discard below, which gives up the staged edits it is made
  // from.
  std::string script = engine::staged_sql_preview(*b->engine, b->handle, schema, "rows", false);
  const std::string from = std::string("\"") + schema + "\".\"rows\"";
  const std::string to = std::string("\"") + schema + "\".\"twin\"";
  // Points the script at the twin, leaving "rows" unchanged for the save. The search resumes after
  // each replacement, and the quoted, schema-qualified name cannot match a staged value such as
  // "round 0 row 7".
  for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size())) {
    script.replace(at, from.size(), to);
  }
  (void)engine::discard_staged(*b->engine, engine::OpenTableRef{b->handle, schema, "rows"});
  const auto path = b->folder / "preview.sql";
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before psql opens it.
  std::ofstream(path) << script;
  if (const auto seconds = bench::time_psql_script(state, path.string())) psql_script_seconds = *seconds;
}

void BM_SaveStagedUpdates(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  // Static, so the count goes on if the function is called again. The first save uses round 1, as
  // round 0 belongs to the preview script.
  static int round = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool staged = stage_all(*b, ++round);
    state.ResumeTiming();
    if (!staged) {
      state.SkipWithError("the rows could not be staged");
      return;
    }
    // A clock of its own around the save alone gives the mean for the ratio; loading and staging
    // stay outside it.
    const auto start = std::chrono::steady_clock::now();
    auto saved = b->runtime.block_on(engine::save_table_edits(b->engine, b->handle, schema, "rows"));
    seconds += seconds_since(start);
    if (!saved || saved->applied.updated != static_cast<std::uint64_t>(staged_rows)) {
      state.SkipWithError("the save did not write every row");
      return;
    }
  }
  // Five saves taking 2 s in all give a mean of 0.4 s; against a script time of 0.5 s the ratio is
  // 0.8, and below 1 the save is the faster.
  const double mean = seconds / static_cast<double>(state.iterations());
  if (psql_script_seconds > 0) state.counters["ratio_vs_psql"] = mean / psql_script_seconds;
}

// The anchor runs first, so the save's figure can be set beside it.
BENCHMARK(BM_PsqlPreviewScript)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_SaveStagedUpdates)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
