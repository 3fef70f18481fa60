#pragma once
// The cancels the engines send, for tests: a new connection that asks the
// server to stop one session's statement, bounded to 5 s, failures ignored.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/async/timeout.h"
#include "core/cancel/cancel_target.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"

namespace vesk::test {

class TestPgCanceller final : public core::CancelTarget {
 public:
  TestPgCanceller(core::PgConnectOptions options, int pid) : options_(std::move(options)), pid_(pid) {}
  base::Async<void> cancel() override {
    co_await base::with_timeout(std::chrono::seconds(5), attempt());
  }
  int attempts = 0;

 private:
  base::Async<void> attempt() {
    ++attempts;
    auto conn = co_await core::PgConnection::connect(options_);
    if (!conn) co_return;
    co_await conn->execute("SELECT pg_cancel_backend(" + std::to_string(pid_) + ")");
    conn->close();
  }
  core::PgConnectOptions options_;
  int pid_;
};

class TestMySqlCanceller final : public core::CancelTarget {
 public:
  TestMySqlCanceller(core::MySqlConnectOptions options, std::uint64_t id) : options_(std::move(options)), id_(id) {}
  base::Async<void> cancel() override {
    co_await base::with_timeout(std::chrono::seconds(5), attempt());
  }

 private:
  base::Async<void> attempt() {
    auto conn = co_await core::MySqlConnection::connect(options_);
    if (!conn) co_return;
    co_await conn->execute("KILL QUERY " + std::to_string(id_));
    conn->close();
  }
  core::MySqlConnectOptions options_;
  std::uint64_t id_;
};

// A database that never gives a statement up.
class DeafCanceller final : public core::CancelTarget {
 public:
  base::Async<void> cancel() override {
    ++attempts;
    co_return;
  }
  int attempts = 0;
};

}  // namespace vesk::test
