// The throughput of 1,000-row pages of a 1,000,000-row PostgreSQL table
// through "page" on the UI socket, as a grid scrolls: twenty pages one after
// another from offsets 0 and 500,000, each asked once the last one came.
// The anchor, measured in the same run, is psql running the same twenty
// page queries (the text the engine sends, unaligned, output thrown away)
// three times from one script, so that psql's own start and login are
// spread over three passes; "ratio_vs_psql" is the socket's fastest pass
// over psql's fastest script per pass, so that a stray stall of the
// machine on either side does not move it. Needs VESK_TEST_PG; skipped
// without it. The table lives in a schema of its own, dropped at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "core/dialect/table_queries.h"
#include "engine/tables/open_table_views.h"
#include "pg_socket_bench.h"

namespace {

using namespace vesk;

constexpr int table_rows = 1'000'000;
constexpr std::uint32_t page_rows = 1'000;
constexpr int pages_per_pass = 20;
constexpr int psql_passes = 3;
constexpr const char* schema = "vesk_page_socket_bench";

std::map<std::int64_t, double> psql_pass_seconds;

bench::PgSocketBench* shared_bench() {
  static const std::unique_ptr<bench::PgSocketBench> made = []() -> std::unique_ptr<bench::PgSocketBench> {
    auto b = bench::PgSocketBench::open();
    if (!b) return nullptr;
    const std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                              "; CREATE TABLE " + schema +
                              ".rows (id int PRIMARY KEY, name text, amount numeric, created timestamptz); INSERT INTO " +
                              schema + ".rows SELECT g, 'row number ' || g, g * 1.5, now() FROM generate_series(1, " +
                              std::to_string(table_rows) + ") g; ANALYZE " + schema + ".rows";
    if (!bench::psql_quiet("-c \"" + setup + "\"")) return nullptr;
    const std::string opened =
        b->ask("openTable", R"({"conn":)" + b->conn() + R"(,"schema":")" + schema + R"(","name":"rows"})");
    if (opened.find(R"("result":)") == std::string::npos) return nullptr;
    return b;
  }();
  static const bool cleanup_registered = made && std::atexit([] {
    (void)bench::psql_quiet(std::string("-c \"DROP SCHEMA IF EXISTS ") + schema + " CASCADE\"");
  }) == 0;
  (void)cleanup_registered;
  return made.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t page_offset(std::int64_t first, int page) {
  return static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(page) * page_rows;
}

// The rows of a "page" reply; 0 when it is no page.
std::size_t page_row_count(const std::string& reply) {
  auto parsed = base::json::parse(reply);
  if (!parsed || !parsed->is_object()) return 0;
  const base::json::Value* result = parsed->as_object().find("result");
  const base::json::Value* rows = result && result->is_object() ? result->as_object().find("rows") : nullptr;
  return rows && rows->is_array() ? rows->as_array().size() : 0;
}

void BM_PsqlPagesBesideSocket(benchmark::State& state) {
  bench::PgSocketBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  const auto columns = engine::open_table_columns(*b->pg().engine, b->pg().handle, schema, "rows");
  std::string pass;
  for (int page = 0; page < pages_per_pass; ++page) {
    core::PageRequest request;
    request.offset = page_offset(state.range(0), page);
    request.limit = page_rows;
    auto query = core::table_page_sql(core::SqlDialect::Postgres, {schema, "rows"}, columns, request, std::nullopt);
    if (!query || !query->params.empty()) {
      state.SkipWithError("the page query could not be written");
      return;
    }
    pass += query->sql + ";\n";
  }
  std::string script;
  for (int i = 0; i < psql_passes; ++i) script += pass;
  const auto path = b->pg().folder / ("pages-" + std::to_string(state.range(0)) + ".sql");
  std::ofstream(path) << script;
  const auto seconds = bench::time_psql_script_passes(state, path.string(), psql_passes, "-A");
  if (!seconds) return;
  state.SetItemsProcessed(state.iterations() * pages_per_pass * page_rows);
  psql_pass_seconds[state.range(0)] = seconds->fastest;
}

void BM_SocketPages(benchmark::State& state) {
  bench::PgSocketBench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  // One grid view for the whole run, so its query numbers keep rising.
  static std::uint64_t generation = 0;
  const std::string table = R"({"conn":)" + b->conn() + R"(,"schema":")" + schema + R"(","name":"rows","limit":)" +
                            std::to_string(page_rows) + R"(,"view":1,"offset":)";
  double seconds = 0;
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int page = 0; page < pages_per_pass; ++page) {
      const std::string reply = b->ask("page", table + std::to_string(page_offset(state.range(0), page)) +
                                                   R"(,"generation":)" + std::to_string(++generation) + "}");
      // The first page is read whole; the others' rows only counted, as
      // psql's output is thrown away unread: parsing a page into a document
      // is the front end's time, not the back end's.
      const std::size_t rows = page == 0 ? page_row_count(reply) : bench::count_rows(reply).value_or(0);
      if (rows != page_rows) {
        state.SkipWithError("a page came back short");
        return;
      }
    }
    const double one = seconds_since(start);
    seconds += one;
    if (fastest == 0 || one < fastest) fastest = one;
  }
  const double pass = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * pages_per_pass * page_rows);
  state.counters["pages_per_s"] = pages_per_pass / pass;
  if (const double psql = psql_pass_seconds[state.range(0)]; psql > 0) {
    state.counters["psql_pages_per_s"] = pages_per_pass / psql;
    state.counters["ratio_vs_psql"] = fastest / psql;
  }
}

// The anchor runs first, so the socket's figures can be set beside it.
BENCHMARK(BM_PsqlPagesBesideSocket)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_SocketPages)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
