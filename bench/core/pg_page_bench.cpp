// Paging through and exporting a 1,000,000-row table with the PostgreSQL
// engine, against the anchor measured in the same run: psql copying the same
// table to /dev/null. Needs VESK_TEST_PG (scripts/test, or
// start_test_servers); skipped without it. The table is made once, in a
// schema of its own, and dropped at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/transfer/export/table_export_job.h"
#include "core/transfer/transfer_progress.h"
#include "pg_bench_server.h"

namespace {

using namespace vesk;

// Bounds the generate_series that fills the table and is the count BM_ExportRows insists on. The
// page offsets registered below must leave 100 rows after them: 990,000 + 100 still fits.
constexpr int row_count = 1'000'000;
constexpr const char* schema = "vesk_page_bench";
const core::TableRef bench_table{schema, "rows"};

// Seconds for one psql copy. Stays 0 when the anchor was skipped or filtered out, and the export
// then reports no ratio.
double psql_seconds = 0;

// Members go in reverse order, so `runtime` is still there when the engine pointer is released.
struct Bench {
  base::Runtime runtime{2};
  std::shared_ptr<core::PgEngine> engine;
  std::vector<core::GridColumn> columns;
};

// One engine and the table for every benchmark of the run.
Bench* shared_bench() {
  // The lambda runs once, on the first call. A null result is kept as well, so a failed setup is
  // not tried again and later benchmarks skip at once.
  static std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    const auto url = bench::pg_server_url();
    if (!url) return nullptr;
    auto b = std::make_unique<Bench>();
    core::ConnectionSpec spec;
    spec.host = url->host();
    spec.port = static_cast<std::uint16_t>(url->port_number());
    spec.user = url->user();
    // The path starts with a slash, so "/app" becomes "app".
    spec.database = std::string(url->path()).substr(1);
    spec.ssl = core::SslMode::Off;
    // The coroutine lambda captures nothing: its arguments are parameters, which live in the
    // coroutine frame across suspensions, while captures would live only as long as the lambda
    // object.
    auto engine = b->runtime.block_on(
        [](core::ConnectionSpec spec, std::string password) -> base::Async<std::shared_ptr<core::PgEngine>> {
          auto opened = co_await core::open_postgres_connection(std::move(spec), std::move(password));
          co_return opened ? *opened : nullptr;
        }(spec, std::string(url->password())));
    if (!engine) return nullptr;
    b->engine = engine;
    // The leading DROP clears a schema left by a run that ended before its exit handler, so the
    // CREATE cannot collide with it.
    const std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                              "; CREATE TABLE " + schema +
                              ".rows (id int PRIMARY KEY, name text, amount numeric, created timestamptz); INSERT INTO " +
                              schema + ".rows SELECT g, 'row number ' || g, g * 1.5, now() FROM generate_series(1, " +
                              std::to_string(row_count) + ") g";
    const bool ready = b->runtime.block_on([](core::PgEngine& engine, std::string sql) -> base::Async<bool> {
      co_return (co_await engine.execute_cancelable(std::move(sql))).has_value();
    }(*engine, setup));
    if (!ready || !bench::settle_filled_tables(std::string(schema) + ".rows")) return nullptr;
    // Looked up once here, so the timed loops below contain no column query.
    b->columns = b->runtime.block_on([](core::PgEngine& engine) -> base::Async<std::vector<core::GridColumn>> {
      auto columns = co_await engine.grid_columns(bench_table);
      co_return columns ? *columns : std::vector<core::GridColumn>{};
    }(*engine));
    return b;
  }();
  // Registered after the table is made, so it runs before `made` goes.
  static const bool cleanup_registered = made && std::atexit([] {
    // Both statics are already set when the exit handler runs, so this call only hands back the
    // pointer and sets up nothing.
    Bench* b = shared_bench();
    b->runtime.block_on([](core::PgEngine& engine) -> base::Async<void> {
      (void)co_await engine.execute_cancelable(std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE");
      // The DROP goes through the engine, so the pool can close only after it.
      co_await engine.close_pool();
    }(*b->engine));
  }) == 0;
  (void)cleanup_registered;
  // A borrowed pointer: the static keeps ownership until exit.
  return made.get();
}

void BM_PsqlCopyTable(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url || shared_bench() == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  const auto seconds = bench::time_psql_copy(state, *url, std::string(schema) + ".rows");
  // Without a time, `psql_seconds` keeps its 0 and no ratio is made from a failed anchor.
  if (!seconds) return;
  state.SetItemsProcessed(state.iterations() * row_count);
  psql_seconds = *seconds;
}

void BM_FetchPage(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  core::PageRequest request;
  request.offset = static_cast<std::uint64_t>(state.range(0));
  request.limit = 100;
  for (auto _ : state) {
    const std::size_t rows = b->runtime.block_on(
        [](core::PgEngine& engine, std::vector<core::GridColumn> columns,
           core::PageRequest request) -> base::Async<std::size_t> {
          // `columns` is moved into the call, which is why each iteration passes a fresh copy of
          // `b->columns`.
          auto page = co_await engine.fetch_page(bench_table, std::move(columns), request);
          // A failed fetch counts as 0 rows, so the one check below catches both an error and a
          // short page.
          co_return page ? page->rows.size() : 0;
        }(*b->engine, b->columns, request));
    if (rows != 100) {
      state.SkipWithError("the page came back short");
      return;
    }
  }
}

void BM_ExportRows(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t rows = b->runtime.block_on(
        [](std::shared_ptr<core::PgEngine> engine, std::vector<core::GridColumn> columns) -> base::Async<std::size_t> {
          auto [sender, receiver] = base::bounded_channel<core::ExportRows>(core::export_row_channel_capacity);
          // Nobody reads the progress, so its channel is unbounded: a bounded one could fill up
          // and hold back the export.
          auto [progress, progress_in] = base::unbounded_channel<core::TransferProgress>();
          const core::ExportRequest everything;
          auto work = engine->export_rows(bench_table, std::move(columns), everything,
                                          base::CancelHandle{}, std::move(sender), std::move(progress));
          // The export has to run beside the reading loop. Awaiting it first would stall once the
          // bounded row channel was full, with nothing taking batches out.
          auto task = base::spawn(co_await boost::asio::this_coro::executor, std::move(work));
          std::size_t seen = 0;
          while (auto batch = co_await receiver.recv()) {
            // Touches every row and counts those with at least one cell, so the total also proves
            // that the rows arrived.
            for (std::size_t i = 0; i < batch->size(); ++i) seen += batch->row(i).size() > 0 ? 1 : 0;
          }
          auto done = co_await std::move(task).join();
          // Both the join and the job's own result must be good; otherwise 0 is returned and the
          // row check fails.
          co_return done && *done ? seen : 0;
        }(b->engine, b->columns));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rows != static_cast<std::size_t>(row_count)) {
      state.SkipWithError("the export came back short");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  if (psql_seconds > 0) {
    // Mean time of one export over one psql copy: 6 s in 3 iterations against 1.5 s gives 2 / 1.5
    // = 1.33, where above 1 is slower than psql.
    state.counters["ratio_vs_psql_copy"] = (seconds / static_cast<double>(state.iterations())) / psql_seconds;
  }
}

// The anchor runs first, so the export's time can be set beside it.
BENCHMARK(BM_PsqlCopyTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Real time is used because the work happens on the runtime's threads and in the server, which
// this thread's CPU time would miss.
BENCHMARK(BM_FetchPage)->Arg(0)->Arg(500'000)->Arg(990'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
