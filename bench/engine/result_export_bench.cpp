// Exporting every row of a query result to a CSV file: a query tab runs
// "SELECT * FROM" a real table of ten columns (10,000 rows held), then the
// result is exported with every row, against the database's own client
// writing the same query to a file (psql's \copy, mariadb --batch --quick,
// sqlite3 -csv), at 100,000 and 1,000,000 rows on each engine, measured side
// by side in one run. Each side keeps its fastest of three runs: on a shared
// machine one run of either varies by a third. Every exported file is read
// back once, untimed: each id of the table exactly once.
//
// The table export (exportStart's job, every row of the table to CSV) is
// measured beside the same client running the export's own statement, as
// the engine builds it, to a CSV file (psql's \copy of it, sqlite3 -csv), at
// 1,000,000 rows on PostgreSQL and SQLite: "ratio_vs_statement".
//
// Counters: "ratio_vs_client" (the export's time over the client's),
// "growth_vs_100k" on the 1,000,000-row lines (the export's time over its
// 100,000-row time; linear is 10) and "peak_rise_MiB" (the highest resident
// size during the export above the resident size before it). PostgreSQL
// needs VESK_TEST_PG and MariaDB VESK_TEST_MYSQL (scripts/bench sets both);
// each is skipped without its server.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/runtime/runtime.h"
#include "core/catalog/grid_column.h"
#include "core/dialect/table_queries.h"
#include "core/bridge/core_client.h"
#include "engine/connections/file_keychain.h"
#include "engine/results/result_export.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/connect_connection.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "engine/store/store.h"
#include "engine/transfer/table_export.h"
#include "../process_memory.h"
#include "pg_engine_bench.h"

namespace {

using namespace vesk;

// Times exports to CSV on three databases, each beside the database's command-line client writing
// the same rows. make_table() builds a table once for each database and size; client_run() times a
// shell command, while result_export() and table_export() drive the engine's jobs and wait for
// their end events. Times pass between benchmarks through maps, so a client line has to run before
// the engine line that divides by it, and 100,000 rows before 1,000,000. The registration at the
// end keeps that order. Without the earlier time, only the counter is left out.
enum class Db { Postgres, MariaDb, Sqlite };

constexpr const char* db_name(Db db) {
  switch (db) {
    case Db::Postgres: return "postgres";
    case Db::MariaDb: return "mariadb";
    case Db::Sqlite: return "sqlite";
  }
  return "";
}

// Unset, empty and unparsable values all come back as none, and the benchmark is then skipped. The
// result is an owned copy, since parse_uri returns a view into the text.
std::optional<boost::urls::url> env_url(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto parsed = boost::urls::parse_uri(value);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

// One folder for the whole process, made at the first call; the SQLite databases and the CSV files
// go into it. mkdtemp fills in the X's in the string's own buffer.
std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-export-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(templ.data()));
  }();
  return folder;
}

// The row count is part of the name, as in vesk_export_bench_100000, so the tables of both sizes
// can exist at once.
std::string table_name(std::uint64_t rows) { return "vesk_export_bench_" + std::to_string(rows); }

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The SQL
// here needs this, with literals such as 'row '.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The password goes through the environment, so psql does not prompt for it. -X skips the user's
// startup file, which could change the output, and ON_ERROR_STOP makes a failed statement end in a
// nonzero status, which shell() reports as false.
std::string psql_prefix(const boost::urls::url& url) {
  return "PGPASSWORD=" + shell_quote(std::string(url.password())) + " psql -X -q -v ON_ERROR_STOP=1 -h " +
         std::string(url.host()) + " -p " + std::string(url.port()) + " -U " + std::string(url.user()) + " -d " +
         std::string(url.path()).substr(1);
}

// TCP is forced because the client takes localhost to mean the Unix socket, where the port in the
// URL would not count. Capital -P is the port; lower-case -p would ask for a password.
std::string mariadb_prefix(const boost::urls::url& url) {
  return "MYSQL_PWD=" + shell_quote(std::string(url.password())) + " mariadb --protocol=tcp -h " +
         std::string(url.host()) + " -P " + std::string(url.port()) + " -u " + std::string(url.user()) + " " +
         std::string(url.path()).substr(1);
}

std::filesystem::path sqlite_file(std::uint64_t rows) { return bench_folder() / ("export-" + std::to_string(rows) + ".db"); }

// The table, made once a run: ten columns of numbers and short texts.
bool make_table(Db db, std::uint64_t rows) {
  // Keeps failures as well as successes, so a server that is not there is tried once for each size
  // and later benchmarks skip straight away.
  static std::map<std::pair<Db, std::uint64_t>, bool> made;
  const auto key = std::pair{db, rows};
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string table = table_name(rows);
  const std::string n = std::to_string(rows);
  bool ok = false;
  if (db == Db::Postgres) {
    if (const auto url = env_url("VESK_TEST_PG")) {
      // generate_series gives id the values 1 to n, which each_row_once() later checks for. For g
      // = 10 the row begins 10, 11, 20, '10', 'row 10', false, 3.3333. The table has no primary
      // key.
      const std::string sql = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                              " AS SELECT g AS id, g + 1 AS a, g * 2 AS b, g::text AS c, 'row ' || g AS d, "
                              "g % 7 = 0 AS e, round(g::numeric / 3, 4) AS f, md5(g::text) AS h, g - 1 AS i, "
                              "'x' AS j FROM generate_series(1, " + n + ") g; ANALYZE " + table;
      ok = shell(psql_prefix(*url) + " -c " + shell_quote(sql) + " >/dev/null");
    }
  } else if (db == Db::MariaDb) {
    if (const auto url = env_url("VESK_TEST_MYSQL")) {
      // The recursion takes a step for every row, so the session's limit has to be above the
      // 1,000,000 rows of the larger table or the sequence would not reach its end.
      const std::string sql =
          "SET SESSION max_recursive_iterations = 100000000; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " +
          table + " (id INT PRIMARY KEY, a INT, b BIGINT, c VARCHAR(20), d VARCHAR(30), e BOOL, f DECIMAL(20,4), "
          "h CHAR(32), i INT, j CHAR(1)) ENGINE=InnoDB; INSERT INTO " + table +
          " WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " + n +
          ") SELECT g, g + 1, g * 2, CAST(g AS CHAR), CONCAT('row ', g), g % 7 = 0, ROUND(g / 3, 4), MD5(g), g - 1, "
          "'x' FROM s";
      ok = shell(mariadb_prefix(*url) + " -e " + shell_quote(sql) + " >/dev/null");
    }
  } else {
    std::filesystem::remove(sqlite_file(rows));
    const std::string sql = "CREATE TABLE " + table +
                            " (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, d TEXT, e INTEGER, f REAL, "
                            "h TEXT, i INTEGER, j TEXT); INSERT INTO " + table +
                            " WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " + n +
                            ") SELECT g, g + 1, g * 2, CAST(g AS TEXT), 'row ' || g, g % 7 = 0, round(g / 3.0, 4), "
                            "hex(g * 2654435761), g - 1, 'x' FROM s";
    ok = shell("sqlite3 " + shell_quote(sqlite_file(rows).string()) + " " + shell_quote(sql));
  }
  made[key] = ok;
  return ok;
}

// The client's command writing the query's rows to `target`.
std::optional<std::string> client_command(Db db, std::uint64_t rows, const std::string& target) {
  const std::string query = "SELECT * FROM " + table_name(rows);
  if (db == Db::Postgres) {
    const auto url = env_url("VESK_TEST_PG");
    if (!url) return std::nullopt;
    // Quoted twice: the target for \copy, and then the whole command for the shell. \copy makes
    // psql itself write the file, so the path is one on this machine and not on the server's.
    return psql_prefix(*url) + " -c " +
           shell_quote("\\copy (" + query + ") TO '" + target + "' WITH (FORMAT csv, HEADER)");
  }
  if (db == Db::MariaDb) {
    const auto url = env_url("VESK_TEST_MYSQL");
    if (!url) return std::nullopt;
    // --quick has the client print rows as they arrive and not hold the whole result first.
    // --batch separates the fields with tabs, not commas, which each_row_once() accepts because it
    // reads only the digits that open a line.
    return mariadb_prefix(*url) + " --batch --quick -e " + shell_quote(query) + " > " + shell_quote(target);
  }
  return "sqlite3 -csv -header " + shell_quote(sqlite_file(rows).string()) + " " + shell_quote(query) + " > " +
         shell_quote(target);
}

core::TableRef table_ref(Db db, std::uint64_t rows) {
  // Only the PostgreSQL and SQLite benchmarks use this; main is the name SQLite gives the database
  // it was opened on.
  return {db == Db::Postgres ? "public" : "main", table_name(rows)};
}

// The table's columns as the engine describes them for an export.
std::vector<core::GridColumn> table_columns(Db db) {
  const bool pg = db == Db::Postgres;
  // Names and order repeat those in make_table() and have to change with it. id stays first
  // because each_row_once() takes the id from the first field.
  const std::pair<const char*, const char*> named[] = {
      {"id", pg ? "integer" : "INTEGER"}, {"a", pg ? "integer" : "INTEGER"}, {"b", pg ? "integer" : "INTEGER"},
      {"c", pg ? "text" : "TEXT"},        {"d", pg ? "text" : "TEXT"},       {"e", pg ? "boolean" : "INTEGER"},
      {"f", pg ? "numeric" : "REAL"},     {"h", pg ? "text" : "TEXT"},       {"i", pg ? "integer" : "INTEGER"},
      {"j", pg ? "text" : "TEXT"}};
  std::vector<core::GridColumn> columns;
  for (const auto& [name, type] : named) {
    core::GridColumn column;
    column.name = name;
    column.data_type = type;
    // Only the SQLite table has a key (its INTEGER PRIMARY KEY).
    if (!pg && column.name == "id") column.pk_ordinal = 1;
    columns.push_back(std::move(column));
  }
  return columns;
}

// The client's command writing the rows of the table export's own statement
// to `target`.
std::optional<std::string> statement_command(Db db, std::uint64_t rows, const std::string& target) {
  const auto columns = table_columns(db);
  // Anything but PostgreSQL is taken as SQLite here, in the dialect and in the command below, so
  // MariaDB cannot be added to these benchmarks by registration alone.
  const auto query = core::export_select_sql(db == Db::Postgres ? core::SqlDialect::Postgres : core::SqlDialect::Sqlite,
                                             table_ref(db, rows), columns, core::ExportRequest{});
  if (!query) return std::nullopt;
  if (db == Db::Postgres) {
    const auto url = env_url("VESK_TEST_PG");
    if (!url) return std::nullopt;
    return psql_prefix(*url) + " -c " +
           shell_quote("\\copy (" + query->sql + ") TO '" + target + "' WITH (FORMAT csv, HEADER)");
  }
  return "sqlite3 -csv -header " + shell_quote(sqlite_file(rows).string()) + " " + shell_quote(query->sql) + " > " +
         shell_quote(target);
}

// Each id from 1 to `rows` exactly once in the first field of the file's
// lines after its header.
bool each_row_once(const std::filesystem::path& file, std::uint64_t rows) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return false;
  // One slot more than there are rows, so an id is its own index and slot 0 stays unused.
  std::vector<bool> seen(rows + 1, false);
  std::uint64_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::size_t end = 0;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == 0) return false;
    const std::uint64_t id = std::stoull(line.substr(0, end));
    if (id < 1 || id > rows || seen[id]) return false;
    seen[id] = true;
  }
  // The ids seen are distinct and within 1 to rows, so an equal count proves that none is missing.
  // With 3 rows, ids 1, 2, 2 fail at the repeat, and ids 1, 2 fail here, 2 against 3. Counting by
  // line works because no value in the table holds a line break.
  return lines == rows;
}

using bench::peak_resident_bytes;
using bench::reset_peak;
using bench::resident_bytes;

using bench::PgEngineBench;

// PgEngineBench serves all three databases here; only the saved connection differs. The table has
// to exist first, as the SQLite connection points at the file make_table() writes.
std::unique_ptr<PgEngineBench> open_engine(Db db, std::uint64_t rows) {
  engine::SavedConnection c;
  c.id = c.name = "bench";
  std::optional<std::string> password;
  if (db == Db::Sqlite) {
    c.engine = core::EngineKind::Sqlite;
    c.file = sqlite_file(rows).string();
  } else {
    const auto url = env_url(db == Db::Postgres ? "VESK_TEST_PG" : "VESK_TEST_MYSQL");
    if (!url) return nullptr;
    c.engine = db == Db::Postgres ? core::EngineKind::Postgres : core::EngineKind::MySql;
    c.host = url->host();
    c.port = static_cast<std::uint16_t>(url->port_number());
    c.username = url->user();
    c.database = std::string(url->path()).substr(1);
    c.ssl = core::SslMode::Off;
    password = std::string(url->password());
  }
  auto b = std::make_unique<PgEngineBench>();
  const auto secret = password ? engine::SecretChange::set(*password) : engine::SecretChange::keep();
  if (!bench::connect_engine_bench(*b, c, secret)) return nullptr;
  return b;
}

// Takes the receiver by reference, so that one subscription can be waited on first for the query
// and then for its export. Events of other jobs are read and dropped; a closed or lost event
// stream counts as not completed.
base::Async<bool> completed(base::BroadcastReceiver<engine::JobEvent>& events, std::uint64_t job) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return false;
    if (event->job_id != job) continue;
    if (const auto* ended = std::get_if<engine::JobEnded>(&event->body)) {
      co_return ended->outcome.state == engine::JobOutcome::State::Completed;
    }
  }
}

base::Async<bool> run_then_export(engine::EngineContext engine, std::uint64_t handle, std::string sql,
                                  std::string path, base::BroadcastReceiver<engine::JobEvent>& events) {
  engine::RunRequest request;
  request.conn = handle;
  request.tab = 1;
  request.sql = std::move(sql);
  request.whole_text = true;
  auto started = co_await engine::start_run(engine, std::move(request));
  if (!std::holds_alternative<engine::RunStarted>(started)) co_return false;
  const std::uint64_t run = std::get<engine::RunStarted>(started).job;
  // The export names the run by its id and starts only after the run has completed.
  if (!co_await completed(events, run)) co_return false;
  engine::ResultExportRequest exporting;
  exporting.run = run;
  exporting.format = core::CopyRowsFormat::Csv;
  exporting.path = std::move(path);
  exporting.overwrite = true;
  exporting.all_rows = true;
  auto job = co_await engine::export_result(engine, std::move(exporting));
  if (job) co_return co_await completed(events, *job);
  co_return false;
}

// Filled through client_run() and read by the export benchmarks; an absent key means the client
// line did not run or failed, and no ratio is shown.
std::map<std::pair<Db, std::uint64_t>, double> client_seconds;
std::map<std::pair<Db, std::uint64_t>, double> statement_seconds;
std::map<Db, double> export_100k_seconds;

// The database's own client running `command` into `target`: its fastest
// run, kept in `fastest_of` once the file holds each row once.
void client_run(benchmark::State& state, Db db, std::uint64_t rows, const std::optional<std::string>& command,
                const std::filesystem::path& target, std::map<std::pair<Db, std::uint64_t>, double>& fastest_of) {
  if (!command) return state.SkipWithError("the server is not set");
  double fastest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!shell(*command)) return state.SkipWithError("the client failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
  // Each run writes over the target, so this reads the file of the last one. The time is stored
  // only after the check passes, so a client that wrote a wrong file never becomes a baseline.
  const bool once = each_row_once(target, rows);
  std::filesystem::remove(target);
  if (!once) return state.SkipWithError("the client's file does not hold each row once");
  fastest_of[{db, rows}] = fastest;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void client_export(benchmark::State& state, Db db, std::uint64_t rows) {
  if (!make_table(db, rows)) return state.SkipWithError("the server is not set or the table could not be made");
  const std::filesystem::path target = bench_folder() / "client.csv";
  client_run(state, db, rows, client_command(db, rows, target.string()), target, client_seconds);
}

void result_export(benchmark::State& state, Db db, std::uint64_t rows) {
  if (!make_table(db, rows)) return state.SkipWithError("the server is not set or the table could not be made");
  std::unique_ptr<PgEngineBench> b = open_engine(db, rows);
  if (!b) return state.SkipWithError("the connection failed");
  // Subscribed before the first job starts, so no end event comes too early to be seen, and used
  // for all iterations.
  auto events = b->engine->jobs->subscribe();
  const std::filesystem::path target = bench_folder() / "vesk.csv";
  const std::string sql = "SELECT * FROM " + table_name(rows);
  double fastest = 0;
  std::size_t peak_rise = 0;
  bool once = true;
  for (auto _ : state) {
    // Baseline first, then the peak reset, then the clock: the rise covers this iteration alone,
    // and neither step counts in the time.
    const std::size_t before = resident_bytes();
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    if (!b->runtime.block_on(run_then_export(b->engine, b->handle, sql, target.string(), events))) {
      return state.SkipWithError("the export did not complete");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken before the file is read back, so the check's own memory stays out of the peak.
    const std::size_t peak = peak_resident_bytes();
    if (peak > before) peak_rise = std::max(peak_rise, peak - before);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
    state.PauseTiming();
    once = once && each_row_once(target, rows);
    state.ResumeTiming();
  }
  std::filesystem::remove(target);
  if (!once) return state.SkipWithError("the exported file does not hold each row once");
  state.counters["peak_rise_MiB"] = static_cast<double>(peak_rise) / (1024.0 * 1024.0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  if (const auto client = client_seconds.find({db, rows}); client != client_seconds.end() && client->second > 0) {
    state.counters["ratio_vs_client"] = fastest / client->second;
  }
  // The smaller size records its time for the larger one to divide by: 0.4 s and then 4.4 s show
  // as 11, a little worse than linear.
  if (rows == 100'000) {
    export_100k_seconds[db] = fastest;
  } else if (const auto small = export_100k_seconds.find(db); small != export_100k_seconds.end()) {
    state.counters["growth_vs_100k"] = fastest / small->second;
  }
}

void statement_export(benchmark::State& state, Db db, std::uint64_t rows) {
  if (!make_table(db, rows)) return state.SkipWithError("the server is not set or the table could not be made");
  const std::filesystem::path target = bench_folder() / "statement.csv";
  // Uses the same timing and check as client_export(), but its times go to a map of their own, so
  // the two baselines do not overwrite each other at 1,000,000 rows.
  client_run(state, db, rows, statement_command(db, rows, target.string()), target, statement_seconds);
}

void table_export(benchmark::State& state, Db db, std::uint64_t rows) {
  if (!make_table(db, rows)) return state.SkipWithError("the server is not set or the table could not be made");
  std::unique_ptr<PgEngineBench> b = open_engine(db, rows);
  if (!b) return state.SkipWithError("the connection failed");
  const std::filesystem::path target = bench_folder() / "table.csv";
  double fastest = 0;
  std::size_t peak_rise = 0;
  bool once = true;
  for (auto _ : state) {
    // Built anew in every iteration because start_table_export() is handed the spec by move.
    engine::TableExportSpec spec;
    spec.table = table_ref(db, rows);
    spec.format = core::ExportFormat::Csv;
    spec.scope.value = engine::TableExportScope::All{};
    spec.path = target.string();
    spec.overwrite = true;
    spec.bom = false;
    // job_end() consumes its receiver, so each iteration subscribes again, and does so before the
    // start because a short job could end before anyone listens.
    auto events = b->engine->jobs->subscribe();
    const std::size_t before = resident_bytes();
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    auto started = b->runtime.block_on(engine::start_table_export(b->engine, b->handle, std::move(spec)));
    if (!started) return state.SkipWithError(started.error().message.c_str());
    const engine::JobOutcome outcome = b->runtime.block_on(bench::job_end(std::move(events), *started));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.error) return state.SkipWithError(outcome.error->message.c_str());
    const std::size_t peak = peak_resident_bytes();
    if (peak > before) peak_rise = std::max(peak_rise, peak - before);
    if (fastest == 0 || seconds < fastest) fastest = seconds;
    state.PauseTiming();
    once = once && each_row_once(target, rows);
    state.ResumeTiming();
  }
  std::filesystem::remove(target);
  if (!once) return state.SkipWithError("the exported file does not hold each row once");
  state.counters["peak_rise_MiB"] = static_cast<double>(peak_rise) / (1024.0 * 1024.0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  if (const auto statement = statement_seconds.find({db, rows});
      statement != statement_seconds.end() && statement->second > 0) {
    state.counters["ratio_vs_statement"] = fastest / statement->second;
  }
}

// Manual timing: the exported file is read back between iterations.
const bool registered = [] {
  for (const Db db : {Db::Postgres, Db::MariaDb, Db::Sqlite}) {
    for (const std::uint64_t rows : {std::uint64_t{100'000}, std::uint64_t{1'000'000}}) {
      const std::string suffix = std::string("/") + db_name(db) + "/" + std::to_string(rows);
      // db and rows are captured by value: the benchmarks run after these loops have ended.
      benchmark::RegisterBenchmark(("BM_ClientExportToCsvFile" + suffix).c_str(),
                                   [db, rows](benchmark::State& s) { client_export(s, db, rows); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_ExportResultToCsvFile" + suffix).c_str(),
                                   [db, rows](benchmark::State& s) { result_export(s, db, rows); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3)
          ->UseRealTime();
    }
  }
  for (const Db db : {Db::Postgres, Db::Sqlite}) {
    const std::uint64_t rows = 1'000'000;
    const std::string suffix = std::string("/") + db_name(db) + "/" + std::to_string(rows);
    benchmark::RegisterBenchmark(("BM_ClientTableExportStatementToCsvFile" + suffix).c_str(),
                                 [db, rows](benchmark::State& s) { statement_export(s, db, rows); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_ExportTableToCsvFile" + suffix).c_str(),
                                 [db, rows](benchmark::State& s) { table_export(s, db, rows); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  }
  // Initialising this constant is what registers the benchmarks, before main runs them.
  return true;
}();

}  // namespace
