#pragma once
// The PostgreSQL server of the PostgreSQL benchmarks (VESK_TEST_PG), and their
// anchor: psql copying rows to /dev/null, timed per run.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace vesk::bench {

// A libpq connection and result, for benchmarks that time libpq alone.
struct PgConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnFinish>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultClear>;

inline std::optional<boost::urls::url> pg_server_url() {
  const char* value = std::getenv("VESK_TEST_PG");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto url = boost::urls::parse_uri(value);
  if (!url) return std::nullopt;
  return boost::urls::url(*url);
}

// Runs psql on the benchmarks' server with `arguments` (shell words, such
// as -c "..." or -f with a script), its output thrown away; true when it
// succeeded.
inline bool psql_quiet(const std::string& arguments) {
  const auto url = pg_server_url();
  if (!url) return false;
  const std::string command = "PGPASSWORD='" + std::string(url->password()) + "' psql -X -q -v ON_ERROR_STOP=1 -h " +
                              std::string(url->host()) + " -p " + std::string(url->port()) + " -U " +
                              std::string(url->user()) + " -d " + std::string(url->path()).substr(1) + " " +
                              arguments + " > /dev/null";
  return std::system(command.c_str()) == 0;
}

// Vacuums and analyses tables just filled (`tables`, a comma list). A fill
// sets off autovacuum seconds later, which then runs under some timed passes
// and not others, and the first reads of fresh rows write their hint bits;
// settled, every pass reads the tables as they stay. True when it succeeded.
inline bool settle_filled_tables(const std::string& tables) {
  return psql_quiet("-c \"VACUUM (ANALYZE) " + tables + "\"");
}

// The seconds of one pass of a psql script: the mean over the iterations
// and the fastest iteration's.
struct PsqlScriptSeconds {
  double mean = 0;
  double fastest = 0;
};

// Runs psql on the script at `path` once per iteration, with `options`
// (such as -A) before it. The script holds its statements `repeats` times
// over, so that psql's own start and login are spread over them: each
// iteration's time is the run's over `repeats` (benchmarks using it are
// registered with UseManualTime). None when psql failed (the state says why).
inline std::optional<PsqlScriptSeconds> time_psql_script_passes(benchmark::State& state, const std::string& path,
                                                                int repeats = 1, const std::string& options = {}) {
  PsqlScriptSeconds seconds;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!psql_quiet(options + " -f " + path)) {
      state.SkipWithError("psql failed");
      return std::nullopt;
    }
    const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    state.SetIterationTime(one);
    total += one;
    if (seconds.fastest == 0 || one < seconds.fastest) seconds.fastest = one;
  }
  seconds.mean = total / static_cast<double>(state.iterations());
  return seconds;
}

// As time_psql_script_passes; the mean.
inline std::optional<double> time_psql_script(benchmark::State& state, const std::string& path, int repeats = 1,
                                              const std::string& options = {}) {
  const auto seconds = time_psql_script_passes(state, path, repeats, options);
  if (!seconds) return std::nullopt;
  return seconds->mean;
}

// Runs `COPY <source> TO STDOUT` through psql once per iteration; the mean
// seconds of one run, or none when psql failed (the state says why).
inline std::optional<double> time_psql_copy(benchmark::State& state, const boost::urls::url& url,
                                            const std::string& source) {
  const std::string command = "PGPASSWORD='" + std::string(url.password()) + "' psql -X -q -h " +
                              std::string(url.host()) + " -p " + std::string(url.port()) + " -U " +
                              std::string(url.user()) + " -d " + std::string(url.path()).substr(1) + " -c \"COPY " +
                              source + " TO STDOUT\" > /dev/null";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return std::nullopt;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds / static_cast<double>(state.iterations());
}

}  // namespace vesk::bench
