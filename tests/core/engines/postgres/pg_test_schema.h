#pragma once
// A PostgreSQL engine on the test server and a schema of the test's own,
// dropped with everything in it when the test ends: tests run as separate
// processes at the same time, so each keeps to its own names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::core {

class PgSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_POSTGRES(settings);
    pg_ = settings;
    if (own_database_) {
      database_ = std::make_unique<test::PgTestDatabase>(settings);
      ASSERT_TRUE(database_->created());
      pg_ = database_->settings();
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    schema_ = fmt::format("t_{}_{}", name.substr(0, 40), getpid());
    engine_ = open_engine(false);
    ASSERT_TRUE(engine_);
    sql(fmt::format("DROP SCHEMA IF EXISTS \"{0}\" CASCADE; CREATE SCHEMA \"{0}\"", schema_));
  }

  void TearDown() override {
    if (!engine_) return;
    sql(fmt::format("DROP SCHEMA IF EXISTS \"{}\" CASCADE", schema_));
    test::run(engine_->close_pool());
    database_.reset();
  }

  ConnectionSpec spec(bool read_only) const {
    ConnectionSpec spec;
    spec.host = pg_.host;
    spec.port = pg_.port;
    spec.user = pg_.user;
    spec.database = pg_.database;
    spec.ssl = SslMode::Off;
    spec.read_only = read_only;
    return spec;
  }

  std::shared_ptr<PgEngine> open_engine(bool read_only) const {
    auto engine = test::run(open_postgres_connection(spec(read_only), pg_.password));
    EXPECT_TRUE(engine) << (engine ? "" : debug_string(engine.error()));
    return engine ? *engine : nullptr;
  }

  // Runs a text of statements in the test's schema (it comes first on the
  // search path).
  void sql(const std::string& text) const {
    const std::string scoped = fmt::format("SET search_path TO \"{}\", public; {}; RESET search_path", schema_, text);
    auto done = test::run(engine_->execute_cancelable(scoped));
    ASSERT_TRUE(done) << text << ": " << debug_string(done.error());
  }

  // A connection of another session, apart from the engine's pool.
  PgConnection other_session() const {
    auto connection = test::run(PgConnection::connect(test::pg_options(pg_)));
    if (!connection) throw std::runtime_error("no second session: " + debug_string(map_db_error(connection.error())));
    return std::move(*connection);
  }

  // Waits (polling the server's activity view) until a statement whose text
  // contains `fragment` runs on some other session.
  // Until another backend runs a statement holding `fragment`, or a minute
  // passes: a loaded server may take its time to start it.
  static base::Async<void> wait_until_running(PgConnection& watcher, std::string fragment) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::optional<std::string>> params{fragment};
      auto active = co_await pg_fetch_rows(watcher,
                                           "SELECT 1 FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                                           "pg_backend_pid() AND strpos(query, $1) > 0",
                                           std::move(params));
      if (active && !active->empty()) co_return;
      co_await base::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TableRef table(std::string name) const { return TableRef{schema_, std::move(name)}; }

  // Set by fixtures that read every object of the database: a database of
  // their own keeps the other test processes' drops out of their way.
  bool own_database_ = false;
  std::unique_ptr<test::PgTestDatabase> database_;
  test::ServerSettings pg_;
  std::string schema_;
  std::shared_ptr<PgEngine> engine_;
};

}  // namespace vesk::core
