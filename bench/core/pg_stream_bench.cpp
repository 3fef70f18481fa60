// Rows per second streamed from PostgreSQL through the libpq adapter (one row
// at a time, each cell looked at), against the anchor measured in the same
// run: psql copying the same rows to /dev/null, the speed of a client that
// keeps nothing and parses no row. Needs VESK_TEST_PG (scripts/test, or
// start_test_servers); skipped without it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/runtime/runtime.h"
#include "core/driver/pg_connection.h"
#include "pg_bench_server.h"

namespace {

using vesk::core::PgConnection;
using vesk::core::PgItemKind;

constexpr int row_count = 1'000'000;
const std::string select_rows = "SELECT g, 'row number ' || g, g * 1.5, now() FROM generate_series(1, " +
                                std::to_string(row_count) + ") g";

double psql_rows_per_second = 0;

void BM_PsqlCopyToDevNull(benchmark::State& state) {
  const auto url = vesk::bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  const auto seconds = vesk::bench::time_psql_copy(state, *url, "(" + select_rows + ")");
  if (!seconds) return;
  state.SetItemsProcessed(state.iterations() * row_count);
  psql_rows_per_second = row_count / *seconds;
}

void BM_PgAdapterStream(benchmark::State& state) {
  const auto url = vesk::bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  vesk::base::Runtime runtime(1);
  vesk::core::PgConnectOptions options;
  options.host = url->host();
  options.port = static_cast<std::uint16_t>(url->port_number());
  options.user = url->user();
  options.password = url->password();
  options.database = std::string(url->path()).substr(1);
  options.ssl_mode = vesk::core::PgSslMode::Disable;
  auto connected = runtime.block_on([](vesk::core::PgConnectOptions options) -> vesk::base::Async<std::optional<PgConnection>> {
    auto conn = co_await PgConnection::connect(std::move(options));
    if (!conn) co_return std::nullopt;
    co_return std::move(*conn);
  }(options));
  if (!connected) {
    state.SkipWithError("could not connect");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t bytes = runtime.block_on([](PgConnection& conn) -> vesk::base::Async<std::size_t> {
      std::size_t seen = 0;
      if (!co_await conn.send_query(select_rows)) co_return 0;
      for (;;) {
        auto item = co_await conn.next();
        if (!item || item->kind == PgItemKind::End) break;
        if (item->kind != PgItemKind::Row) continue;
        for (int column = 0; column < item->result.columns(); ++column) seen += item->result.value(0, column).size();
      }
      co_return seen;
    }(*connected));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  const double rate = static_cast<double>(state.iterations()) * row_count / seconds;
  if (psql_rows_per_second > 0) state.counters["ratio_vs_psql_copy"] = rate / psql_rows_per_second;
  connected->close();
}

// The anchor runs first, so the adapter's ratio can be reported beside it.
BENCHMARK(BM_PsqlCopyToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PgAdapterStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
