// Export and import of one million rows on PostgreSQL through the core's
// transfer jobs, against psql's \copy of the same table to and from a CSV
// file, and the import also against psql running the import's own
// statements, measured in the same run. Needs VESK_TEST_PG (scripts/test, or
// start_test_servers); skipped without it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/process/run_child.h"
#include "base/runtime/runtime.h"
#include "core/engine/open_engine_connection.h"
#include "core/transfer/transfer_job.h"
#include "csv_import_run.h"
#include "pg_bench_server.h"

namespace {

using namespace vesk;

constexpr int row_count = 1'000'000;
// The SQL uses these names without a schema while the jobs ask for them in "public", so the
// connection's search path has to lead there.
const std::string source_table = "bench_xfer_source";
const std::string target_table = "bench_xfer_target";

// Each anchor stores its time here for the job benchmarks. 0 means it did not run, and the ratio
// that needs it is then left out.
double psql_export_seconds = 0;
double psql_import_seconds = 0;
double psql_inserts_seconds = 0;

// The engine is released before `runtime`, which is declared ahead of it. The destructor removes
// only the folder with the CSV files and the script; the tables stay until the next run's setup
// drops them.
struct Setup {
  boost::urls::url url;
  base::Runtime runtime{2};
  core::EngineHandle engine;
  std::filesystem::path folder;

  ~Setup() {
    // The overload with an error code does not throw on a file system error, which matters inside
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

using bench::OneConnection;

template <class T>
T block(Setup& setup, base::Async<T> work) {
  return bench::block(setup.runtime, std::move(work));
}

// Reports success only; the error text is dropped.
bool execute(Setup& setup, std::string sql) { return block(setup, setup.engine->execute_cancelable(std::move(sql))).has_value(); }

// Opened once: the table of a million rows is made on first use.
Setup* setup() {
  // Runs once, and a null result is remembered, so after a failed setup each benchmark skips
  // without trying again.
  static std::unique_ptr<Setup> made = []() -> std::unique_ptr<Setup> {
    const char* value = std::getenv("VESK_TEST_PG");
    // An empty variable counts as unset.
    if (value == nullptr || *value == '\0') return nullptr;
    auto parsed = boost::urls::parse_uri(value);
    if (!parsed) return nullptr;
    auto s = std::make_unique<Setup>();
    // The parse result only refers to the characters of `value`; this makes a copy that owns its
    // text and can be kept.
    s->url = boost::urls::url(*parsed);
    core::ConnectionSpec spec;
    spec.engine = core::EngineKind::Postgres;
    spec.host = s->url.host();
    spec.port = static_cast<std::uint16_t>(s->url.port_number());
    spec.user = s->url.user();
    spec.database = std::string(s->url.path()).substr(1);
    spec.ssl = core::SslMode::Off;
    // block() needs just the runtime, so it already works here, before `engine` is set.
    auto opened = block(*s, core::open_engine_connection(spec, std::string(s->url.password())));
    if (!opened) return nullptr;
    s->engine = *opened;
    s->folder = std::filesystem::temp_directory_path() / ("vesk-transfer-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(s->folder);
    // Source and target share one column list, so a CSV written from the first fits the second.
    const std::string columns = " (id int PRIMARY KEY, label text, amount numeric, at timestamptz)";
    // The chain stops at the first failure, and returning null then destroys the half-made Setup
    // and its folder. Row 60, for example, is 'row number 60' with the amount 90.0 and a time one
    // minute after the start of 2024-01-01.
    if (!execute(*s, "DROP TABLE IF EXISTS " + source_table) || !execute(*s, "CREATE TABLE " + source_table + columns) ||
        !execute(*s, "INSERT INTO " + source_table + " SELECT g, 'row number ' || g, g * 1.5, " +
                         "timestamptz '2024-01-01' + g * interval '1 second' FROM generate_series(1, " +
                         std::to_string(row_count) + ") g") ||
        !bench::settle_filled_tables(source_table) || !execute(*s, "DROP TABLE IF EXISTS " + target_table) ||
        !execute(*s, "CREATE TABLE " + target_table + columns)) {
      return nullptr;
    }
    return s;
  }();
  return made.get();
}

// psql with `what` ("-c" and a command, or "-f" and a script), stopping at
// the first error.
bool psql(Setup& s, const std::string& what, const std::string& text) {
  base::ChildCommand command;
  command.program = "/usr/bin/psql";
  // -X skips the user's psqlrc, which could change the behaviour or the timing. ON_ERROR_STOP
  // makes a failing script end with an error status; otherwise psql would carry on to the end and
  // report success.
  command.args = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", std::string(s.url.host()), "-p",
                  std::string(s.url.port()), "-U", std::string(s.url.user()), "-d",
                  std::string(s.url.path()).substr(1), what, text};
  // The password goes through the environment, which keeps it out of the argument list and stops
  // psql from asking for it.
  command.env = {{"PGPASSWORD", std::string(s.url.password())}};
  const base::ChildRunResult result = base::run_child_blocking(std::move(command), std::chrono::minutes(5));
  // No result at all and an unsuccessful exit both count as failure.
  return result && result->status.success();
}

// For a single backslash command: psql accepts one after -c only when it is the whole text, so
// nothing may be joined to it.
bool psql(Setup& s, const std::string& meta_command) { return psql(s, "-c", meta_command); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PsqlCopyToFile(benchmark::State& state) {
  Setup* s = setup();
  if (!s) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  // This file is also the input of BM_PsqlCopyFromFile.
  const std::string file = (s->folder / "psql.csv").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // \copy writes the file on the client's side, so the folder need not be visible to the server.
    if (!psql(*s, "\\copy " + source_table + " TO '" + file + "' WITH (FORMAT csv, HEADER)")) {
      return state.SkipWithError("psql failed");
    }
    psql_export_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

void BM_ExportJobCsv(benchmark::State& state) {
  Setup* s = setup();
  if (!s) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  OneConnection connections(s->engine);
  double seconds = 0;
  for (auto _ : state) {
    core::TableExportRequest request;
    // A new request for each iteration, with only the table and the destination set; the other
    // fields keep their defaults.
    request.table = {"public", source_table};
    // Both BM_PsqlImportInserts and BM_ImportJobCsv read this file later.
    request.destination = (s->folder / "export.csv").string();
    auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
    const auto start = std::chrono::steady_clock::now();
    // The cancel handle is a new one that nothing here triggers, so the job runs to its end or to
    // an error.
    auto done = block(*s, core::run_transfer_job(request, connections, base::CancelHandle(), sender));
    seconds = seconds_since(start);
    if (!done) return state.SkipWithError(done.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  // 3 s against psql's 2 s gives 1.5, so above 1 the job is the slower one.
  if (psql_export_seconds > 0) state.counters["time_vs_psql_copy"] = seconds / psql_export_seconds;
}

void BM_PsqlCopyFromFile(benchmark::State& state) {
  Setup* s = setup();
  if (!s) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  const std::string file = (s->folder / "psql.csv").string();
  for (auto _ : state) {
    state.PauseTiming();
    // The target must be empty before each import, since the same ids would break its primary key.
    // The timer is paused so that emptying is not measured.
    execute(*s, "TRUNCATE " + target_table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!psql(*s, "\\copy " + target_table + " FROM '" + file + "' WITH (FORMAT csv, HEADER)")) {
      return state.SkipWithError("psql failed (run the export benchmarks first)");
    }
    psql_import_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

// psql running the statements the import runs, from a script made
// beforehand: the import's own anchor.
void BM_PsqlImportInserts(benchmark::State& state) {
  Setup* s = setup();
  if (!s) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  const std::string script = (s->folder / "import.sql").string();
  // Written before the loop, so making the script is not timed. It is made from export.csv, so
  // BM_ExportJobCsv must have run. A returned value is the error text; an empty one means success.
  if (auto failed = bench::write_import_script(s->runtime, s->engine, {"public", target_table},
                                               (s->folder / "export.csv").string(), script)) {
    return state.SkipWithError(failed->c_str());
  }
  for (auto _ : state) {
    state.PauseTiming();
    execute(*s, "TRUNCATE " + target_table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // The time includes starting psql and connecting, as it does for the other psql anchors.
    if (!psql(*s, "-f", script)) return state.SkipWithError("psql failed");
    psql_inserts_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

// Reading the file, mapping its rows, preparing and running the import.
void BM_ImportJobCsv(benchmark::State& state) {
  Setup* s = setup();
  if (!s) return state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
  const std::string file = (s->folder / "export.csv").string();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    execute(*s, "TRUNCATE " + target_table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto failed = bench::run_csv_import(s->runtime, s->engine, {"public", target_table}, file);
    // Taken before the result is checked, but a failed run returns on the next line and its time
    // reaches no counter.
    seconds = seconds_since(start);
    if (failed) return state.SkipWithError(failed->c_str());
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  // Two ratios for one time: the first against \copy, a bulk load, the second against psql sending
  // the import's own statements. The second therefore shows what the job adds around those
  // statements.
  if (psql_import_seconds > 0) state.counters["time_vs_psql_copy"] = seconds / psql_import_seconds;
  if (psql_inserts_seconds > 0) state.counters["vs_client_inserts"] = seconds / psql_inserts_seconds;
}

// Each anchor runs before the job it is compared with.
BENCHMARK(BM_PsqlCopyToFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportJobCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Reads the psql.csv that BM_PsqlCopyToFile leaves behind, so a filter that picks only this
// benchmark makes it fail.
BENCHMARK(BM_PsqlCopyFromFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PsqlImportInserts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Stays last: it needs export.csv as well as the times of both import anchors.
BENCHMARK(BM_ImportJobCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
