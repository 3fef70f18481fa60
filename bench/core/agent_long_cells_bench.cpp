// The peak memory of one agent read of long values from PostgreSQL: N rows
// of one 50,000,000-byte value each, read by a run connection as an agent's
// run reads (values cut as they arrive, rows within the run's byte bound).
// The rise of the peak resident size over the read stays near one row being
// read plus what the run keeps, whatever N; read whole and cut afterwards it
// grew with N (about 50 MB a row). Needs VESK_TEST_PG; skipped without it.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "base/runtime/runtime.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "engine/runs/kept_results.h"
#include "pg_bench_server.h"
#include "../process_memory.h"

namespace {

using namespace vesk;

constexpr std::size_t value_bytes = 50'000'000;

void BM_AgentReadOfLongValues(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  const auto rows = static_cast<std::size_t>(state.range(0));
  base::Runtime runtime(1);
  core::PgConnectOptions options;
  options.host = url->host();
  options.port = static_cast<std::uint16_t>(url->port_number());
  options.user = url->user();
  options.password = url->password();
  options.database = std::string(url->path()).substr(1);
  options.ssl_mode = core::PgSslMode::Disable;
  auto connected = runtime.block_on([](core::PgConnectOptions given) -> base::Async<std::optional<core::PgConnection>> {
    auto conn = co_await core::PgConnection::connect(std::move(given));
    if (!conn) co_return std::nullopt;
    co_return std::move(*conn);
  }(options));
  if (!connected) {
    state.SkipWithError("could not connect");
    return;
  }
  core::PgRunConnection run_connection(std::move(*connected), false);
  const core::ScriptStatement statement{
      "SELECT repeat('x', " + std::to_string(value_bytes) + ") FROM generate_series(1, " + std::to_string(rows) + ")",
      1, 1};
  const std::size_t before = bench::resident_bytes();
  const bool fresh_peak = bench::reset_peak();
  std::size_t kept = 0;
  for (auto _ : state) {
    run_connection.keep_rows(engine::agent_row_keeping);
    kept = runtime.block_on([](core::PgRunConnection& c, const core::ScriptStatement& s) -> base::Async<std::size_t> {
      auto outcome = co_await c.execute(s, false);
      if (!outcome) co_return 0;
      const auto* read = std::get_if<core::RowsOutcome>(&outcome->result);
      co_return read ? read->rows.size() : 0;
    }(run_connection, statement));
  }
  const std::size_t peak = bench::peak_resident_bytes();
  const double rise_mb = static_cast<double>(peak > before ? peak - before : 0) / 1e6;
  // One row as the driver holds it while it is read (its buffer and its
  // result), and what the run may keep.
  const double allowed_mb = static_cast<double>(2 * value_bytes + engine::kept_run_bytes) / 1e6;
  state.counters["rows_kept"] = static_cast<double>(kept);
  state.counters["peak_rise_mb"] = rise_mb;
  state.counters["ratio_vs_row_and_bound"] = rise_mb / allowed_mb;
  if (!fresh_peak) state.SetLabel("peak since process start");
  runtime.block_on(run_connection.close());
}

}  // namespace

BENCHMARK(BM_AgentReadOfLongValues)->Arg(4)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
