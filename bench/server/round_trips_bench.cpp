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

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../engine/engine_tables_bench.h"
#include "engine/designer/table_designer_apply.h"
#include "engine/designer/table_designer_review.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/connect_connection.h"
#include "engine/store/store.h"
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

// Connected through a relay of its own to `database` (the server's own
// when empty) as `user` (the server's when empty; a user named here has its
// name for password), or none when the server is not set or cannot be
// reached.
std::unique_ptr<Far> make_far(Db db, const std::string& database = {}, const std::string& user = {}) {
  const auto url = bench::db_url(db);
  if (!url) return nullptr;
  auto far = std::make_unique<Far>();
  far->proxy = std::make_unique<bench::DelayProxy>(static_cast<std::uint16_t>(url->port_number()), one_way);
  engine::SavedConnection c;
  c.id = c.name = "bench";
  c.engine = db == Db::Postgres ? core::EngineKind::Postgres : core::EngineKind::MySql;
  c.host = "127.0.0.1";
  c.port = far->proxy->port();
  c.username = user.empty() ? std::string(url->user()) : user;
  c.database = database.empty() ? std::string(url->path()).substr(1) : database;
  c.ssl = core::SslMode::Off;
  auto engine = std::make_unique<bench::PgEngineBench>();
  const std::string password = user.empty() ? std::string(url->password()) : user;
  if (!bench::connect_engine_bench(*engine, c, engine::SecretChange::set(password))) return nullptr;
  far->socket = bench::PgSocketBench::over(std::move(engine));
  far->table = R"({"conn":)" + far->socket->conn() + R"(,"schema":")" +
               (db == Db::MariaDb && !database.empty() ? database : bench::bench_schema(db)) + R"(","name":")" +
               table_name + '"';
  return far;
}

// Made once per engine and never destroyed: ending its session at exit
// would push to the socket while the reply writers' tables are going.
Far* far_of(Db db) {
  static Far* made[2] = {nullptr, nullptr};
  Far*& slot = made[db == Db::Postgres ? 0 : 1];
  if (slot != nullptr) return slot;
  if (!bench::make_ten_column_table(db, table_name, 1000)) return nullptr;
  slot = make_far(db).release();
  return slot;
}

// Times `wait` once per iteration, `before` and `after` untimed around it.
void measure_on(benchmark::State& state, Far* far, double floor, const std::function<void(Far&)>& wait,
                const std::function<void(Far&)>& before = {}, const std::function<void(Far&)>& after = {}) {
  if (far == nullptr) {
    state.SkipWithError("the engine's server is not set or could not be reached");
    return;
  }
  double trips = 0;
  double counted = 0;
  double connections = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (before) before(*far);
    far->proxy->take_round_trips();
    far->proxy->take_connections();
    state.ResumeTiming();
    // With the relay's log on, where each timed wait begins and ends.
    const bool logged = std::getenv("VESK_BENCH_PROXY_LOG") != nullptr;
    if (logged) std::fprintf(stderr, "---- timed wait\n");
    const auto start = std::chrono::steady_clock::now();
    wait(*far);
    const auto took = std::chrono::steady_clock::now() - start;
    if (logged) std::fprintf(stderr, "---- end of the timed wait\n");
    state.PauseTiming();
    counted += static_cast<double>(far->proxy->take_round_trips());
    connections += static_cast<double>(far->proxy->take_connections());
    trips += std::chrono::duration<double>(took) / far->proxy->round_trip();
    if (after) after(*far);
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["round_trips"] = std::round(trips / n * 10) / 10;
  state.counters["counted"] = counted / n;
  state.counters["connections"] = connections / n;
  state.counters["floor"] = floor;
  state.counters["ratio"] = trips / n / floor;
}

void measure(benchmark::State& state, Db db, double floor, const std::function<void(Far&)>& wait,
             const std::function<void(Far&)>& before = {}, const std::function<void(Far&)>& after = {}) {
  measure_on(state, far_of(db), floor, wait, before, after);
}

void forget(Far& far) { far.socket->ask("forgetTable", far.table + "}"); }
void open(Far& far) { far.socket->ask("openTable", far.table + "}"); }

void BM_RoundTripsOpenTable(benchmark::State& state, Db db) {
  measure(state, db, 2, open, {}, forget);
}

// The page and its count are read at once, on two pooled connections: one
// page ahead of those measured has the pool hold both, as it does once the
// owner has paged at all.
void BM_RoundTripsPageWithFilter(benchmark::State& state, Db db) {
  int value = 0;
  const auto page = [&](Far& far) {
    far.socket->ask("page", far.table + R"(,"offset":0,"limit":100,"query":{"filters":[{"column":"a","op":"Is","value":")" +
                                std::to_string(++value) + R"("}]}})");
  };
  if (Far* far = far_of(db)) {
    open(*far);
    page(*far);
    forget(*far);
  }
  measure(state, db, 2, page, open, forget);
}

void BM_RoundTripsCount(benchmark::State& state, Db db) {
  measure(state, db, 1, [](Far& far) { far.socket->ask("count", far.table + "}"); }, open, forget);
}

void run_in_tab(Far& far, int tab = 1) {
  const std::string started =
      far.socket->ask("runQuery", R"({"conn":)" + far.socket->conn() + R"(,"tab":)" + std::to_string(tab) +
                                      R"(,"sql":"SELECT 1","scope":"all","atomic":false})");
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

// A whole table to a CSV file: the fewest are its structure and its rows.
void BM_RoundTripsExportTable(benchmark::State& state, Db db) {
  const std::string path = "/tmp/vesk_round_trips_export_" + std::to_string(::getpid()) + ".csv";
  measure(state, db, 2, [&](Far& far) {
    const std::string started = far.socket->ask(
        "exportStart", R"({"conn":)" + far.socket->conn() + R"(,"spec":{"table":{"schema":")" + bench::bench_schema(db) +
                           R"(","name":")" + table_name + R"("},"format":"csv","scope":{"kind":"all"},"path":")" + path +
                           R"(","overwrite":true}})");
    const std::size_t at = started.find(R"("jobId":)");
    if (at == std::string::npos) {
      state.SkipWithError("the export did not start");
      return;
    }
    far.socket->wait_jobs("job.ended", {started.substr(at + 8, started.find_first_of(",}", at + 8) - at - 8)});
  });
  std::remove(path.c_str());
}

// The session is opened by a run ahead of those measured; the fewest: the
// statement, whose answer also tells the transaction's state.
void BM_RoundTripsSecondRun(benchmark::State& state, Db db) {
  if (Far* far = far_of(db)) run_in_tab(*far);
  measure(state, db, 1, [](Far& far) { run_in_tab(far); });
}

// A run in a tab that has no session yet, closed again after it. The
// fewest: the login's own (PostgreSQL's startup and the two steps of the
// test servers' SCRAM exchange; MariaDB's greeting answered), the
// session's set-up and the statement.
void BM_RoundTripsFirstRun(benchmark::State& state, Db db) {
  int tab = 100;
  measure(
      state, db, db == Db::Postgres ? 5 : 3, [&](Far& far) { run_in_tab(far, ++tab); }, {},
      [&](Far& far) {
        far.socket->ask("closeSession", R"({"conn":)" + far.socket->conn() + R"(,"tab":)" + std::to_string(tab) + "}");
      });
}

// One changed cell of an open table saved. The fewest: the change with its
// transaction (sent together) and the reading of the saved row.
void BM_RoundTripsSaveOfOneEdit(benchmark::State& state, Db db) {
  int value = 0;
  bool saved = true;
  measure(
      state, db, 2,
      [&](Far& far) { saved = saved && far.socket->ask("save", far.table + "}").find("applied") != std::string::npos; },
      [&](Far& far) {
        open(far);
        far.socket->ask("page", far.table + R"(,"offset":0,"limit":100})");
        far.socket->ask("stageCell", far.table + R"(,"key":["1"],"column":"a","value":")" + std::to_string(++value) +
                                         R"("})");
      },
      forget);
  if (!saved) state.SkipWithError("the save was not applied");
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
  // MariaDB releases the lock within the change's compound statement, by
  // the transaction it begins there.
  far->proxy->watch(db == Db::Postgres ? "LOCK TABLE" : "LOCK TABLES",
                    db == Db::Postgres ? "COMMIT" : "START TRANSACTION");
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
BENCHMARK_CAPTURE(BM_RoundTripsExportTable, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsExportTable, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSecondRun, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSecondRun, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsDesignerApply, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsDesignerApply, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsFirstRun, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsFirstRun, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSaveOfOneEdit, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsSaveOfOneEdit, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsAgentRunAfterTheFirst, postgres, Db::Postgres)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripsAgentRunAfterTheFirst, mariadb, Db::MariaDb)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The job id of a reply that started one, or empty.
std::string job_of(const std::string& reply) {
  const std::size_t at = reply.find(R"("jobId":)");
  if (at == std::string::npos) return {};
  return reply.substr(at + 8, reply.find_first_of(",}", at + 8) - at - 8);
}

// A member's text as written in a reply ("planId", "draftId"), or empty.
std::string number_of(const std::string& reply, const std::string& key) {
  const std::size_t at = reply.find('"' + key + R"(":)");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 3;
  return reply.substr(from, reply.find_first_of(",}", from) - from);
}

// printf, not echo: the shell's echo reads psql's "\c" as its own escape and
// drops everything after it.
bool run_client(Db db, const std::string& sql) {
  const auto client = bench::client_command(db);
  return client && bench::shell("printf '%s\\n' " + bench::shell_quote(sql) + " | " + *client + " > /dev/null");
}

// 200 rows of a CSV file imported into a table the import creates, from
// the start to the job's end (the draft parsed, mapped and validated before
// it). The fewest: the table's creation, the rows, their commit, and the
// structure read they are checked against.
void BM_RoundTripsImportIntoNewTable(benchmark::State& state, Db db) {
  std::string csv = "id,qty,note\n";
  for (int i = 1; i <= 200; ++i) csv += std::to_string(i) + "," + std::to_string(i * 10) + ",row " + std::to_string(i) + "\n";
  std::string csv_json = "\"";
  for (const char c : csv) csv_json += c == '\n' ? std::string("\\n") : std::string(1, c);
  csv_json += '"';
  int made = 0;
  std::string draft;
  std::string table;
  measure(
      state, db, 4,
      [&](Far& far) {
        const std::string job = job_of(far.socket->ask("importStart", R"({"draftId":)" + draft + "}"));
        if (job.empty()) {
          state.SkipWithError("the import did not start");
          return;
        }
        far.socket->wait_jobs("job.ended", {job});
      },
      [&](Far& far) {
        table = std::string(table_name) + "_import_" + std::to_string(++made);
        (void)run_client(db, "DROP TABLE IF EXISTS " + table + ";");
        draft = number_of(
            far.socket->ask("importParse", R"({"conn":)" + far.socket->conn() + R"(,"format":"csv","text":)" + csv_json + "}"),
            "draftId");
        const std::string target = R"({"kind":"new","schema":")" + bench::bench_schema(db) + R"(","name":")" + table + R"("})";
        far.socket->ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}");
        const std::string checked = far.socket->ask("importValidate", R"({"draftId":)" + draft + "}");
        if (checked.find(R"("ready":true)") == std::string::npos) state.SkipWithError("the import was not ready");
      },
      [&](Far&) { (void)run_client(db, "DROP TABLE IF EXISTS " + table + ";"); });
}

// The designer's review of a column to add. The fewest: the table's
// structure and the plan's checks against the catalog.
void BM_RoundTripsPlanSchema(benchmark::State& state, Db db) {
  const std::string table = std::string(table_name) + "_plan";
  if (!bench::make_ten_column_table(db, table, 10)) {
    state.SkipWithError("the engine's server is not set or could not be reached");
    return;
  }
  std::string plan;
  measure(
      state, db, 2,
      [&](Far& far) {
        plan = number_of(far.socket->ask("planSchema", R"({"conn":)" + far.socket->conn() + R"(,"table":{"schema":")" +
                                                           bench::bench_schema(db) + R"(","name":")" + table +
                                                           R"("},"change":{"op":"addColumn","name":"added","typeName":"int","nullable":true}})"),
                         "planId");
        if (plan.empty()) state.SkipWithError("the review failed");
      },
      {}, [&](Far& far) { far.socket->ask("discardSchemaPlan", R"({"planId":)" + plan + "}"); });
}

// The reviewed column applied through "applySchema", as the owner waits for
// it (the catalog's refresh after it included). The fewest: the lock with
// the structure read under it, the change, and its commit.
void BM_RoundTripsApplySchema(benchmark::State& state, Db db) {
  const std::string table = std::string(table_name) + "_apply";
  if (!bench::make_ten_column_table(db, table, 10)) {
    state.SkipWithError("the engine's server is not set or could not be reached");
    return;
  }
  std::string plan;
  int added = 0;
  measure(
      state, db, 3,
      [&](Far& far) {
        const std::string applied = far.socket->ask("applySchema", R"({"planId":)" + plan + R"(,"understood":false})");
        if (applied.find(R"("error":null)") == std::string::npos) state.SkipWithError("the apply failed");
      },
      [&](Far& far) {
        plan = number_of(far.socket->ask("planSchema", R"({"conn":)" + far.socket->conn() + R"(,"table":{"schema":")" +
                                                           bench::bench_schema(db) + R"(","name":")" + table +
                                                           R"("},"change":{"op":"addColumn","name":"added_)" +
                                                           std::to_string(++added) + R"(","typeName":"int","nullable":true}})"),
                         "planId");
      });
}

// A database of its own holding three small tables, which the search reads
// (on MariaDB as a user that sees only that database: a search there reads
// every database the user may read).
Far* search_far_of(Db db) {
  static Far* made[2] = {nullptr, nullptr};
  Far*& slot = made[db == Db::Postgres ? 0 : 1];
  if (slot != nullptr) return slot;
  constexpr const char* database = "vesk_rt_search";
  std::string tables;
  for (const char* name : {"fruit", "shop", "stock"}) {
    tables += std::string("CREATE TABLE ") + name + " (id int PRIMARY KEY, label varchar(40));INSERT INTO " + name +
              " VALUES (1, 'apple'), (2, 'pear'), (3, 'plum');";
  }
  const bool made_database =
      db == Db::Postgres
          ? run_client(db, std::string("DROP DATABASE IF EXISTS ") + database + ";") &&
                run_client(db, std::string("CREATE DATABASE ") + database + ";") &&
                run_client(db, std::string("\\c ") + database + "\n" + tables)
          : run_client(db, std::string("DROP DATABASE IF EXISTS ") + database + "; CREATE DATABASE " + database +
                               "; USE " + database + "; " + tables + "DROP USER IF EXISTS " + database +
                               "; CREATE USER " + database + " IDENTIFIED BY '" + database + "'; GRANT ALL ON " +
                               database + ".* TO " + database + ";");
  if (!made_database) return nullptr;
  slot = make_far(db, database, db == Db::MariaDb ? database : std::string()).release();
  return slot;
}

// A search of the three tables for a word, from its start to its end. The
// fewest: the list of the tables and their readings sent together.
void BM_RoundTripsSearchThreeTables(benchmark::State& state, Db db) {
  measure_on(state, search_far_of(db), 2, [](Far& far) {
    const std::string started =
        far.socket->ask("searchStart", R"({"conn":)" + far.socket->conn() + R"(,"text":"apple","includeViews":false})");
    // The end of this search: a push of the one before may still be kept.
    const std::size_t at = started.find(R"("searchId":)");
    if (at == std::string::npos) return;
    const std::string id = started.substr(at + 11, started.find_first_of(",}", at + 11) - at - 11);
    far.socket->wait_push("search.ended", R"("searchId":)" + id + ",");
  });
}

// Completion of a column of the open table after WHERE.
void BM_RoundTripsCompletion(benchmark::State& state, Db db) {
  const std::string sql = std::string("SELECT * FROM ") + table_name + " WHERE ";
  measure(state, db, 1, [&](Far& far) {
    far.socket->ask("complete", R"({"conn":)" + far.socket->conn() + R"(,"sql":")" + sql + R"(","offset":)" +
                                    std::to_string(sql.size()) + "}");
  });
}

// The fewest for a wait that opens the probe's connection and the pool's,
// as a connect makes them: six where a login is MariaDB's greeting answered,
// and on PostgreSQL two more for each login, the two steps of the test
// servers' SCRAM exchange (as for a tab's first run).
double two_logins_floor(Db db) { return db == Db::Postgres ? 10 : 6; }

// The form's Test of the saved connection.
void BM_RoundTripsTestConnection(benchmark::State& state, Db db) {
  measure(state, db, two_logins_floor(db), [&](Far& far) {
    const std::string tested = far.socket->ask("testConnection", R"({"id":"bench"})");
    if (tested.find(R"("error")") != std::string::npos && tested.find(R"("result")") == std::string::npos) {
      state.SkipWithError("the test failed");
    }
  });
}

// A second saved connection to the same server, connected and closed again.
void BM_RoundTripsConnect(benchmark::State& state, Db db) {
  Far* far = far_of(db);
  const auto url = bench::db_url(db);
  if (far != nullptr && url) {
    engine::SavedConnection c;
    c.id = c.name = "bench_connect";
    c.engine = db == Db::Postgres ? core::EngineKind::Postgres : core::EngineKind::MySql;
    c.host = "127.0.0.1";
    c.port = far->proxy->port();
    c.username = url->user();
    c.database = std::string(url->path()).substr(1);
    c.ssl = core::SslMode::Off;
    if (!far->socket->pg().engine->store->upsert_connection(c, engine::SecretChange::set(std::string(url->password())),
                                                            engine::SecretChange::keep())) {
      far = nullptr;
    }
  }
  measure_on(
      state, far, two_logins_floor(db),
      [&](Far& f) {
        bench::PgEngineBench& b = f.socket->pg();
        auto connected = b.runtime.block_on(engine::connect_connection(b.engine, "bench_connect", std::nullopt));
        if (!connected || !connected->if_open()) state.SkipWithError("the connect failed");
      },
      {},
      [](Far& f) {
        bench::PgEngineBench& b = f.socket->pg();
        (void)b.runtime.block_on(engine::disconnect_connection(b.engine, "bench_connect", {}, true));
      });
}

#define VESK_ROUND_TRIPS_LINE(name)                                                              \
  BENCHMARK_CAPTURE(name, postgres, Db::Postgres)->Iterations(3)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(name, mariadb, Db::MariaDb)->Iterations(3)->Unit(benchmark::kMillisecond)

VESK_ROUND_TRIPS_LINE(BM_RoundTripsImportIntoNewTable);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsPlanSchema);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsApplySchema);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsSearchThreeTables);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsCompletion);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsTestConnection);
VESK_ROUND_TRIPS_LINE(BM_RoundTripsConnect);

}  // namespace
