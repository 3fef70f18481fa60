// A million PostgreSQL rows exported to a CSV file and imported from it
// through the engine's jobs (exportStart's and importStart's, from start to
// the job's end), against psql's \copy of the same table to and from a
// file in the same run ("vs_psql_copy" is the job's time over psql's). The
// import's validation is timed apart ("validate_seconds"). Needs
// VESK_TEST_PG; skipped without it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/async/task.h"
#include "engine/store/job_registry.h"
#include "engine/transfer/import_job.h"
#include "engine/transfer/import_mapping.h"
#include "engine/transfer/import_parse.h"
#include "engine/transfer/import_validate.h"
#include "engine/transfer/table_export.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

constexpr int kRows = 1'000'000;
// The psql commands use these names without a schema while the jobs ask for "public", so psql's
// search path must resolve to public for both sides to work on the same tables.
const std::string kSource = "bench_jobs_source";
const std::string kTarget = "bench_jobs_target";

// Each is written by its psql benchmark and read by the matching job benchmark. At 0, as when a
// filter leaves the psql one out, the job reports no "vs_psql_copy".
double psql_export_seconds = 0;
double psql_import_seconds = 0;


// The engine, with the source table made once.
bench::PgEngineBench* setup() {
  // A failed setup is kept as null, so the benchmarks that follow skip without making the tables
  // again.
  static std::unique_ptr<bench::PgEngineBench> made = []() -> std::unique_ptr<bench::PgEngineBench> {
    auto b = bench::open_pg_engine_bench();
    if (!b) return nullptr;
    const std::string columns = " (id int PRIMARY KEY, label text, amount numeric, at timestamptz)";
    // Both tables get the same columns, so a CSV of the source fits the target, which starts
    // empty. Row 2, for example, is 'row number 2', 3.0 and two seconds past the start of 2024.
    // The statistics step runs only if psql succeeded.
    if (!bench::run_psql("DROP TABLE IF EXISTS " + kSource + "; DROP TABLE IF EXISTS " + kTarget + "; CREATE TABLE " + kSource +
              columns + "; CREATE TABLE " + kTarget + columns + "; INSERT INTO " + kSource +
              " SELECT g, 'row number ' || g, g * 1.5, timestamptz '2024-01-01' + g * interval '1 second'"
              " FROM generate_series(1, " + std::to_string(kRows) + ") g") ||
        !bench::settle_filled_tables(kSource)) {
      return nullptr;
    }
    return b;
  }();
  return made.get();
}

// The files go beside the engine's folder: the owner may not save into the
// folder VESK keeps its own files in.
const std::filesystem::path& files_folder() {
  static const std::filesystem::path made = [] {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vesk-jobs-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
  }();
  return made;
}

// Removes the files when the benchmarks end.
const struct FilesCleanup {
  // The path is built again rather than taken from files_folder(): that function's static is made
  // later than this object, so it is already destroyed when this runs. The error_code overload
  // keeps a failed removal from throwing out of a destructor.
  ~FilesCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vesk-jobs-bench-" + std::to_string(::getpid())),
                                ignored);
  }
} files_cleanup;

// BM_JobsPsqlCopyToFile writes this file and both imports read it, so they load the same bytes.
// The export job writes to job.csv instead and leaves it alone.
std::string csv_file(const bench::PgEngineBench&) { return (files_folder() / "rows.csv").string(); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_JobsPsqlCopyToFile(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // \copy runs in the client: psql itself writes the file, so the path is one on this machine
    // even if the server is elsewhere.
    if (!bench::run_psql("\\copy " + kSource + " TO '" + csv_file(*b) + "' WITH (FORMAT csv, HEADER)")) {
      return state.SkipWithError("psql failed");
    }
    psql_export_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ExportJobToCsv(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  double seconds = 0;
  for (auto _ : state) {
    engine::TableExportSpec spec;
    spec.table = {"public", kSource};
    spec.format = core::ExportFormat::Csv;
    spec.scope.value = engine::TableExportScope::All{};
    spec.path = (files_folder() / "job.csv").string();
    // Lets a repeated run write over the job.csv an earlier one left.
    spec.overwrite = true;
    spec.bom = false;
    // Subscribed before the job starts; a job that ended quickly could otherwise send its end
    // before anyone listened.
    auto events = b->engine->jobs->subscribe();
    const auto start = std::chrono::steady_clock::now();
    auto started = b->runtime.block_on(engine::start_table_export(b->engine, b->handle, std::move(spec)));
    if (!started) return state.SkipWithError(started.error().message.c_str());
    // A successful start only yields the job's id. The clock runs on until the job's end arrives,
    // and a job can still fail there, which is why the outcome is checked as well.
    const engine::JobOutcome outcome = b->runtime.block_on(bench::job_end(std::move(events), *started));
    seconds = seconds_since(start);
    if (outcome.error) return state.SkipWithError(outcome.error->message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Both times are of the last pass: a job of 3 s against a psql copy of 2 s gives 1.5.
  if (psql_export_seconds > 0) state.counters["vs_psql_copy"] = seconds / psql_export_seconds;
}

void BM_JobsPsqlCopyFromFile(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    // The ids are a primary key, so rows left by an earlier import would make this one fail on
    // duplicates. Emptying the table is not timed.
    if (!bench::run_psql("TRUNCATE " + kTarget)) return state.SkipWithError("psql failed");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!bench::run_psql("\\copy " + kTarget + " FROM '" + csv_file(*b) + "' WITH (FORMAT csv, HEADER)")) {
      return state.SkipWithError("psql failed");
    }
    psql_import_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportJobFromCsv(benchmark::State& state) {
  bench::PgEngineBench* b = setup();
  if (!b) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  double seconds = 0;
  double validate_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The psql import has left the same million ids in the target; they must go before validation
    // and the import.
    if (!bench::run_psql("TRUNCATE " + kTarget)) return state.SkipWithError("psql failed");
    // The draft id made here ties the steps together: the mapping, the validation and the import
    // each name the draft by it, and must come in that order.
    auto parsed = b->runtime.block_on(
        engine::parse_import_file(b->engine, b->handle, csv_file(*b), core::ExportFormat::Csv, {}));
    if (!parsed) return state.SkipWithError(parsed.error().message.c_str());
    engine::ImportMappingRequest mapping;
    mapping.draft_id = parsed->draft_id;
    mapping.target = engine::ImportTarget{engine::ImportTarget::Existing{"public", kTarget}};
    auto mapped = b->runtime.block_on(engine::set_import_mapping(b->engine, std::move(mapping)));
    if (!mapped) return state.SkipWithError(mapped.error().message.c_str());
    // The benchmark's timer is paused here, so validation needs its own clock to be reported.
    const auto checking = std::chrono::steady_clock::now();
    auto validated = b->runtime.block_on(engine::validate_import(b->engine, parsed->draft_id));
    validate_seconds = seconds_since(checking);
    if (!validated) return state.SkipWithError(validated.error().message.c_str());
    // Validation can complete and still find the rows unfit, so a result without an error is not
    // enough to start the import.
    if (!validated->ready) return state.SkipWithError("the rows did not pass validation");
    state.ResumeTiming();

    auto events = b->engine->jobs->subscribe();
    // The figure set against psql starts here: parsing, mapping and validation are already done
    // and are not part of it.
    const auto start = std::chrono::steady_clock::now();
    auto started = b->runtime.block_on(engine::start_import(b->engine, parsed->draft_id));
    if (!started) return state.SkipWithError(started.error().message.c_str());
    const engine::JobOutcome outcome = b->runtime.block_on(bench::job_end(std::move(events), *started));
    seconds = seconds_since(start);
    if (outcome.error) return state.SkipWithError(outcome.error->message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["validate_seconds"] = validate_seconds;
  if (psql_import_seconds > 0) state.counters["vs_psql_copy"] = seconds / psql_import_seconds;
}

// The order matters: this one writes the CSV that both imports read, and each psql benchmark sets
// its time before the job compared with it. Real time is used because psql and the server work in
// other processes, whose CPU time this one would not show.
BENCHMARK(BM_JobsPsqlCopyToFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportJobToCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JobsPsqlCopyFromFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportJobFromCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
