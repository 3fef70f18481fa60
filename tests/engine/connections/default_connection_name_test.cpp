/*
 * Checks the name suggested for a connection from its engine, host, database and file, as one
 * table of inputs and exact results.
 */
#include "engine/connections/default_connection_name.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using core::EngineKind;

TEST(DefaultConnectionName, FromTheFileOrTheDatabaseAndHost) {
  struct Case {
    EngineKind engine;
    const char* host;
    std::optional<std::string> database;
    std::optional<std::string> file;
    const char* name;
  };
  const Case cases[] = {
      {EngineKind::Postgres, "localhost", std::nullopt, std::nullopt, "Local server"},
      {EngineKind::MySql, " [::1] ", "  ", std::nullopt, "Local server"},
      {EngineKind::Postgres, "", std::nullopt, std::nullopt, "Local server"},
      {EngineKind::Postgres, "127.0.0.1", "sales_eu", std::nullopt, "Sales eu"},
      {EngineKind::Postgres, "db.pg.acme-corp.internal", std::nullopt, std::nullopt, "Acme corp"},
      {EngineKind::Postgres, "DB.PG.Acme-Corp.internal", " billing ", std::nullopt, "Billing on acme-corp"},
      {EngineKind::Postgres, "10.0.0.5", std::nullopt, std::nullopt, "10.0.0.5"},
      {EngineKind::Postgres, "10.0.0.5", "app", std::nullopt, "App on 10.0.0.5"},
      {EngineKind::MySql, "[2001:db8::7]", "app", std::nullopt, "App on 2001:db8::7"},
      {EngineKind::MySql, "sql.rds.42", std::nullopt, std::nullopt, "Sql.rds.42"},
      {EngineKind::MySql, "db..42.www.shop", std::nullopt, std::nullopt, "Shop"},
      {EngineKind::Postgres, "printer.local", std::nullopt, std::nullopt, "Printer"},  // no ".local" rule here
      {EngineKind::Sqlite, "ignored", "ignored", "/data/my_shop.db", "My shop"},
      {EngineKind::Sqlite, "", std::nullopt, std::nullopt, "Connection"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_connection_name(c.engine, c.host, c.database, c.file), c.name) << c.host;
}

}  // namespace
}  // namespace vesk::engine
