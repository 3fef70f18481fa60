#pragma once
// Waiting, on the PostgreSQL test server, for an UPDATE of a table to queue
// behind a row lock that another session holds, so a test can act while a
// statement is known to be in flight.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/driver/pg_connection.h"
#include "support/driver_test_support.h"

namespace vesk::test {

// Passes once an UPDATE naming `table` waits on a lock; fails after two
// minutes.
inline void wait_for_row_lock(core::PgConnection& admin, std::string_view table) {
  const std::string probe =
      "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
      "'%UPDATE%" + std::string(table) + "%') THEN RAISE EXCEPTION 'not yet'; END IF; END$$";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!run(admin.execute(probe))) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the statement never reached the held row";
  }
}

}  // namespace vesk::test
