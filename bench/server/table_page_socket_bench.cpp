// The throughput of 1,000-row pages of a 1,000,000-row PostgreSQL table
// through "page" on the UI socket, as a grid scrolls: twenty pages one after
// another from offsets 0 and 500,000, each asked once the last one came.
// The anchor is psql running the same twenty page queries (the text the
// engine sends, unaligned, output thrown away) three times from one script,
// so that psql's own start and login are spread over three passes.
//
// Both sides are timed alike and in turn. Each iteration runs psql once
// and then the three passes on a fresh engine, session and connection, as
// psql is a fresh process; an iteration's time is the socket's passes'
// mean. On a shared virtual machine one database server process can run
// twice as slow as the next, by the processor it lands on, and the host's
// load moves over seconds: a whole run on one connection would draw its
// processor once where psql draws one at each iteration, and the sides
// timed one after the other would meet different loads. "ratio_vs_psql"
// is the socket's fastest iteration over psql's, so that a stray stall of
// the machine on either side does not move it. A page from offset 0 takes
// the server a few milliseconds, and the server process a side draws moves
// its iteration by half or more: in five iterations a side might draw no
// fast one, so those pages are timed in twenty a side. A page from offset
// 500,000 takes the server about a third of a second, and five do there.
//
// The engine sends each page statement in the server's extended protocol,
// behind the process-id statement its cancel needs, where psql sends the
// text alone and then prints every row. A third side, timed in the same
// iterations, sends the engine's statements through libpq alone, on a fresh
// connection without TLS like the engine's here, with nothing of ours in
// between: "floor_vs_psql" is that floor against psql, and "vs_floor" what
// the socket, the engine and the core add above it, both from the fastest
// iterations. A fourth asks the core for the same pages as the engine's
// table reads do, each a cancellable request on the core channel, served on
// the core thread's workers and answered with its rows as cells, on a
// fresh engine and connection: "core_vs_psql" is what the database, the
// core's hand-offs and its cells cost against psql, and "vs_core" what the
// socket and the engine's table layer add above that.
//
// Needs VESK_TEST_PG; skipped without it. The table lives in a schema of
// its own, dropped at the end.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_queries.h"
#include "engine/sessions/core_requests.h"
#include "engine/tables/open_table_views.h"
#include "pg_socket_bench.h"

namespace {

using namespace vesk;

constexpr int table_rows = 1'000'000;
constexpr std::uint32_t page_rows = 1'000;
constexpr int pages_per_pass = 20;
constexpr int psql_passes = 3;
constexpr const char* schema = "vesk_page_socket_bench";

bench::PgSocketBench* shared_bench() {
  static const std::unique_ptr<bench::PgSocketBench> made = []() -> std::unique_ptr<bench::PgSocketBench> {
    auto b = bench::PgSocketBench::open();
    if (!b) return nullptr;
    const std::string setup = std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; CREATE SCHEMA " + schema +
                              "; CREATE TABLE " + schema +
                              ".rows (id int PRIMARY KEY, name text, amount numeric, created timestamptz); INSERT INTO " +
                              schema + ".rows SELECT g, 'row number ' || g, g * 1.5, now() FROM generate_series(1, " +
                              std::to_string(table_rows) + ") g";
    if (!bench::psql_quiet("-c \"" + setup + "\"")) return nullptr;
    if (!bench::settle_filled_tables(std::string(schema) + ".rows")) return nullptr;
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

// The statements of one pass over the pages from `first`, as the engine
// writes them; none when one could not be written.
std::optional<std::vector<std::string>> pass_statements(const std::vector<engine::TableColumn>& columns,
                                                        std::int64_t first) {
  std::vector<std::string> pass;
  for (int page = 0; page < pages_per_pass; ++page) {
    core::PageRequest request;
    request.offset = page_offset(first, page);
    request.limit = page_rows;
    auto query = core::table_page_sql(core::SqlDialect::Postgres, {schema, "rows"}, columns, request, std::nullopt);
    if (!query || !query->params.empty()) return std::nullopt;
    pass.push_back(std::move(query->sql));
  }
  return pass;
}

// The psql script of three passes.
std::filesystem::path write_psql_script(bench::PgSocketBench& b, std::int64_t first,
                                        const std::vector<std::string>& pass) {
  std::string script;
  for (int i = 0; i < psql_passes; ++i) {
    for (const std::string& sql : pass) script += sql + ";\n";
  }
  auto path = b.pg().folder / ("pages-" + std::to_string(first) + ".sql");
  std::ofstream(path) << script;
  return path;
}

// One page as the engine asks for it: the process-id statement, a flush
// request, the page statement and the sync in one pipeline. False when an
// answer failed or the page came back short.
bool pipelined_page(PGconn* conn, const std::string& sql) {
  const std::string pid(core::backend_pid_sql);
  if (PQenterPipelineMode(conn) == 0 ||
      PQsendQueryParams(conn, pid.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0 ||
      PQsendFlushRequest(conn) == 0 ||
      PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0 ||
      PQpipelineSync(conn) == 0) {
    return false;
  }
  int page = -1;
  for (int answer = 0; answer < 2; ++answer) {
    while (PGresult* raw = PQgetResult(conn)) {
      bench::PgResultPtr result(raw);
      if (PQresultStatus(raw) != PGRES_TUPLES_OK) return false;
      if (answer == 1) page = PQntuples(raw);
    }
  }
  bench::PgResultPtr sync(PQgetResult(conn));
  if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return false;
  return PQexitPipelineMode(conn) != 0 && page == static_cast<int>(page_rows);
}

// The seconds of one pass of the floor, as the mean of three on a fresh
// connection; none when the connection or a page failed.
std::optional<double> floor_pass_seconds(const std::vector<std::string>& pass) {
  const auto url = bench::pg_server_url();
  if (!url) return std::nullopt;
  boost::urls::url plain = *url;
  plain.params().set("sslmode", "disable");
  bench::PgConnPtr conn(PQconnectdb(std::string(plain.buffer()).c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < psql_passes; ++i) {
    for (const std::string& sql : pass) {
      if (!pipelined_page(conn.get(), sql)) return std::nullopt;
    }
  }
  return seconds_since(start) / psql_passes;
}

// One pass over the pages from `first` through the core alone; false when
// a page failed or came back short.
base::Async<bool> core_pass(engine::EngineContext engine, std::uint64_t handle,
                            std::vector<engine::TableColumn> columns, std::int64_t first) {
  for (int page = 0; page < pages_per_pass; ++page) {
    core::requests::FetchTablePage read{.connection = handle, .table = {schema, "rows"}, .columns = columns};
    read.page.offset = page_offset(first, page);
    read.page.limit = page_rows;
    core::CoreRequest request = core::cancellable(engine::next_request_id(*engine), core::CoreRequest(std::move(read)));
    auto asking = core::ask_core(engine->core, std::move(request));
    auto rows = core::reply_as<core::TablePage>(co_await std::move(asking));
    if (!rows || rows->rows.size() != page_rows) co_return false;
  }
  co_return true;
}

// The seconds of one pass through the core, as the mean of three on a
// fresh engine and connection; none when it could not connect or a page
// failed.
std::optional<double> core_pass_seconds(const std::vector<engine::TableColumn>& columns, std::int64_t first) {
  auto pg = bench::open_pg_engine_bench();
  if (!pg) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < psql_passes; ++i) {
    if (!pg->runtime.block_on(core_pass(pg->engine, pg->handle, columns, first))) return std::nullopt;
  }
  return seconds_since(start) / psql_passes;
}

// A socket session of its own with the table open; none when it failed.
std::unique_ptr<bench::PgSocketBench> open_page_session() {
  auto b = bench::PgSocketBench::open();
  if (!b) return nullptr;
  const std::string opened =
      b->ask("openTable", R"({"conn":)" + b->conn() + R"(,"schema":")" + schema + R"(","name":"rows"})");
  if (opened.find(R"("result":)") == std::string::npos) return nullptr;
  return b;
}

void BM_SocketPages(benchmark::State& state) {
  bench::PgSocketBench* shared = shared_bench();
  if (shared == nullptr) {
    state.SkipWithError("VESK_TEST_PG is not set or the table could not be made");
    return;
  }
  const auto columns = engine::open_table_columns(*shared->pg().engine, shared->pg().handle, schema, "rows");
  const auto statements = pass_statements(columns, state.range(0));
  if (!statements) {
    state.SkipWithError("the page query could not be written");
    return;
  }
  const std::string psql_arguments = "-A -f " + write_psql_script(*shared, state.range(0), *statements).string();
  double seconds = 0;
  double fastest = 0;
  double psql_fastest = 0;
  double floor_fastest = 0;
  double core_fastest = 0;
  for (auto _ : state) {
    const auto psql_start = std::chrono::steady_clock::now();
    if (!bench::psql_quiet(psql_arguments)) {
      state.SkipWithError("psql failed");
      return;
    }
    const double psql_one = seconds_since(psql_start) / psql_passes;
    if (psql_fastest == 0 || psql_one < psql_fastest) psql_fastest = psql_one;

    const std::optional<double> floor_one = floor_pass_seconds(*statements);
    if (!floor_one) {
      state.SkipWithError("a page statement failed through libpq");
      return;
    }
    if (floor_fastest == 0 || *floor_one < floor_fastest) floor_fastest = *floor_one;

    const std::optional<double> core_one = core_pass_seconds(columns, state.range(0));
    if (!core_one) {
      state.SkipWithError("a page failed through the core");
      return;
    }
    if (core_fastest == 0 || *core_one < core_fastest) core_fastest = *core_one;

    std::unique_ptr<bench::PgSocketBench> b = open_page_session();
    if (!b) {
      state.SkipWithError("a socket session could not open the table");
      return;
    }
    // One grid view for the session, so its query numbers keep rising.
    std::uint64_t generation = 0;
    const std::string table = R"({"conn":)" + b->conn() + R"(,"schema":")" + schema + R"(","name":"rows","limit":)" +
                              std::to_string(page_rows) + R"(,"view":1,"offset":)";
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < psql_passes; ++pass) {
      for (int page = 0; page < pages_per_pass; ++page) {
        const std::string reply = b->ask("page", table + std::to_string(page_offset(state.range(0), page)) +
                                                     R"(,"generation":)" + std::to_string(++generation) + "}");
        // The first page is read whole; the others' rows only counted, as
        // psql's output is thrown away unread: parsing a page into a
        // document is the front end's time, not the back end's.
        const std::size_t rows =
            pass == 0 && page == 0 ? page_row_count(reply) : bench::count_rows(reply).value_or(0);
        if (rows != page_rows) {
          state.SkipWithError("a page came back short");
          return;
        }
      }
    }
    const double one = seconds_since(start) / psql_passes;
    state.SetIterationTime(one);
    seconds += one;
    if (fastest == 0 || one < fastest) fastest = one;
  }
  const double pass = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * pages_per_pass * page_rows);
  state.counters["pages_per_s"] = pages_per_pass / pass;
  state.counters["psql_pages_per_s"] = pages_per_pass / psql_fastest;
  state.counters["ratio_vs_psql"] = fastest / psql_fastest;
  state.counters["floor_vs_psql"] = floor_fastest / psql_fastest;
  state.counters["vs_floor"] = fastest / floor_fastest;
  state.counters["core_vs_psql"] = core_fastest / psql_fastest;
  state.counters["vs_core"] = fastest / core_fastest;
}

BENCHMARK(BM_SocketPages)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_SocketPages)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
