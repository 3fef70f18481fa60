#pragma once
// Watches how many server sessions carry one application name on the
// PostgreSQL test server while a test drives the app, and keeps the peak.
// The app is started with PGAPPNAME set to that name, so its pool, run
// connections and cancel logins all carry it.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vesk::test {

class SessionPeak {
 public:
  // `url` is a libpq connection URI of the server.
  SessionPeak(const std::string& url, std::string application_name) : name_(std::move(application_name)) {
    connection_ = PQconnectdb(url.c_str());
    if (PQstatus(connection_) != CONNECTION_OK) return;
    watcher_ = std::thread([this] { watch(); });
  }
  SessionPeak(const SessionPeak&) = delete;
  SessionPeak& operator=(const SessionPeak&) = delete;
  ~SessionPeak() {
    stop();
    PQfinish(connection_);
  }

  bool watching() const { return watcher_.joinable(); }
  // Stops watching; the most sessions seen at once.
  int stop() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    return peak_;
  }

 private:
  int count_now() const {
    const char* values[] = {name_.c_str()};
    PGresult* result = PQexecParams(connection_,
                                    "SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1", 1,
                                    nullptr, values, nullptr, nullptr, 0);
    int count = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) count = std::stoi(PQgetvalue(result, 0, 0));
    PQclear(result);
    return count;
  }
  void watch() {
    // Paced, not waiting for anything: each pass is one sample.
    while (!done_) {
      const int now = count_now();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string name_;
  PGconn* connection_ = nullptr;
  std::thread watcher_;
  std::atomic<bool> done_{false};
  std::atomic<int> peak_{0};
};

}  // namespace vesk::test
