#pragma once
// A live engine on PostgreSQL with a login role of the test's own (not a
// superuser), three databases ("first", the saved database of the
// connection "c" that logs in as the role; "second"; and "closed", which the
// role may not connect to), all dropped with the role at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "core/driver/pg_connection.h"
#include "engine/connections/saved_connection.h"
#include "engine/support/live_engine_fixture.h"
#include "support/driver_test_support.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::test {

// Runs `sql` as the server's administrator.
inline bool admin_run(const ServerSettings& server, const std::string& sql) {
  auto connection = run(core::PgConnection::connect(pg_options(server)));
  if (!connection) return false;
  const bool done = run(connection->execute(sql)).has_value();
  EXPECT_TRUE(done) << sql;
  return done;
}

class LivePgRoleFixture : public LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    pg_ = postgres_settings();
    if (!pg_) GTEST_SKIP() << "VESK_TEST_PG is not set";
    std::random_device random;
    role_ = "vesk_r_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000u);
    ASSERT_TRUE(admin_run(*pg_, "CREATE ROLE " + role_ + " LOGIN PASSWORD 'role-secret'"));
    first_.emplace(*pg_);
    second_.emplace(*pg_);
    closed_.emplace(*pg_);
    ASSERT_TRUE(first_->created() && second_->created() && closed_->created());
    ASSERT_TRUE(admin_run(*pg_, "REVOKE CONNECT ON DATABASE " + closed_->name() + " FROM PUBLIC"));

    engine::SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::Postgres;
    c.host = pg_->host;
    c.port = pg_->port;
    c.username = role_;
    c.database = first_->name();
    save(c, "role-secret");
  }

  void TearDown() override {
    LiveEngineFixture::TearDown();
    closed_.reset();
    second_.reset();
    first_.reset();
    if (pg_ && !role_.empty()) admin_run(*pg_, "DROP ROLE IF EXISTS " + role_);
  }

  std::optional<ServerSettings> pg_;
  std::string role_;
  std::optional<PgTestDatabase> first_, second_, closed_;
};

}  // namespace vesk::test
