// A save of 10,000 staged edits (one pasted cell in each of 10,000 rows of a
// ten-column table) through the grid's save, on PostgreSQL, MariaDB and
// SQLite, against the database's own client running the grid's own review
// script of the same kind of changes (its statements in one transaction) on
// a twin table in the same run. Each side keeps its fastest of three runs;
// "ratio_vs_client" is the save's over the client's. PostgreSQL needs
// VESK_TEST_PG and MariaDB VESK_TEST_MYSQL (scripts/bench sets both); each is
// skipped without its server.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "engine/clipboard/clip_paste.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/staged_sql.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_save.h"
#include "engine_tables_bench.h"

namespace {

using namespace vesk;
using bench::Db;

constexpr std::uint32_t staged_rows = 10'000;
// Names of one length, so the script is moved to the twin by replacing one.
constexpr const char* rows_table = "vesk_save_rows";
constexpr const char* twin_table = "vesk_save_twin";
constexpr std::size_t edited_column = 4;  // "d", a short text

struct SaveBench {
  Db db;
  std::filesystem::path file;
  std::unique_ptr<bench::PgEngineBench> b;
  std::string schema;
  int round = 0;

  // Loads every row and pastes a new "d" into each; false when a step failed.
  bool stage() {
    ++round;
    const std::vector<engine::TableColumn> columns = engine::open_table_columns(*b->engine, b->handle, schema, rows_table);
    auto loaded =
        b->runtime.block_on(engine::reload_table_rows(b->engine, b->handle, schema, rows_table, columns, 0, staged_rows));
    if (!loaded) return false;
    engine::PasteAnchor anchor;
    std::string text;
    for (std::uint32_t id = 1; id <= staged_rows; ++id) {
      anchor.row_keys.push_back({std::to_string(id)});
      text += "round " + std::to_string(round) + " row " + std::to_string(id) + "\n";
    }
    anchor.col = edited_column;
    anchor.rows = staged_rows;
    anchor.cols = 1;
    auto pasted = engine::paste_cells(*b->engine, engine::OpenTableRef{b->handle, schema, rows_table}, text, anchor);
    const auto* changes = std::get_if<engine::TableChanges>(&pasted);
    return changes != nullptr && changes->staged.size() == staged_rows;
  }
};

SaveBench* save_bench(Db db) {
  static std::map<Db, std::unique_ptr<SaveBench>> made;
  if (auto it = made.find(db); it != made.end()) return it->second.get();
  auto s = std::make_unique<SaveBench>();
  s->db = db;
  s->file = bench::engine_tables_folder() / "save.db";
  s->schema = bench::bench_schema(db);
  bool ok = bench::make_ten_column_table(db, rows_table, staged_rows, s->file) &&
            bench::make_ten_column_table(db, twin_table, staged_rows, s->file);
  if (ok) s->b = bench::open_db_engine(db, s->file);
  ok = ok && s->b && s->b->runtime.block_on(engine::load_table_structure(s->b->engine, s->b->handle, s->schema, rows_table));
  if (!ok) s.reset();
  if (ok && db != Db::Sqlite) {
    std::atexit([] {
      for (const Db server : {Db::Postgres, Db::MariaDb}) {
        if (const auto client = bench::client_command(server)) {
          (void)bench::shell("echo " + bench::shell_quote(std::string("DROP TABLE IF EXISTS ") + rows_table + ", " +
                                                          twin_table + ";") +
                             " | " + *client + " > /dev/null 2>&1");
        }
      }
    });
  }
  return (made[db] = std::move(s)).get();
}

std::map<Db, double> client_seconds;

void client_script(benchmark::State& state, Db db) {
  SaveBench* s = save_bench(db);
  if (s == nullptr) return state.SkipWithError("the server is not set or the tables could not be made");
  const auto client = bench::client_command(db, s->file);
  const std::filesystem::path path = bench::engine_tables_folder() / "review.sql";
  double fastest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!s->stage()) return state.SkipWithError("the rows could not be staged");
    std::string script = engine::staged_sql_preview(*s->b->engine, s->b->handle, s->schema, rows_table, false);
    (void)engine::discard_staged(*s->b->engine, engine::OpenTableRef{s->b->handle, s->schema, rows_table});
    const std::string from = rows_table;
    for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + from.size())) {
      script.replace(at, from.size(), twin_table);
    }
    std::ofstream(path) << script;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!bench::shell(*client + " < " + bench::shell_quote(path.string()) + " > /dev/null")) {
      return state.SkipWithError("the client failed");
    }
    const double seconds = bench::seconds_since(start);
    state.SetIterationTime(seconds);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  client_seconds[db] = fastest;
}

void save_staged(benchmark::State& state, Db db) {
  SaveBench* s = save_bench(db);
  if (s == nullptr) return state.SkipWithError("the server is not set or the tables could not be made");
  double fastest = 0;
  for (auto _ : state) {
    if (!s->stage()) return state.SkipWithError("the rows could not be staged");
    const auto start = std::chrono::steady_clock::now();
    auto saved = s->b->runtime.block_on(engine::save_table_edits(s->b->engine, s->b->handle, s->schema, rows_table));
    const double seconds = bench::seconds_since(start);
    if (!saved || saved->applied.updated != staged_rows) {
      return state.SkipWithError(saved ? "the save did not write every row" : saved.error().message.c_str());
    }
    state.SetIterationTime(seconds);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  if (const auto client = client_seconds.find(db); client != client_seconds.end() && client->second > 0) {
    state.counters["ratio_vs_client"] = fastest / client->second;
  }
}

// The client's script runs before the save set beside it.
const bool registered = [] {
  for (const Db db : {Db::Postgres, Db::MariaDb, Db::Sqlite}) {
    const std::string suffix = std::string("/") + bench::db_name(db);
    benchmark::RegisterBenchmark(("BM_ClientRunsReviewScript" + suffix).c_str(),
                                 [db](benchmark::State& s) { client_script(s, db); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("BM_SaveStagedEdits" + suffix).c_str(),
                                 [db](benchmark::State& s) { save_staged(s, db); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
