#pragma once
// A PostgreSQL database of a test's own holding two tables and a view, so
// that the table count an open reports is exactly what the test made,
// whatever other tests do on the shared server meanwhile.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/driver/pg_connection.h"
#include "support/driver_test_support.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::test {

class PgScratchDatabase {
 public:
  explicit PgScratchDatabase(const ServerSettings& pg) : database_(pg) {
    if (database_.created()) fill(database_.settings());
  }

  const std::string& name() const { return database_.name(); }
  static constexpr std::uint64_t table_count = 3;  // two tables and a view

 private:
  static void fill(const ServerSettings& inside) {
    auto connection = ::vesk::test::run(core::PgConnection::connect(pg_options(inside)));
    ASSERT_TRUE(connection);
    auto done = ::vesk::test::run(
        connection->execute("CREATE TABLE a (id int); CREATE TABLE b (id int); CREATE VIEW v AS SELECT 1 AS one"));
    ASSERT_TRUE(done);
  }

  PgTestDatabase database_;
};

}  // namespace vesk::test
