// The database list from recorded rows of each server kind.

#include "core/admin/database_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/admin/recorded_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::RecordedEngine;
using test::row;
using Rows = std::vector<RawRow>;

TEST(DatabaseList, PostgresRows) {
  // The cells are name, current flag, size, file and whether it can be connected to. Five rows
  // give three entries: the one with a NULL name and the one with no cells are skipped. The file
  // cell is dropped for this kind, so "/ignored" comes out absent.
  const Rows rows{
      row({"postgres", "false", "7500000", std::nullopt, "true"}),
      row({"secret", "false", std::nullopt, std::nullopt, "false"}),
      row({"vesk_test", "true", "8000000", "/ignored", "true"}),
      row({std::nullopt, "true"}),
      RawRow{},
  };
  const auto entries = database_entries_from_rows(EngineKind::Postgres, rows);
  EXPECT_EQ(entries, (std::vector<DatabaseEntry>{{"postgres", false, 7500000, std::nullopt, true},
                                                 {"secret", false, std::nullopt, std::nullopt, false},
                                                 {"vesk_test", true, 8000000, std::nullopt, true}}));
}

TEST(DatabaseList, MySqlRowsNeverCarryAFileAndMissingCellsDefault) {
  // A missing current flag reads as false, but a missing last cell reads as connectable, so
  // {"short"} becomes a database that is not current and can be connected to.
  const Rows rows{row({"app", "1", std::nullopt, "file?", "true"}), row({"other", "0"}), row({"short"})};
  const auto entries = database_entries_from_rows(EngineKind::MySql, rows);
  EXPECT_EQ(entries, (std::vector<DatabaseEntry>{{"app", true, std::nullopt, std::nullopt, true},
                                                 {"other", false, std::nullopt, std::nullopt, true},
                                                 {"short", false, std::nullopt, std::nullopt, true}}));
}

TEST(DatabaseList, SqliteRowsCarryTheFile) {
  // An empty file text is kept as "" and not turned into an absent value, as the temp row shows. A
  // NULL in the last cell counts as connectable, just like a missing one.
  const Rows rows{row({"main", "1", std::nullopt, "/data/app.db", "true"}),
                  row({"temp", "0", std::nullopt, "", "true"}),
                  row({"aux", "0", std::nullopt, "/data/aux.db", std::nullopt})};
  const auto entries = database_entries_from_rows(EngineKind::Sqlite, rows);
  EXPECT_EQ(entries, (std::vector<DatabaseEntry>{{"main", true, std::nullopt, "/data/app.db", true},
                                                 {"temp", false, std::nullopt, "", true},
                                                 {"aux", false, std::nullopt, "/data/aux.db", true}}));
}

TEST(DatabaseList, EachKindRunsItsStatementAndAFailureIsTheAnswer) {
  for (EngineKind kind : {EngineKind::Postgres, EngineKind::MySql, EngineKind::Sqlite}) {
    auto engine = std::make_shared<RecordedEngine>(kind);
    // No answer is recorded yet, so the engine returns no rows; an empty list is a success, not an
    // error.
    auto listed = vesk::test::run(database_list(engine));
    ASSERT_TRUE(listed);
    ASSERT_EQ(engine->queries.size(), 1u);
    EXPECT_EQ(engine->queries[0].sql, database_list_sql(kind));
    EXPECT_TRUE(engine->queries[0].params.empty());

    // The empty fragment is found in every statement, so this failure answers whatever is asked
    // next.
    engine->answer("", fail(VeskError(ErrorKind::Other, "no access")));
    auto failed = vesk::test::run(database_list(engine));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no access");
  }
  // The loop compares the statement sent with what database_list_sql itself returns, so it would
  // not notice a changed filter or order. These fragments pin the parts of the text that matter.
  EXPECT_NE(std::string(database_list_sql(EngineKind::Postgres)).find("datallowconn AND NOT datistemplate"),
            std::string::npos);
  EXPECT_NE(std::string(database_list_sql(EngineKind::MySql))
                .find("NOT IN ('mysql', 'sys', 'information_schema', 'performance_schema')"),
            std::string::npos);
  EXPECT_NE(std::string(database_list_sql(EngineKind::Sqlite)).find("pragma_database_list ORDER BY seq"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::core
