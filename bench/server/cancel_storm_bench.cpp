// A cancel storm through the UI socket: 1,000 runQuery and stopRun pairs
// over 10 tabs of one PostgreSQL connection, each run a one-second sleep
// stopped at once, until every run that started has ended. While it runs,
// a watcher counts the sessions of the connection's application name in
// pg_stat_activity. "peak_sessions" is the most seen at once; its anchor is
// the bound of one connection ("limit_sessions": the pool's 4, 16 run
// sessions, 2 cancel logins), and "ratio_vs_limit" the one over the other.
// Needs VESK_TEST_PG; skipped without it.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/pool.h"
#include "core/engine/server_session_budget.h"
#include "pg_socket_bench.h"

namespace {

using namespace vesk;

constexpr int pairs = 1'000;
constexpr int tabs = 10;

// Samples the sessions of one application name on its own thread.
class SessionWatcher {
 public:
  SessionWatcher(const std::string& url, std::string name) : name_(std::move(name)) {
    connection_ = PQconnectdb(url.c_str());
    if (PQstatus(connection_) == CONNECTION_OK) thread_ = std::thread([this] { watch(); });
  }
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;
  ~SessionWatcher() {
    stop();
    PQfinish(connection_);
  }
  bool watching() const { return thread_.joinable(); }
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void watch() {
    const char* values[] = {name_.c_str()};
    while (!done_) {
      PGresult* result = PQexecParams(connection_,
                                      "SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1", 1,
                                      nullptr, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
        peak_ = std::max(peak_.load(), std::stoi(PQgetvalue(result, 0, 0)));
      }
      PQclear(result);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string name_;
  PGconn* connection_ = nullptr;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> peak_{0};
};

std::string job_of(const std::string& reply) {
  const std::string key = R"("jobId":)";
  const auto at = reply.find(key);
  if (at == std::string::npos || reply.find(R"("status":"started")") == std::string::npos) return {};
  const auto from = at + key.size();
  return reply.substr(from, reply.find_first_not_of("0123456789", from) - from);
}

void BM_CancelStormSessions(benchmark::State& state) {
  const char* url = std::getenv("VESK_TEST_PG");
  if (url == nullptr || *url == '\0') {
    state.SkipWithError("VESK_TEST_PG is not set");
    return;
  }
  // The engine reads PGAPPNAME when it connects; every session it opens
  // afterwards, cancels included, carries the name.
  const std::string name = "vesk-storm-bench-" + std::to_string(::getpid());
  ::setenv("PGAPPNAME", name.c_str(), 1);
  std::unique_ptr<bench::PgSocketBench> b = bench::PgSocketBench::open();
  ::unsetenv("PGAPPNAME");
  if (!b) {
    state.SkipWithError("the engine could not connect");
    return;
  }
  int peak = 0;
  std::size_t started = 0;
  for (auto _ : state) {
    SessionWatcher watcher(url, name);
    if (!watcher.watching()) {
      state.SkipWithError("the session watcher could not connect");
      return;
    }
    std::vector<std::string> jobs;
    for (int pair = 0; pair < pairs; ++pair) {
      const std::string tab = R"({"conn":)" + b->conn() + R"(,"tab":)" + std::to_string(1 + pair % tabs);
      const std::string job =
          job_of(b->ask("runQuery", tab + R"j(,"sql":"SELECT pg_sleep(1)","scope":"all","atomic":false})j"));
      if (!job.empty()) jobs.push_back(job);
      (void)b->ask("stopRun", tab + "}");
    }
    started += jobs.size();
    b->wait_jobs(R"("event":"job.ended")", std::move(jobs));
    peak = std::max(peak, watcher.stop());
  }
  const auto limit = static_cast<double>(core::PoolSettings{}.max_connections + core::run_session_limit +
                                         core::cancel_login_limit);
  state.counters["peak_sessions"] = peak;
  state.counters["limit_sessions"] = limit;
  state.counters["ratio_vs_limit"] = peak / limit;
  state.counters["runs_started"] = static_cast<double>(started) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_CancelStormSessions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
