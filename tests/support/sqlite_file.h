#pragma once
// A fresh SQLite file for a test, holding what one script creates.

#include <gtest/gtest.h>

#include <string>

#include "core/driver/sqlite_connection.h"
#include "support/driver_test_support.h"

namespace vesk::test {

inline void make_sqlite_file(const std::string& path, const std::string& script) {
  core::SqliteConnectOptions create;
  create.path = path;
  create.create_if_missing = true;
  auto connection = run(core::SqliteConnection::open(create));
  ASSERT_TRUE(connection);
  ASSERT_TRUE(run(connection->execute(script))) << script;
  connection->close();
}

}  // namespace vesk::test
