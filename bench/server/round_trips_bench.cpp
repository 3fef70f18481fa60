// Round trips of the waits an owner feels across a far network, per
// engine: the UI socket served in process over an engine whose connection
// goes through `DelayProxy`, which holds each chunk 25 ms each way and
// counts the round trips. A wait's "round_trips" is its time over the
// round trip (what it waited through end to end), "counted" the round
// trips the relay saw on all the connections it used, and "floor" the
// fewest its statements need; "ratio" is round_trips over floor, the goal
// being 1.5 at most.
//
// Needs VESK_TEST_PG and VESK_TEST_MYSQL; an engine whose server is not set
// is skipped.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "../engine/engine_tables_bench.h"
#include "engine/designer/table_designer_apply.h"
#include "engine/designer/table_designer_review.h"
#include "engine/runs/start_run.h"
#include "engine/store/job_registry.h"
#include "delay_proxy.h"
#include "pg_socket_bench.h"

namespace {

using namespace vesk;
using bench::Db;

constexpr std::chrono::milliseconds one_way{25};
constexpr const char* table_name = "vesk_round_trips";

struct Far {
  std::unique_ptr<bench::DelayProxy> proxy;
  std::unique_ptr<bench::PgSocketBench> socket;
  std::string table;  // the params naming the table, without the closing brace
};

// Made once per engine and never destroyed: ending its session at exit
// would push to the socket while the reply writers' tables are going.
Far* far_of(Db db) {
  static Far* made[2] = {nullptr, nullptr};
  Far*& slot = made[db == Db::Postgres ? 0 : 1];
  if (slot != nullptr) return slot;
  const auto url = bench::db_url(db);
  if (!url || !bench::make_ten_column_table(db, table_name, 1000)) return nullptr;
  auto far = std::make_unique<Far>();
  far->proxy = std::make_unique<bench::DelayProxy>(static_cast<std::uint16_t>(url->port_number()), one_way);
  engine::SavedConnection c;
  c.id = c.name = "bench";
  c.engine = db == Db::Postgres ? core::EngineKind::Postgres : core::EngineKind::MySql;
  c.host = "127.0.0.1";
  c.port = far->proxy->port();
  c.username = url->user();
  c.database = std::string(url->path()).substr(1);
  c.ssl = core::SslMode::Off;
  auto engine = std::make_unique<bench::PgEngineBench>();
  if (!bench::connect_engine_bench(*engine, c, engine::SecretChange::set(std::string(url->password())))) return nullptr;
  far->socket = bench::PgSocketBench::over(std::move(engine));
  far->table = R"({"conn":)" + far->socket->conn() + R"(,"schema":")" + bench::bench_schema(db) + R"(","name":")" +
               table_name + '"';
  slot = far.release();
  return slot;
}

// Times `wait` once per iteration, `before` and `after` untimed around it.
void measure(benchmark::State& state, Db db, double floor, const std::function<void(Far&)>& wait,
             const std::function<void(Far&)>& before = {}, const std::function<void(Far&)>& after = {}) {
  Far* far = far_of(db);
  if (far == nullptr) {
    state.SkipWithError("the engine's server is not set or could not be reached");
    return;
  }
  double trips = 0;
  double counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (before) before(*far);
    far->proxy->take_round_trips();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    wait(*far);
    const auto took = std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    counted += static_cast<double>(far->proxy->take_round_trips());
    trips += std::chrono::duration<double>(took) / far->proxy->round_trip();
    if (after) after(*far);
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["round_trips"] = std::round(trips / n * 10) / 10;
  state.counters["counted"] = counted / n;
  state.counters["floor"] = floor;
  state.counters["ratio"] = trips / n / floor;
}

void forget(Far& far) { far.socket->ask("forgetTable", far.table + "}"); }
void open(Far& far) { far.socket->ask("openTable", far.table + "}"); }

void BM_RoundTripsOpenTable(benchmark::State& state, Db db) {
  measure(state, db, 2, open, {}, forget);
}

void BM_RoundTripsPageWithFilter(benchmark::State& state, Db db) {
  int value = 0;
  measure(
      state, db, 2,
      [&](Far& far) {
        far.socket->ask("page", far.table + R"(,"offset":0,"limit":100,"query":{"filters":[{"column":"a","op":"Is","value":")" +
                                    std::to_string(++value) + R"("}]}})");
      },
      open, forget);
}

void BM_RoundTripsCount(benchmark::State& state, Db db) {
  measure(state, db, 1, [](Far& far) { far.socket->ask("count", far.table + "}"); }, open, forget);
}

void run_in_tab(Far& far) {
  const std::string started = far.socket->ask(
      "runQuery", R"({"conn":)" + far.socket->conn() + R"(,"tab":1,"sql":"SELECT 1","scope":"all","atomic":false})");
  const std::size_t at = started.find(R"("jobId":)");
  if (at == std::string::npos) return;
  const std::string job = started.substr(at + 8, started.find_first_of(",}", at + 8) - at - 8);
  far.socket->wait_jobs("job.ended", {job});
}

// As an agent's read-only call runs: on the agent's own SQL session, which
// is put back as it was opened after each run.
void run_as_agent(Far& far) {
  bench::PgEngineBench& b = far.socket->pg();
  engine::RunRequest request;
  request.conn = b.handle;
  request.tab = std::uint64_t{1} << 40;
  request.sql = "SELECT 1";
  request.whole_text = true;
  request.approved = true;
  request.access = 0;
  request.origin = engine::RunOrigin{.kind = engine::RunOrigin::Kind::Agent, .agent_name = "bench"};
  auto events = b.engine->jobs->subscribe();
  auto started = b.runtime.block_on(engine::start_run(b.engine, std::move(request)));
  if (const auto* run = std::get_if<engine::RunStarted>(&started)) {
    (void)b.runtime.block_on(bench::job_end(std::move(events), run->job));
  }
}

// The session is opened by a run ahead of those measured; the fewest: the
// statement and the transaction probe after it.
void BM_RoundTripsSecondRun(benchmark::State& state, Db db) {
  if (Far* far = far_of(db)) run_in_tab(*far);
  measure(state, db, 2, run_in_tab);
}

// The fewest: the statement, the transaction probe, and the reset with the
// session's set-up.
void BM_RoundTripsAgentRunAfterTheFirst(benchmark::State& state, Db db) {
  if (Far* far = far_of(db)) run_as_agent(*far);
  measure(state, db, 3, run_as_agent);
}

// A reviewed column added through the designer. "lock_held" counts the
// round trips from the lock's statement to its release, which other
// sessions wait through; its goal is 3 at most.
void BM_RoundTripsDesignerApply(benchmark::State& state, Db db) {
  Far* far = far_of(db);
  const std::string table = std::string(table_name) + "_designer";
  if (far == nullptr || !bench::make_ten_column_table(db, table, 10)) {
    state.SkipWithError("the engine's server is not set or could not be reached");
    return;
  }
  bench::PgEngineBench& b = far->socket->pg();
  const core::TableRef ref{bench::bench_schema(db), table};
  far->proxy->watch(db == Db::Postgres ? "LOCK TABLE" : "LOCK TABLES", db == Db::Postgres ? "COMMIT" : "UNLOCK TABLES");
  std::uint64_t plan = 0;
  int added = 0;
  double held = 0;
  measure(
      state, db, 3,
      [&](Far&) {
        auto applied = b.runtime.block_on(engine::apply_designer_draft(b.engine, engine::ApplySchemaRequest{plan, false, {}}));
        if (!applied || applied->error) state.SkipWithError("the apply failed");
      },
      [&](Far&) {
        core::SchemaChange change{
            core::SchemaChange::AddColumn{core::ColumnSpec{"added_" + std::to_string(++added), "int", std::nullopt, true}}};
        const engine::PlanKind kind = engine::plan_kind_of(change);
        auto reviewed = b.runtime.block_on(engine::check_designer_draft(b.engine, b.handle, ref, std::move(change), kind,
                                                                        "Connect before reviewing this draft."));
        plan = reviewed ? reviewed->plan_id : 0;
      },
      [&](Far& f) { held += static_cast<double>(f.proxy->take_watched().value_or(0)); });
  state.counters["lock_held"] = held / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(BM_RoundTripsOpenTable, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsOpenTable, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsPageWithFilter, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsPageWithFilter, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsCount, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsCount, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSecondRun, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSecondRun, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsDesignerApply, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsDesignerApply, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsAgentRunAfterTheFirst, postgres, Db::Postgres)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsAgentRunAfterTheFirst, mariadb, Db::MariaDb)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
