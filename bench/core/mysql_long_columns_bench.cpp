// A filtered page of a MariaDB table whose columns declare gigabytes (JSON,
// LONGTEXT, LONGBLOB) and MEDIUMTEXT while its values are small: the time of
// one page read with parameters (the table grid's filtered page and the
// re-read after a save) and the rise of the process's peak memory over the
// run, against the anchor measured in the same run: the mariadb client
// reading the same rows to /dev/null. Needs VESK_TEST_MYSQL; skipped
// without it. The table lives in a database of its own, dropped at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/runtime/runtime.h"
#include "core/driver/mysql_connection.h"

namespace {

using namespace vesk;

constexpr const char* database = "vesk_long_columns_bench";
constexpr int row_count = 2000;
constexpr const char* page_sql =
    "SELECT id, doc, body, note, data FROM vesk_long_columns_bench.wide WHERE id > ? ORDER BY id LIMIT 100";

double client_seconds = 0;

std::optional<boost::urls::url> mysql_server_url() {
  const char* value = std::getenv("VESK_TEST_MYSQL");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto url = boost::urls::parse_uri(value);
  if (!url) return std::nullopt;
  return boost::urls::url(*url);
}

std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

template <class T>
base::Async<std::optional<T>> wrapped(base::Async<T> task) {
  co_return co_await std::move(task);
}

struct Bench {
  base::Runtime runtime{2};
  std::optional<core::MySqlConnection> connection;

  template <class T>
  T run(base::Async<T> task) {
    return std::move(*runtime.block_on(wrapped(std::move(task))));
  }
};

// One connection and the table for every benchmark of the run.
Bench* shared_bench() {
  static std::unique_ptr<Bench> made = []() -> std::unique_ptr<Bench> {
    const auto url = mysql_server_url();
    if (!url) return nullptr;
    core::MySqlConnectOptions options;
    options.host = url->host();
    options.port = static_cast<std::uint16_t>(url->port_number());
    options.user = url->user();
    options.password = std::string(url->password());
    options.ssl_mode = core::MySqlSslMode::Disabled;
    auto b = std::make_unique<Bench>();
    auto connected = b->run(core::MySqlConnection::connect(options));
    if (!connected) return nullptr;
    b->connection.emplace(std::move(*connected));
    const std::string setup[] = {
        std::string("DROP DATABASE IF EXISTS ") + database,
        std::string("CREATE DATABASE ") + database,
        std::string("CREATE TABLE ") + database +
            ".wide (id INT PRIMARY KEY, doc JSON, body LONGTEXT, note MEDIUMTEXT, data LONGBLOB)",
        std::string("INSERT INTO ") + database +
            ".wide SELECT seq, JSON_OBJECT('n', seq), REPEAT('b', 200), CONCAT('note ', seq), UNHEX('00FF') FROM " +
            database + ".seq_1_to_" + std::to_string(row_count),
    };
    for (const auto& sql : setup) {
      if (!b->run(b->connection->execute(sql))) return nullptr;
    }
    return b;
  }();
  // Registered after the table is made, so it runs before `made` goes.
  static const bool cleanup_registered = made && std::atexit([] {
    Bench* b = shared_bench();
    (void)b->run(b->connection->execute(std::string("DROP DATABASE IF EXISTS ") + database));
    b->connection->close();
  }) == 0;
  (void)cleanup_registered;
  return made.get();
}

void BM_MariadbClientPage(benchmark::State& state) {
  const auto url = mysql_server_url();
  if (!url || shared_bench() == nullptr) {
    state.SkipWithError("VESK_TEST_MYSQL is not set or the table could not be made");
    return;
  }
  std::string sql = page_sql;
  sql.replace(sql.find('?'), 1, "1000");
  const std::string command = "MYSQL_PWD='" + std::string(url->password()) + "' mariadb -h " +
                              std::string(url->host()) + " -P " + std::string(url->port()) + " -u " +
                              std::string(url->user()) + " -e \"" + sql + "\" > /dev/null";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the mariadb client failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  client_seconds = seconds / static_cast<double>(state.iterations());
}

void BM_FilteredPageOfLongColumns(benchmark::State& state) {
  Bench* b = shared_bench();
  if (b == nullptr) {
    state.SkipWithError("VESK_TEST_MYSQL is not set or the table could not be made");
    return;
  }
  const std::size_t peak_before = peak_resident_bytes();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = b->run(b->connection->query_params(page_sql, {std::string("1000")}));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!rows || rows->rows.size() != 100) {
      state.SkipWithError("the page came back short");
      return;
    }
  }
  state.counters["peak_memory_rise_mb"] =
      static_cast<double>(peak_resident_bytes() - peak_before) / static_cast<double>(1 << 20);
  if (client_seconds > 0) {
    state.counters["ratio_vs_mariadb_client"] = (seconds / static_cast<double>(state.iterations())) / client_seconds;
  }
}

// The anchor runs first, so the page's time can be set beside it.
BENCHMARK(BM_MariadbClientPage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FilteredPageOfLongColumns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
