#pragma once
// Settings of the real database servers that scripts/test starts, read from
// the environment. Under CI=true a missing server fails the test; elsewhere
// the test is skipped with a message.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vesk::test {

struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string ca_file;  // the test CA, when the server speaks TLS

  // "host=... port=... user=... password=... dbname=..." for libpq.
  std::string libpq_conninfo() const;
};

// VESK_TEST_PG (with VESK_TEST_PG_CA) and VESK_TEST_MYSQL: URLs of the form
// scheme://user:password@host:port/database.
std::optional<ServerSettings> postgres_settings();
std::optional<ServerSettings> mysql_settings();

bool running_in_ci();

}  // namespace vesk::test

// Leaves the test when the server is absent: a failure in CI, a skip elsewhere.
#define VESK_REQUIRE_SERVER(settings_expr, var, what)                                 \
  auto var##_opt = (settings_expr);                                                   \
  if (!var##_opt) {                                                                   \
    if (::vesk::test::running_in_ci()) {                                              \
      FAIL() << what << " is not configured; run the tests through scripts/test";     \
    }                                                                                 \
    GTEST_SKIP() << what << " is not configured; run the tests through scripts/test"; \
  }                                                                                   \
  const ::vesk::test::ServerSettings& var = *var##_opt

#define VESK_REQUIRE_POSTGRES(var) VESK_REQUIRE_SERVER(::vesk::test::postgres_settings(), var, "VESK_TEST_PG")
#define VESK_REQUIRE_MYSQL(var) VESK_REQUIRE_SERVER(::vesk::test::mysql_settings(), var, "VESK_TEST_MYSQL")
