// Row estimates from the statistics of the real PostgreSQL server.

#include "core/engine/row_count_estimate.h"

#include <gtest/gtest.h>

#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using test::run;

// The PostgreSQL text is pinned by its length, so an edit that changes its number of characters
// must update 405 too. SQLite has no statistics query, which shows as an empty optional.
TEST(RowEstimateSql, StatisticsQueriesPerKind) {
  ASSERT_TRUE(row_estimate_sql(EngineKind::Postgres));
  EXPECT_EQ(row_estimate_sql(EngineKind::Postgres)->size(), 405u);
  // Each name fills three placeholders, six in all: the schema three times, then the table three
  // times. Names are compared byte for byte, lowercased first unless lower_case_table_names is 0.
  EXPECT_EQ(row_estimate_sql(EngineKind::MySql),
            "SELECT CAST(TABLE_ROWS AS CHAR) FROM information_schema.TABLES WHERE (TABLE_SCHEMA = ? AND BINARY "
            "IF(@@lower_case_table_names = 0, TABLE_SCHEMA, LOWER(TABLE_SCHEMA)) = BINARY IF(@@lower_case_table_names "
            "= 0, ?, LOWER(?))) AND (TABLE_NAME = ? AND BINARY IF(@@lower_case_table_names = 0, TABLE_NAME, "
            "LOWER(TABLE_NAME)) = BINARY IF(@@lower_case_table_names = 0, ?, LOWER(?)))");
  EXPECT_FALSE(row_estimate_sql(EngineKind::Sqlite));
}

class RowCountEstimateTest : public PgSchemaTest {
 protected:
  // An empty optional is a valid answer, meaning no estimate, so a failed call returns 12345678
  // instead, a number that no expectation here uses.
  std::optional<std::uint64_t> estimate(const std::string& name) {
    auto estimate = run(engine_->estimate_row_count(table(name)));
    EXPECT_TRUE(estimate) << debug_string(estimate.error());
    return estimate ? *estimate : std::optional<std::uint64_t>(12345678);
  }
};

TEST_F(RowCountEstimateTest, AbsentUntilAnalysedAndPartitionsAdded) {
  // Autovacuum stays off so that only the test analyses these tables.
  sql("CREATE TABLE plain (id int) WITH (autovacuum_enabled = off); INSERT INTO plain SELECT generate_series(1, 30)");
  sql("CREATE TABLE parted (id int) PARTITION BY RANGE (id);"
      "CREATE TABLE parted_a PARTITION OF parted FOR VALUES FROM (0) TO (100) WITH (autovacuum_enabled = off);"
      "CREATE TABLE parted_b PARTITION OF parted FOR VALUES FROM (100) TO (200) WITH (autovacuum_enabled = off);"
      "INSERT INTO parted SELECT generate_series(1, 150)");

  EXPECT_EQ(estimate("plain"), std::nullopt);
  // Partitions never analysed count 0, not minus one.
  EXPECT_EQ(estimate("parted"), 0u);

  sql("ANALYZE plain; ANALYZE parted_a");
  EXPECT_EQ(estimate("plain"), std::optional<std::uint64_t>(30));
  // The upper bound of a range is exclusive, so parted_a holds 1 to 99, which is 99 rows, and
  // parted_b holds 100 to 150, which is 51. Before parted_b is analysed the sum is 99 + 0;
  // afterwards it is 99 + 51 = 150.
  EXPECT_EQ(estimate("parted"), std::optional<std::uint64_t>(99));
  sql("ANALYZE parted_b");
  EXPECT_EQ(estimate("parted"), std::optional<std::uint64_t>(150));

  // No such table: no statistics row, no estimate.
  EXPECT_EQ(estimate("missing"), std::optional<std::uint64_t>());
}

}  // namespace
}  // namespace vesk::core
