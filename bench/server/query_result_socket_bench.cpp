// A 10,000-row PostgreSQL SELECT through the UI socket, as the front end
// reads it: runQuery, the run's end pushed, then every row read through
// resultRows pages of the session's bound (1,000 rows). The anchor, measured
// in the same run, is psql running the same SELECT, unaligned, with its
// output thrown away: ten times from one script, so that psql's own start
// and login (tens of milliseconds, more than the SELECT) are spread over
// ten. "ratio_vs_psql" is the socket's fastest run over psql's fastest
// script per SELECT, so that a stray stall of the machine on either side
// does not move it; "run_ms" and "pages_ms" split the socket's mean time at
// the run's end. The client reads the first page whole and only counts the
// rows of the others, as psql's output is thrown away unread: parsing a
// page into a document is the front end's time, not the back end's.
// Needs VESK_TEST_PG; skipped without it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "pg_socket_bench.h"

namespace {

using namespace vesk;

constexpr int row_count = 10'000;
constexpr int page_rows = 1'000;
constexpr int psql_repeats = 10;
const std::string select_sql = "SELECT g AS id, 'row number ' || g AS name, g * 1.5 AS amount, now() AS created "
                               "FROM generate_series(1, " + std::to_string(row_count) + ") g";

double psql_seconds = 0;

bench::PgSocketBench* shared_bench() {
  static const std::unique_ptr<bench::PgSocketBench> made = bench::PgSocketBench::open();
  return made.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The member of a reply's "result", parsed; none when the reply is no result.
std::optional<base::json::Value> result_member(const std::string& reply, std::string_view key) {
  auto parsed = base::json::parse(reply);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const base::json::Value* result = parsed->as_object().find("result");
  if (!result || !result->is_object()) return std::nullopt;
  const base::json::Value* value = result->as_object().find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Seconds from runQuery to the run's end, and of the pages after it.
double run_seconds = 0;
double page_seconds = 0;

// One run and its rows read to the last; the rows read.
std::size_t run_and_read(bench::PgSocketBench& b) {
  const auto start = std::chrono::steady_clock::now();
  const std::string started =
      b.ask("runQuery", R"({"conn":)" + b.conn() + R"(,"tab":1,"sql":")" + select_sql +
                            R"(","scope":"all","atomic":false})");
  const auto job = result_member(started, "jobId");
  if (!job || !job->is_number()) return 0;
  const std::string run(job->number_text());
  b.wait_push(R"("event":"run.ended","data":{"jobId":)" + run + ",");
  const auto ended = std::chrono::steady_clock::now();
  run_seconds += std::chrono::duration<double>(ended - start).count();
  std::size_t read = 0;
  for (int offset = 0; offset < row_count; offset += page_rows) {
    const std::string page = b.ask("resultRows", R"({"conn":)" + b.conn() + R"(,"tab":1,"run":)" + run +
                                                     R"(,"index":0,"offset":)" + std::to_string(offset) +
                                                     R"(,"limit":)" + std::to_string(page_rows) + "}");
    if (offset == 0) {
      const auto rows = result_member(page, "rows");
      if (!rows || !rows->is_array()) return read;
      read += rows->as_array().size();
    } else {
      const auto counted = bench::count_rows(page);
      if (!counted) return read;
      read += *counted;
    }
  }
  page_seconds += seconds_since(ended);
  return read;
}

void BM_PsqlSelectBesideSocket(benchmark::State& state) {
  if (shared_bench() == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the engine could not connect");
    return;
  }
  const auto path = shared_bench()->pg().folder / "selects.sql";
  {
    std::ofstream script(path);
    for (int i = 0; i < psql_repeats; ++i) script << select_sql << ";\n";
  }
  const auto seconds = bench::time_psql_script_passes(state, path.string(), psql_repeats, "-A");
  if (!seconds) return;
  state.SetItemsProcessed(state.iterations() * row_count);
  psql_seconds = seconds->fastest;
}

void BM_RunQueryAndResultRows(benchmark::State& state) {
  bench::PgSocketBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the engine could not connect");
    return;
  }
  run_seconds = page_seconds = 0;
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t read = run_and_read(*b);
    const double seconds = seconds_since(start);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
    if (read != static_cast<std::size_t>(row_count)) {
      state.SkipWithError("the rows came back short");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  state.counters["run_ms"] = 1000 * run_seconds / static_cast<double>(state.iterations());
  state.counters["pages_ms"] = 1000 * page_seconds / static_cast<double>(state.iterations());
  if (psql_seconds > 0) {
    state.counters["ratio_vs_psql"] = fastest / psql_seconds;
  }
}

// The anchor runs first, so the socket's figure can be set beside it.
BENCHMARK(BM_PsqlSelectBesideSocket)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_RunQueryAndResultRows)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
