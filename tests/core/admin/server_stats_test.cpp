// Server statistics from recorded rows: the status-row rule, MySQL's three
// steps that may each fail alone, and the statements that must not fail.

#include "core/admin/server_stats.h"

#include <gtest/gtest.h>

#include "core/admin/recorded_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::RecordedEngine;
using test::row;
using Rows = std::vector<RawRow>;

// The helper takes a whole result of rows, so a failed query and an empty answer both come back as
// no row. It judges the first row alone, and one cell that is not NULL is enough to accept it,
// whichever column that cell is in.
TEST(FirstStatusRow, OnlyAFirstRowWithAPresentCellCounts) {
  EXPECT_EQ(first_status_row(Rows{row({"5", std::nullopt})}), std::optional<RawRow>(row({"5", std::nullopt})));
  EXPECT_EQ(first_status_row(Rows{row({std::nullopt, "7"}), row({"1", "1"})}),
            std::optional<RawRow>(row({std::nullopt, "7"})));
  // The all-NULL first row settles the matter: the usable row after it is not searched for.
  EXPECT_EQ(first_status_row(Rows{row({std::nullopt, std::nullopt}), row({"1", "1"})}), std::nullopt);
  EXPECT_EQ(first_status_row(Rows{RawRow{}}), std::nullopt);
  EXPECT_EQ(first_status_row(Rows{}), std::nullopt);
  EXPECT_EQ(first_status_row(fail(VeskError::other("no access"))), std::nullopt);
}

TEST(ServerStats, CountsAreReadAsIntegerTexts) {
  // "12.9" gives 12, so a fraction is cut off and does not make the count absent.
  EXPECT_EQ(server_stats_from_row("v", row({"8192", "3", "100", "12.9"})),
            (ServerStats{"v", 8192, 3, 100, 12}));
  // A negative number is held at 0, while text that is no number becomes absent. The row has three
  // cells for four counts, so the last count also shows that a short row leaves the rest absent.
  EXPECT_EQ(server_stats_from_row("v", row({"-4", "abc", std::nullopt})),
            (ServerStats{"v", 0, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ServerStats, MySqlStepsRunInOrderAndFallBackToTheOlderStatusView) {
  RecordedEngine engine(EngineKind::MySql);
  engine.version = std::string("MariaDB 10.11.6");
  engine.answer("information_schema.TABLES", Rows{row({"49152"})});
  // A row does arrive here, but with both cells NULL it is no status, and that sends the code on
  // to the older view just as an error would.
  engine.answer("performance_schema.global_status", Rows{row({std::nullopt, std::nullopt})});
  engine.answer("information_schema.GLOBAL_STATUS", Rows{row({"4", "3600"})});
  engine.answer("@@max_connections", Rows{row({"151"})});
  auto stats = vesk::test::run(server_statistics(engine));
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, (ServerStats{"MariaDB 10.11.6", 49152, 4, 151, 3600}));
  // The size is asserted before the entries because the lines below index the list. The four
  // statements are the size, the two status views and the connection limit.
  ASSERT_EQ(engine.queries.size(), 4u);
  EXPECT_EQ(engine.queries[0].sql, mysql_size_sql);
  EXPECT_EQ(engine.queries[1].sql, mysql_status_sql("performance_schema.global_status"));
  EXPECT_EQ(engine.queries[2].sql, mysql_status_sql("information_schema.GLOBAL_STATUS"));
  EXPECT_EQ(engine.queries[3].sql, mysql_limit_sql);
}

TEST(ServerStats, MySqlStepsThatFailLeaveTheirCountsAbsent) {
  RecordedEngine engine(EngineKind::MySql);
  engine.answer("information_schema.TABLES", Rows{row({std::nullopt})});  // no current database
  engine.answer("performance_schema.global_status", fail(VeskError::other("denied")));
  engine.answer("information_schema.GLOBAL_STATUS", fail(VeskError::other("denied")));
  // Even an Unreachable error is swallowed at this step. The same kind of error ends the whole
  // call when it comes from reading the version.
  engine.answer("@@max_connections", fail(VeskError(ErrorKind::Unreachable, "gone")));
  auto stats = vesk::test::run(server_statistics(engine));
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, (ServerStats{"Recorded 1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  RecordedEngine modern(EngineKind::MySql);
  // One present cell is enough, so this row is accepted with its uptime left absent. The three
  // statements are then the size, this view and the limit.
  modern.answer("performance_schema.global_status", Rows{row({"2", std::nullopt})});
  auto from_performance = vesk::test::run(server_statistics(modern));
  ASSERT_TRUE(from_performance);
  EXPECT_EQ(from_performance->connections, std::optional<std::uint64_t>(2));
  EXPECT_EQ(from_performance->uptime_seconds, std::nullopt);
  EXPECT_EQ(modern.queries.size(), 3u);  // the older view is not asked
}

TEST(ServerStats, PostgresAndSqliteReadOneRow) {
  RecordedEngine pg(EngineKind::Postgres);
  // The second row of ones would show up in the result if rows were merged or the last one won.
  pg.answer("pg_database_size", Rows{row({"7000000", "6", "200", "86400"}), row({"1", "1", "1", "1"})});
  auto stats = vesk::test::run(server_statistics(pg));
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (ServerStats{"Recorded 1.0", 7000000, 6, 200, 86400}));
  EXPECT_EQ(pg.queries.at(0).sql, pg_statistics_sql);

  RecordedEngine sqlite(EngineKind::Sqlite);
  // The row keeps four columns, with NULL for the three counts after the file size.
  sqlite.answer("pragma_page_count", Rows{row({"8192", std::nullopt, std::nullopt, std::nullopt})});
  auto file_stats = vesk::test::run(server_statistics(sqlite));
  ASSERT_TRUE(file_stats);
  EXPECT_EQ(*file_stats, (ServerStats{"Recorded 1.0", 8192, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(sqlite.queries.at(0).sql, sqlite_statistics_sql);

  RecordedEngine empty(EngineKind::Postgres);  // no row: every count absent
  auto none = vesk::test::run(server_statistics(empty));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (ServerStats{"Recorded 1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ServerStats, TheVersionAndThePostgresStatementMustNotFail) {
  RecordedEngine no_version(EngineKind::MySql);
  no_version.version = fail(VeskError(ErrorKind::Unreachable, "gone"));
  auto failed = vesk::test::run(server_statistics(no_version));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "gone");
  // The version is read before any statement is sent, so its failure leaves the engine's query
  // list untouched.
  EXPECT_TRUE(no_version.queries.empty());

  // These engines get all their counts from a single statement, so there is nothing partial to
  // return and its error is passed on unchanged.
  for (EngineKind kind : {EngineKind::Postgres, EngineKind::Sqlite}) {
    RecordedEngine engine(kind);
    engine.answer("", fail(VeskError::other("statement failed")));
    auto answer = vesk::test::run(server_statistics(engine));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "statement failed");
  }
}

}  // namespace
}  // namespace vesk::core
