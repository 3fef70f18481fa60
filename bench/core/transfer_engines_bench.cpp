// Row import from CSV on MariaDB and SQLite through the core's import job
// (reading the file, mapping, preparing and running it), each against its
// anchors measured in the same run on the same file: the mariadb client's
// LOAD DATA LOCAL INFILE and the sqlite3 shell's .import, and each
// database's own client running the statements the import runs. 200,000
// rows.
// MariaDB needs VESK_TEST_MYSQL (scripts/bench, or start_test_servers) and is
// skipped without it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/process/run_child.h"
#include "base/runtime/runtime.h"
#include "core/engine/open_engine_connection.h"
#include "csv_import_run.h"

namespace {

using namespace vesk;

// Six benchmarks share one generated CSV and two target tables, one per database, which are set up
// on first use and kept until the process exits. An iteration empties its table, then loads the
// file through a command-line client or through the import job. The client runs leave their
// seconds in file-level variables, and the job runs divide their own time by those. Registration
// order therefore matters: a ratio is reported only if its anchor finished earlier in the same
// process.
constexpr int row_count = 200'000;
// Pasted unquoted into the SQL and shell commands below, so it has to stay a plain identifier.
const std::string table = "bench_import_target";

// Zero means the anchor has not completed in this process. The job benchmarks test for that before
// dividing, so a skipped or filtered-out anchor drops its counter.
double load_data_seconds = 0;
double sqlite_import_seconds = 0;
double mariadb_inserts_seconds = 0;
double sqlite_inserts_seconds = 0;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CSV file both sides import, made once.
struct Files {
  // The process id keeps concurrent bench processes out of each other's folder. Declared before
  // csv, whose initializer reads it.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk-import-bench-" + std::to_string(getpid()));
  std::filesystem::path csv = folder / "rows.csv";

  Files() {
    std::filesystem::create_directories(folder);
    std::ofstream out(csv, std::ios::binary);
    out << "id,label,amount,at\n";
    for (int g = 1; g <= row_count; ++g) {
      // Integer arithmetic makes the same rows on every run. For g = 7325 the amount is 3662.5
      // (7325 / 2, then 5 because g is odd) and the time is 02:02:05. The hour wraps at 24, so the
      // date never has to advance.
      out << g << ",row number " << g << ',' << g / 2 << '.' << (g % 2 == 0 ? '0' : '5') << ",2024-01-01 "
          << (g / 3600) % 24 / 10 << (g / 3600) % 24 % 10 << ':' << (g / 60) % 60 / 10 << (g / 60) % 60 % 10 << ':'
          << g % 60 / 10 << g % 60 % 10 << '\n';
    }
  }
  // The error_code overload reports a failed removal through its argument, so cleanup at exit does
  // not throw from the destructor.
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Built on the first call, so a run in which every benchmark is skipped before needing the file
// never writes it.
Files& files() {
  static Files made;
  return made;
}

// Keeps a connection together with the runtime that drives it. Members are destroyed in reverse
// order, so the engine handle is released while the runtime still exists.
struct Engine {
  base::Runtime runtime{2};
  core::EngineHandle engine;

  template <class T>
  T block(base::Async<T> work) {
    return bench::block(runtime, std::move(work));
  }
  // Reduces the outcome to success or failure; the error's text is dropped.
  bool execute(std::string sql) { return block(engine->execute_cancelable(std::move(sql))).has_value(); }
};

// Returns null when the connection fails. Engine is held by pointer so the runtime stays at one
// address while ownership moves to the caller.
std::unique_ptr<Engine> open(core::ConnectionSpec spec, std::string password) {
  auto made = std::make_unique<Engine>();
  auto opened = made->block(core::open_engine_connection(std::move(spec), std::move(password)));
  if (!opened) return nullptr;
  made->engine = *opened;
  return made;
}

// Unset, empty and unparsable values all give nullopt, which callers treat as no server
// configured.
std::optional<boost::urls::url> mysql_url() {
  const char* value = std::getenv("VESK_TEST_MYSQL");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto parsed = boost::urls::parse_uri(value);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

// The static initializer runs once, so a null result is remembered as well: after one failed
// setup, later MariaDB benchmarks skip without another attempt. The pointer stays owned here.
Engine* mariadb() {
  static std::unique_ptr<Engine> made = []() -> std::unique_ptr<Engine> {
    const auto url = mysql_url();
    if (!url) return nullptr;
    core::ConnectionSpec spec;
    spec.engine = core::EngineKind::MySql;
    spec.host = url->host();
    spec.port = static_cast<std::uint16_t>(url->port_number());
    spec.user = url->user();
    // The URL path starts with a slash, so "/test" gives the database name "test". The URL has to
    // carry a path for this.
    spec.database = std::string(url->path()).substr(1);
    spec.ssl = core::SslMode::Off;
    auto engine = open(std::move(spec), std::string(url->password()));
    // The table outlives the process on the server, so one left by an earlier run is dropped
    // before it is made anew.
    if (!engine || !engine->execute("DROP TABLE IF EXISTS " + table) ||
        !engine->execute("CREATE TABLE " + table +
                         " (id INT PRIMARY KEY, label TEXT, amount DECIMAL(20,1), at DATETIME) ENGINE=InnoDB")) {
      return nullptr;
    }
    return engine;
  }();
  return made.get();
}

std::filesystem::path sqlite_file() { return files().folder / "bench.db"; }

// Like mariadb(), sets up once and remembers failure. Calling sqlite_file() in the initializer
// finishes building files() first, so at exit the connection is destroyed before the folder
// holding its database is removed.
Engine* sqlite() {
  static std::unique_ptr<Engine> made = []() -> std::unique_ptr<Engine> {
    const std::string create = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, label TEXT, amount NUMERIC, at TEXT)";
    base::ChildCommand command;
    command.program = "/usr/bin/sqlite3";
    command.args = {sqlite_file().string(), create};
    // The shell creates the database file and its table before the engine opens it.
    const base::ChildRunResult created = base::run_child_blocking(std::move(command), std::chrono::minutes(1));
    if (!created || !created->status.success()) return nullptr;
    core::ConnectionSpec spec;
    spec.engine = core::EngineKind::Sqlite;
    spec.file = sqlite_file().string();
    return open(std::move(spec), "");
  }();
  return made.get();
}

// Returns the failure's text, or nullopt on success, so callers read a set value as an error. The
// schema is the database name on MariaDB and "main" on SQLite.
std::optional<std::string> import_file(Engine& e, const std::string& schema, bench::CsvImportTimes* times = nullptr) {
  return bench::run_csv_import(e.runtime, e.engine, {schema, table}, files().csv.string(), times);
}

// True needs both a usable result and a successful exit status, so a client that ran but reported
// failure is not timed as a success.
bool run(base::ChildCommand command) {
  const base::ChildRunResult result = base::run_child_blocking(std::move(command), std::chrono::minutes(10));
  return result && result->status.success();
}

void BM_MariaDbLoadData(benchmark::State& state) {
  Engine* e = mariadb();
  const auto url = mysql_url();
  if (!e || !url) return state.SkipWithError("VESK_TEST_MYSQL is not set or the table could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    // The file repeats ids 1 to 200,000, so rows left from an earlier load would collide on the
    // primary key.
    e->execute("TRUNCATE TABLE " + table);
    state.ResumeTiming();
    base::ChildCommand command;
    command.program = "/usr/bin/mariadb";
    // The client accepts --no-defaults only as its first argument; it keeps option files from
    // changing the run. IGNORE 1 LINES passes over the CSV header.
    command.args = {"--no-defaults", "--local-infile=1", "-h", std::string(url->host()), "-P",
                    std::string(url->port()), "-u", std::string(url->user()), std::string(url->path()).substr(1), "-e",
                    "LOAD DATA LOCAL INFILE '" + files().csv.string() + "' INTO TABLE " + table +
                        " FIELDS TERMINATED BY ',' IGNORE 1 LINES"};
    // Passed in the environment, which keeps the password out of the process's argument list.
    command.env = {{"MYSQL_PWD", std::string(url->password())}};
    // Taken after the arguments are built, because files() may write the whole CSV on its first
    // use there and that must not count toward the anchor.
    const auto start = std::chrono::steady_clock::now();
    if (!run(std::move(command))) return state.SkipWithError("LOAD DATA failed");
    load_data_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

// The import's own statements, from a script made beforehand.
std::optional<std::string> write_script(Engine& e, const std::string& schema, const std::filesystem::path& script) {
  return bench::write_import_script(e.runtime, e.engine, {schema, table}, files().csv.string(), script.string());
}

// The mariadb client running the import's statements.
void BM_MariaDbImportInserts(benchmark::State& state) {
  Engine* e = mariadb();
  const auto url = mysql_url();
  if (!e || !url) return state.SkipWithError("VESK_TEST_MYSQL is not set or the table could not be made");
  const std::filesystem::path script = files().folder / "mariadb-import.sql";
  // Written before the loop, so the anchor times the client running the statements and not the
  // work of producing them.
  if (auto failed = write_script(*e, std::string(url->path()).substr(1), script)) {
    return state.SkipWithError(failed->c_str());
  }
  for (auto _ : state) {
    state.PauseTiming();
    e->execute("TRUNCATE TABLE " + table);
    state.ResumeTiming();
    base::ChildCommand command;
    command.program = "/usr/bin/mariadb";
    command.args = {"--no-defaults", "-h", std::string(url->host()), "-P", std::string(url->port()), "-u",
                    std::string(url->user()), std::string(url->path()).substr(1), "-e", "source " + script.string()};
    command.env = {{"MYSQL_PWD", std::string(url->password())}};
    const auto start = std::chrono::steady_clock::now();
    if (!run(std::move(command))) return state.SkipWithError("the mariadb client failed");
    mariadb_inserts_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

void BM_MariaDbImportJobCsv(benchmark::State& state) {
  Engine* e = mariadb();
  if (!e) return state.SkipWithError("VESK_TEST_MYSQL is not set or the table could not be made");
  const auto url = mysql_url();
  double seconds = 0;
  bench::CsvImportTimes times;
  for (auto _ : state) {
    state.PauseTiming();
    e->execute("TRUNCATE TABLE " + table);
    state.ResumeTiming();
    // A separate stopwatch, since the ratios need plain seconds. It covers the whole import_file
    // call, as the anchors cover their whole child process.
    const auto start = std::chrono::steady_clock::now();
    if (auto failed = import_file(*e, std::string(url->path()).substr(1), &times)) {
      return state.SkipWithError(failed->c_str());
    }
    seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  // The times are in seconds, so 0.25 is shown as 250.
  state.counters["read_ms"] = 1000 * times.read;
  state.counters["prepare_ms"] = 1000 * times.prepare;
  state.counters["job_ms"] = 1000 * times.job;
  // Above 1 the job is slower: 3 s against a 1.5 s anchor gives 2.
  if (load_data_seconds > 0) state.counters["time_vs_load_data"] = seconds / load_data_seconds;
  if (mariadb_inserts_seconds > 0) state.counters["vs_client_inserts"] = seconds / mariadb_inserts_seconds;
}

void BM_SqliteShellImport(benchmark::State& state) {
  if (!sqlite()) return state.SkipWithError("the SQLite table could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    // SQLite has no TRUNCATE statement, so a DELETE without a condition empties the table.
    sqlite()->execute("DELETE FROM " + table);
    state.ResumeTiming();
    base::ChildCommand command;
    command.program = "/usr/bin/sqlite3";
    // The table already exists, so .import would take the header line as data without --skip 1.
    command.args = {sqlite_file().string(), ".import --csv --skip 1 " + files().csv.string() + " " + table};
    const auto start = std::chrono::steady_clock::now();
    if (!run(std::move(command))) return state.SkipWithError("sqlite3 .import failed");
    sqlite_import_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

// The sqlite3 shell running the import's statements.
void BM_SqliteShellImportInserts(benchmark::State& state) {
  Engine* e = sqlite();
  if (!e) return state.SkipWithError("the SQLite table could not be made");
  const std::filesystem::path script = files().folder / "sqlite-import.sql";
  if (auto failed = write_script(*e, "main", script)) return state.SkipWithError(failed->c_str());
  for (auto _ : state) {
    state.PauseTiming();
    e->execute("DELETE FROM " + table);
    state.ResumeTiming();
    base::ChildCommand command;
    command.program = "/usr/bin/sqlite3";
    // With -bail the shell stops at the first error, so a broken script does not carry on and get
    // timed as a full import.
    command.args = {"-bail", sqlite_file().string(), ".read " + script.string()};
    const auto start = std::chrono::steady_clock::now();
    if (!run(std::move(command))) return state.SkipWithError("sqlite3 .read failed");
    sqlite_inserts_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}

void BM_SqliteImportJobCsv(benchmark::State& state) {
  Engine* e = sqlite();
  if (!e) return state.SkipWithError("the SQLite table could not be made");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e->execute("DELETE FROM " + table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (auto failed = import_file(*e, "main")) return state.SkipWithError(failed->c_str());
    seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * row_count);
  // The two ratios are guarded separately, so one remains when the other's anchor did not run.
  if (sqlite_import_seconds > 0) state.counters["time_vs_shell_import"] = seconds / sqlite_import_seconds;
  if (sqlite_inserts_seconds > 0) state.counters["vs_client_inserts"] = seconds / sqlite_inserts_seconds;
}

// Each anchor runs before the job it is compared with.
BENCHMARK(BM_MariaDbLoadData)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MariaDbImportInserts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MariaDbImportJobCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteShellImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteShellImportInserts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteImportJobCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
