#pragma once
// A PostgreSQL database of a test's own, so that the table count an open
// reports is exactly what the test made, whatever other tests do on the
// shared server meanwhile.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/driver/pg_connection.h"
#include "support/driver_test_support.h"
#include "support/test_servers.h"

namespace vesk::test {

class PgScratchDatabase {
 public:
  explicit PgScratchDatabase(const ServerSettings& pg)
      : pg_(pg), name_(scratch_name()) {
    admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin("CREATE DATABASE " + name_);
    ServerSettings inside = pg_;
    inside.database = name_;
    execute(inside, "CREATE TABLE a (id int); CREATE TABLE b (id int); CREATE VIEW v AS SELECT 1 AS one");
  }
  ~PgScratchDatabase() { admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

  const std::string& name() const { return name_; }
  static constexpr std::uint64_t table_count = 3;  // two tables and a view

 private:
  // Test processes of other checkouts may share the server and even a pid.
  static std::string scratch_name() {
    std::random_device random;
    return "vesk_bridge_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000);
  }

  void admin(const std::string& sql) { execute(pg_, sql); }

  static void execute(const ServerSettings& settings, const std::string& sql) {
    auto connection = ::vesk::test::run(core::PgConnection::connect(pg_options(settings)));
    ASSERT_TRUE(connection);
    auto done = ::vesk::test::run(connection->execute(sql));
    ASSERT_TRUE(done) << sql;
  }

  ServerSettings pg_;
  std::string name_;
};

}  // namespace vesk::test
