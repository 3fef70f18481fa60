// The session places of one PostgreSQL engine: a run connection holds one
// from before its login until it closes or is dropped, a cancel attempt
// holds a cancel place only while it runs, and a closed budget refuses new
// run connections.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/engine/server_session_budget.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

TEST(PgSessionBudget, RunConnectionsAndCancelsHoldTheirPlacesOnlyWhileTheyLast) {
  VESK_REQUIRE_POSTGRES(pg);
  auto budget = std::make_shared<ServerSessionBudget>();
  const PgOptions options{test::pg_options(pg), nullptr, budget};
  auto first = run(open_pg_run_connection(options, std::nullopt, true, false));
  ASSERT_TRUE(first) << first.error().message;
  auto second = run(open_pg_run_connection(options, std::nullopt, false, false));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit - 2);

  run(first->canceller->cancel());
  EXPECT_EQ(budget->cancel_logins.available_permits(), cancel_login_limit);

  run(first->connection->close());
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit - 1);
  second->connection.reset();
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit);

  budget->run_sessions.close();
  auto refused = run(open_pg_run_connection(options, std::nullopt, true, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Lost);
  EXPECT_EQ(refused.error().message, "That connection is closed");
}

}  // namespace
}  // namespace vesk::core
