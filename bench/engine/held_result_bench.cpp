// Held results: sorting and filtering 100,000 rows of 10 columns against a
// plain stable sort of the same cells by their bytes, measured in the same
// run; and exporting 100,000 rows of a PostgreSQL query (10,000 held, the
// rest read in pages) to a csv file against psql's \copy of the same query
// to a file, with the peak memory each adds. The export needs VESK_TEST_PG
// and is skipped without it. Both sides of the export keep their fastest of
// five runs: on a shared machine one run of either varies by a third.
//
// The export reads the rows past the held ones again in pages, each page
// statement running the whole query again on the server, where psql's
// \copy runs it once. BM_ExportPageStatements sends the same statements
// through libpq alone, back to back, with nothing rendered or written: the
// floor under the export ("floor_vs_psql"), and the export's "vs_floor" is
// what the application adds above it.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/results/fetch_more.h"
#include "engine/results/result_export.h"
#include "engine/results/result_pages.h"
#include "engine/runs/start_run.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

constexpr std::size_t sort_rows = 100'000;

// Ten columns: integers, decimals, words of mixed case, NULLs among them.
const engine::HeldRows& sample_rows() {
  static const engine::HeldRows rows = [] {
    std::mt19937_64 random(7);
    engine::HeldRows made(sort_rows);
    for (auto& row : made) {
      row.reserve(10);
      for (int column = 0; column < 10; ++column) {
        const std::uint64_t n = random();
        if (n % 23 == 0) {
          row.emplace_back(std::nullopt);
        } else if (column % 3 == 0) {
          row.emplace_back(std::to_string(static_cast<std::int64_t>(n % 1'000'000) - 500'000));
        } else if (column % 3 == 1) {
          row.emplace_back(std::to_string(n % 100'000) + "." + std::to_string(n % 97));
        } else {
          std::string word = (n % 2 ? "Item " : "item ") + std::to_string(n % 50'000);
          row.emplace_back(std::move(word));
        }
      }
    }
    return made;
  }();
  return rows;
}

double plain_seconds[10] = {};

void BM_PlainStableSortByBytes(benchmark::State& state) {
  const auto column = static_cast<std::size_t>(state.range(0));
  const engine::HeldRows& rows = sample_rows();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> order(rows.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    auto bytes = [&](std::uint64_t i) {
      const core::Cell& cell = rows[i][column];
      return cell ? std::string_view(*cell) : std::string_view();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return bytes(a) < bytes(b); });
    benchmark::DoNotOptimize(order.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  plain_seconds[column] = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * sort_rows);
}

void BM_SortAndFilterRows(benchmark::State& state) {
  const auto column = static_cast<std::size_t>(state.range(0));
  const std::string filter = state.range(1) ? "item 1" : "";
  const engine::HeldRows& rows = sample_rows();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto order = engine::sort_and_filter_rows(rows, filter, std::pair{std::uint64_t{column}, engine::ResultSortDir::Asc});
    benchmark::DoNotOptimize(order.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * sort_rows);
  if (plain_seconds[column] > 0) {
    state.counters["ratio_vs_plain"] = (seconds / static_cast<double>(state.iterations())) / plain_seconds[column];
  }
}

// The anchors run first, so each sort can be set beside its own.
BENCHMARK(BM_PlainStableSortByBytes)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortAndFilterRows)->Args({0, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// Ordered by position: "g::text" is also named "g", so ORDER BY g would be
// ambiguous.
const std::string export_sql =
    "SELECT g, g + 1, g * 2, g::text, 'row ' || g, g % 7 = 0, g::numeric / 3, md5(g::text), g - 1, 'x' "
    "FROM generate_series(1, 100000) g ORDER BY 1";

double psql_export_seconds = 0;
double floor_seconds = 0;
std::size_t psql_peak_bytes = 0;

std::size_t peak_bytes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

bench::PgEngineBench* export_bench() {
  static const std::unique_ptr<bench::PgEngineBench> made = bench::open_pg_engine_bench();
  return made.get();
}

// Awaits the end of `job`; true when it completed.
base::Async<bool> job_completed(base::BroadcastReceiver<engine::JobEvent>& events, std::uint64_t job) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return false;
    if (event->job_id != job) continue;
    if (const auto* ended = std::get_if<engine::JobEnded>(&event->body)) {
      co_return ended->outcome.state == engine::JobOutcome::State::Completed;
    }
  }
}

base::Async<bool> run_then_export(engine::EngineContext engine, std::uint64_t handle, std::string path,
                                  base::BroadcastReceiver<engine::JobEvent>& events) {
  engine::RunRequest request;
  request.conn = handle;
  request.tab = 1;
  request.sql = export_sql;
  request.whole_text = true;
  auto started = co_await engine::start_run(engine, std::move(request));
  if (!std::holds_alternative<engine::RunStarted>(started)) co_return false;
  const std::uint64_t run = std::get<engine::RunStarted>(started).job;
  if (!co_await job_completed(events, run)) co_return false;
  engine::ResultExportRequest exporting;
  exporting.run = run;
  exporting.format = core::CopyRowsFormat::Csv;
  exporting.path = std::move(path);
  exporting.overwrite = true;
  exporting.all_rows = true;
  // The run's summary is set before its job ends.
  auto job = co_await engine::export_result(engine, std::move(exporting));
  if (job) co_return co_await job_completed(events, *job);
  co_return false;
}

void BM_PsqlCopyToCsvFile(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  const std::string target = (std::filesystem::temp_directory_path() / "vesk-psql-export.csv").string();
  const std::string command = "PGPASSWORD='" + std::string(url->password()) + "' psql -X -q -h " +
                              std::string(url->host()) + " -p " + std::string(url->port()) + " -U " +
                              std::string(url->user()) + " -d " + std::string(url->path()).substr(1) +
                              " -c \"\\copy (" + export_sql + ") TO '" + target + "' WITH (FORMAT csv, HEADER)\"";
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  std::filesystem::remove(target);
  psql_export_seconds = fastest;
  psql_peak_bytes = peak_bytes(RUSAGE_CHILDREN);
  state.counters["peak_MiB"] = static_cast<double>(psql_peak_bytes) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * 100'000);
}

void BM_ExportResultToCsvFile(benchmark::State& state) {
  bench::PgEngineBench* b = export_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the connection failed");
    return;
  }
  auto events = b->engine->jobs->subscribe();
  const std::string target = (b->folder.parent_path() / "vesk-result-export.csv").string();
  const std::size_t peak_before = peak_bytes(RUSAGE_SELF);
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!b->runtime.block_on(run_then_export(b->engine, b->handle, target, events))) {
      state.SkipWithError("the export did not complete");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  std::filesystem::remove(target);
  state.counters["peak_rise_MiB"] =
      static_cast<double>(peak_bytes(RUSAGE_SELF) - peak_before) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * 100'000);
  if (psql_export_seconds > 0) {
    state.counters["ratio_vs_psql"] = fastest / psql_export_seconds;
  }
  if (floor_seconds > 0) state.counters["vs_floor"] = fastest / floor_seconds;
}

// The statements of one export, as the server sees them: the first run
// stopped at the held rows, then every page until a short one.
bool export_statements(PGconn* conn) {
  if (PQsendQuery(conn, export_sql.c_str()) == 0 || PQsetSingleRowMode(conn) == 0) return false;
  // The run holds 10,000 rows; the rows that come before the cancel takes
  // hold are dropped.
  constexpr std::uint64_t held = 10'000;
  std::uint64_t rows = 0;
  while (PGresult* raw = PQgetResult(conn)) {
    bench::PgResultPtr result(raw);
    if (PQresultStatus(raw) == PGRES_SINGLE_TUPLE && ++rows == held) {
      PGcancel* cancel = PQgetCancel(conn);
      char error[256];
      (void)PQcancel(cancel, error, sizeof error);
      PQfreeCancel(cancel);
    }
  }
  for (std::uint64_t offset = held;; offset += engine::fetch_page_rows) {
    const std::string page = engine::page_sql(export_sql, engine::fetch_page_rows, offset);
    bench::PgResultPtr result(PQexec(conn, page.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return false;
    if (static_cast<std::uint64_t>(PQntuples(result.get())) < engine::fetch_page_rows) return true;
  }
}

void BM_ExportPageStatements(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  bench::PgConnPtr conn(PQconnectdb(std::string(url->buffer()).c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    state.SkipWithError("the connection failed");
    return;
  }
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!export_statements(conn.get())) {
      state.SkipWithError(PQerrorMessage(conn.get()));
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  floor_seconds = fastest;
  state.SetItemsProcessed(state.iterations() * 100'000);
  if (psql_export_seconds > 0) state.counters["floor_vs_psql"] = fastest / psql_export_seconds;
}

BENCHMARK(BM_PsqlCopyToCsvFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExportPageStatements)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExportResultToCsvFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
