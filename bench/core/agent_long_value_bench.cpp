// The peak memory of an agent's read of one long value, per engine and kind
// of value: one row of one value, read by a run connection as an agent's run
// reads (values cut as they arrive). Reported: the rise of the process's
// peak resident size over the read, against the value's size as the server
// sends it (a bytea's hex digits, a MariaDB binary value's bytes), and what
// the connection still holds after it. The driver's own copies set the
// floor: libpq holds the value twice while it reads it (its input buffer,
// then its result) and keeps the buffer's size afterwards, Connector/C once
// (its row buffer). Read alone, the ratio is 2.0 on PostgreSQL (a bytea
// decoded and written out as hex whole before the cut came to 3.5) and 1.0
// on MariaDB. Judged as read-only first, PostgreSQL's statement is planned,
// and its plan holds the value when the planner folds it into a constant
// (as it does repeat() of literals); the plan is cut as it arrives too, so
// the ratio stays 2.0 (read whole, the plan made it 4.0 for a text and 5.0
// for a bytea on 200 MB values, and a value past 256 MiB failed the read).
// Needs VESK_TEST_PG or VESK_TEST_MYSQL; each engine is skipped without its
// server. MariaDB's values stay within the test server's 16 MiB packet.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/runtime/runtime.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/engines/mysql/mysql_run_connection.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "engine/runs/kept_results.h"
#include "pg_bench_server.h"
#include "../process_memory.h"

namespace {

using namespace vesk;

struct LongValue {
  const char* sql;
  double wire_bytes;  // the value's size as the server sends it
};

constexpr LongValue pg_values[] = {
    {"SELECT repeat('x', 200000000)", 200e6},
    {"SELECT decode(repeat('ab', 100000000), 'hex')", 200e6},
};
constexpr LongValue mysql_values[] = {
    {"SELECT REPEAT('x', 15000000)", 15e6},
    {"SELECT UNHEX(REPEAT('ab', 7500000))", 7.5e6},
};

std::optional<boost::urls::url> mysql_server_url() {
  const char* value = std::getenv("VESK_TEST_MYSQL");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto url = boost::urls::parse_uri(value);
  if (!url) return std::nullopt;
  return boost::urls::url(*url);
}

template <class T>
base::Async<std::optional<T>> connected(base::Async<core::DbResult<T>> connecting) {
  auto made = co_await std::move(connecting);
  if (!made) co_return std::nullopt;
  co_return std::move(*made);
}

// Reads the statement once as an agent's run does and reports the peak's
// rise against the value's size.
void read_once(benchmark::State& state, base::Runtime& runtime, core::RunConnection& run_connection,
               const LongValue& value, bool read_only) {
  const core::ScriptStatement statement{value.sql, 1, 1};
  const std::size_t before = bench::resident_bytes();
  const bool fresh_peak = bench::reset_peak();
  bool cut = false;
  for (auto _ : state) {
    run_connection.keep_rows(engine::agent_row_keeping);
    cut = runtime.block_on([](core::RunConnection& c, const core::ScriptStatement& s, bool ro) -> base::Async<bool> {
      auto outcome = co_await c.execute(s, ro);
      if (!outcome) co_return false;
      const auto* read = std::get_if<core::RowsOutcome>(&outcome->result);
      co_return read != nullptr && read->rows.size() == 1 && read->rows[0][0] &&
          read->rows[0][0]->size() < 10'000;
    }(run_connection, statement, read_only));
  }
  const std::size_t peak = bench::peak_resident_bytes();
  const std::size_t after = bench::resident_bytes();
  const double rise = static_cast<double>(peak > before ? peak - before : 0);
  // What the open connection still holds once the read is over: libpq
  // keeps its input buffer at the largest message it has read.
  state.counters["held_after_mb"] = static_cast<double>(after > before ? after - before : 0) / 1e6;
  state.counters["value_mb"] = value.wire_bytes / 1e6;
  state.counters["peak_rise_mb"] = rise / 1e6;
  state.counters["rise_vs_value"] = rise / value.wire_bytes;
  if (!cut) state.SkipWithError("the value did not come back cut");
  if (!fresh_peak) state.SetLabel("peak since process start");
  runtime.block_on(run_connection.close());
}

void BM_AgentReadOfOneLongValuePostgres(benchmark::State& state) {
  const auto url = bench::pg_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  base::Runtime runtime(1);
  core::PgConnectOptions options;
  options.host = url->host();
  options.port = static_cast<std::uint16_t>(url->port_number());
  options.user = url->user();
  options.password = url->password();
  options.database = std::string(url->path()).substr(1);
  options.ssl_mode = core::PgSslMode::Disable;
  auto connection = runtime.block_on(connected(core::PgConnection::connect(std::move(options))));
  if (!connection) {
    state.SkipWithError("could not connect");
    return;
  }
  core::PgRunConnection run_connection(std::move(*connection), false);
  read_once(state, runtime, run_connection, pg_values[state.range(0)], state.range(1) == 0);
}

void BM_AgentReadOfOneLongValueMariaDb(benchmark::State& state) {
  const auto url = mysql_server_url();
  if (!url) {
    state.SkipWithError("VESK_TEST_MYSQL is not set");
    return;
  }
  base::Runtime runtime(1);
  core::MySqlConnectOptions options;
  options.host = url->host();
  options.port = static_cast<std::uint16_t>(url->port_number());
  options.user = url->user();
  options.password = std::string(url->password());
  options.ssl_mode = core::MySqlSslMode::Disabled;
  auto connection = runtime.block_on(connected(core::MySqlConnection::connect(options)));
  if (!connection) {
    state.SkipWithError("could not connect");
    return;
  }
  core::MySqlRunConnection run_connection(std::move(*connection), true, false, true, false);
  read_once(state, runtime, run_connection, mysql_values[state.range(0)], state.range(1) == 0);
}

}  // namespace

// First argument 0: a text; 1: a binary value. Second argument 0: judged
// and read as an agent's read-only run is; 1: the read alone.
BENCHMARK(BM_AgentReadOfOneLongValuePostgres)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_AgentReadOfOneLongValueMariaDb)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
