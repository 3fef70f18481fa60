// Counting, paging, distinct values and enum labels on the real server.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/task.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_test_schema.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {
namespace {

using test::run;

// Reads through engine_ what sql() has built in the test's own schema. The grid from columns() is
// handed on to fetch_page and count_rows, so a test creates its tables before it asks for columns.
class PgTableDataTest : public PgSchemaTest {
 protected:
  // A failed read is recorded and gives an empty vector, as ASSERT_TRUE cannot be used in a
  // function that returns a value.
  std::vector<GridColumn> columns(const std::string& name) {
    auto columns = run(engine_->grid_columns(table(name)));
    EXPECT_TRUE(columns) << debug_string(columns.error());
    return columns ? std::move(*columns) : std::vector<GridColumn>{};
  }

  // Every page of `name`, `limit` rows each, the first cell of each row.
  std::vector<std::string> page_through(const std::string& name, std::uint32_t limit) {
    const auto grid = columns(name);
    std::vector<std::string> seen;
    // Only an empty or failed page ends the loop, so a short last page costs one more read: five
    // rows at limit 2 are read at offsets 0, 2, 4 and 6.
    for (std::uint64_t offset = 0;; offset += limit) {
      PageRequest request;
      request.offset = offset;
      request.limit = limit;
      auto page = run(engine_->fetch_page(table(name), grid, request));
      EXPECT_TRUE(page) << debug_string(page.error());
      if (!page || page->rows.empty()) break;
      EXPECT_EQ(page->offset, offset);
      for (const auto& row : page->rows) seen.push_back(row.at(0).value_or("<null>"));
    }
    return seen;
  }
};

TEST_F(PgTableDataTest, TablesWithoutKeysPageInPhysicalOrderWithoutRepeats) {
  sql("CREATE TABLE heap (v text); INSERT INTO heap VALUES ('a'), ('b'), ('c'), ('d'), ('e');"
      "UPDATE heap SET v = 'B' WHERE v = 'b';"
      "CREATE TABLE parted (v text) PARTITION BY LIST (v);"
      "CREATE TABLE parted_x PARTITION OF parted FOR VALUES IN ('x1', 'x2');"
      "CREATE TABLE parted_y PARTITION OF parted FOR VALUES IN ('y1', 'y2', 'y3');"
      "INSERT INTO parted VALUES ('y1'), ('x1'), ('y2'), ('x2'), ('y3');"
      "CREATE MATERIALIZED VIEW mv AS SELECT v FROM heap; CREATE VIEW v AS SELECT v FROM heap WHERE v <> 'a'");
  // The updated row lives at a new address, after the others.
  EXPECT_EQ(page_through("heap", 2), (std::vector<std::string>{"a", "c", "d", "e", "B"}));
  // Each partition numbers its row addresses from its own start, so 'x1' and 'y1' share one and
  // the address alone cannot order the whole table. The size is checked for repeats and the values
  // are sorted, as the order between partitions is left open.
  auto parted = page_through("parted", 2);
  EXPECT_EQ(parted.size(), 5u);
  std::sort(parted.begin(), parted.end());
  EXPECT_EQ(parted, (std::vector<std::string>{"x1", "x2", "y1", "y2", "y3"}));
  EXPECT_EQ(page_through("mv", 3).size(), 5u);
  EXPECT_EQ(page_through("v", 10).size(), 4u);

  // An offset past the last row is no error: the page comes back empty and keeps the 200 it was
  // asked for.
  PageRequest beyond;
  beyond.offset = 200;
  beyond.limit = 10;
  auto empty = run(engine_->fetch_page(table("heap"), columns("heap"), beyond));
  ASSERT_TRUE(empty) << debug_string(empty.error());
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->offset, 200u);
}

TEST_F(PgTableDataTest, CountsDistinctValuesAndEnumLabels) {
  // 'tiny' is added last but placed before 'small', so labels read in the order of creation or of
  // the alphabet would not match what is expected below.
  sql("CREATE TYPE size AS ENUM ('small', 'large', 'medium'); CREATE TYPE mood AS ENUM ('sad', 'happy');"
      "ALTER TYPE size ADD VALUE 'tiny' BEFORE 'small';"
      "CREATE TABLE t (id int PRIMARY KEY, b mood, name text, a size);"
      "INSERT INTO t VALUES (1, 'sad', 'x', 'small'), (2, 'happy', 'y', 'large'), (3, NULL, 'x', NULL)");
  const auto grid = columns("t");
  auto all = run(engine_->count_rows(table("t"), grid, TableFilter{}));
  ASSERT_TRUE(all) << debug_string(all.error());
  EXPECT_EQ(*all, 3);
  TableFilter only_x;
  only_x.conditions.push_back(FilterCondition{"name", "x", FilterOp::Is});
  EXPECT_EQ(run(engine_->count_rows(table("t"), grid, only_x)).value_or(-1), 2);
  TableFilter refused;
  // A condition on a column that the grid lacks has to fail; dropped without a word, it would
  // count all three rows.
  refused.conditions.push_back(FilterCondition{"nope", "x", FilterOp::Is});
  EXPECT_FALSE(run(engine_->count_rows(table("t"), grid, refused)));

  auto names = run(engine_->distinct_values(table("t"), "name", 10));
  ASSERT_TRUE(names) << debug_string(names.error());
  EXPECT_EQ(*names, (std::vector<std::string>{"x", "y"}));
  auto none = run(engine_->distinct_values(table("t"), "name", 0));
  ASSERT_TRUE(none) << debug_string(none.error());
  EXPECT_TRUE(none->empty());

  auto labels = run(engine_->enum_labels(table("t")));
  ASSERT_TRUE(labels) << debug_string(labels.error());
  // Labels are listed under the column's name, not the type's, and come from the type itself: no
  // row holds 'tiny' or 'medium'.
  EXPECT_EQ(*labels, (EnumLabels{{"a", {"tiny", "small", "large", "medium"}}, {"b", {"sad", "happy"}}}));
  sql("CREATE TABLE plain (a int)");
  auto plain = run(engine_->enum_labels(table("plain")));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

// The bridge runs every request under a cancel scope, where the process id
// a cancel needs goes out ahead of each read. The connection may have
// streamed its last command's rows one at a time, and a read that fails
// must leave it in step for the next.
TEST_F(PgTableDataTest, ReadsUnderACancelScopeGiveTheirRowsAndLeaveTheConnectionInStep) {
  sql("CREATE TABLE t (id int PRIMARY KEY, name text);"
      "INSERT INTO t SELECT g, 'n' || (g % 3) FROM generate_series(1, 10) g;"
      "CREATE TABLE gone (id int PRIMARY KEY)");
  const auto grid = columns("t");
  // count_rows needs a grid, so the columns of gone are read while it still exists; the count
  // below then fails on the missing table.
  const auto gone_grid = columns("gone");
  sql("DROP TABLE gone");
  int backend = 0;
  {
    // The block gives the connection back to the pool before the reads start, and keeps its
    // process id to compare at the end.
    auto taken = run(timed_query_pg(engine_->pool()));
    ASSERT_TRUE(taken);
    ASSERT_TRUE(run((*taken)->execute("SELECT 1")));
    backend = (*taken)->backend_pid();
  }
  // With a second connection in the pool, the last check could compare the ids of two different
  // sessions.
  ASSERT_EQ(engine_->pool()->size(), 1u);
  const auto scoped = [](auto read) {
    base::CancelHandle live;
    return run(base::with_cancel_scope(live, std::move(read)));
  };
  PageRequest request;
  request.offset = 2;
  request.limit = 3;
  // Offset 2 skips ids 1 and 2, so ids 3, 4 and 5 come back, and the last name is 'n2' from 5 % 3.
  auto page = scoped(engine_->fetch_page(table("t"), grid, request));
  ASSERT_TRUE(page) << debug_string(page.error());
  ASSERT_EQ(page->rows.size(), 3u);
  EXPECT_EQ(page->rows.front().at(0), "3");
  EXPECT_EQ(page->rows.back().at(1), "n2");

  auto missing = scoped(engine_->count_rows(table("gone"), gone_grid, TableFilter{}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That table does not exist");

  auto count = scoped(engine_->count_rows(table("t"), grid, TableFilter{}));
  ASSERT_TRUE(count) << debug_string(count.error());
  EXPECT_EQ(*count, 10);
  auto names = scoped(engine_->distinct_values(table("t"), "name", 10));
  ASSERT_TRUE(names) << debug_string(names.error());
  EXPECT_EQ(*names, (std::vector<std::string>{"n0", "n1", "n2"}));
  // The one connection served every read and went back fit for use.
  auto again = run(timed_query_pg(engine_->pool()));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->backend_pid(), backend);
}

TEST_F(PgTableDataTest, ACancelStopsASlowCount) {
  // The one row sleeps for 60 seconds in the filter, so a count that is not stopped runs far past
  // the 10 seconds allowed below.
  sql("CREATE VIEW slow AS SELECT x FROM generate_series(1, 1) x WHERE pg_sleep(60) IS NOT NULL");
  const auto grid = columns("slow");
  auto watcher = other_session();
  const auto started = std::chrono::steady_clock::now();
  auto counted = run([](std::shared_ptr<PgEngine> engine, TableRef table, std::vector<GridColumn> grid,
                        PgConnection& watcher) -> base::Async<Result<std::int64_t>> {
    base::CancelHandle handle;
    // The handle is copied into the spawned count while cancel() is called on the outer one, so
    // the test relies on copies sharing their state.
    auto count = [](std::shared_ptr<PgEngine> engine, TableRef table, std::vector<GridColumn> grid,
                    base::CancelHandle handle) -> base::Async<Result<std::int64_t>> {
      const TableFilter everything;
      co_return co_await base::with_cancel_scope(handle, engine->count_rows(table, grid, everything));
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, count(engine, table, grid, handle));
    // Cancelling before the server shows the statement as active could stop a count that never
    // started. The quotes match the view's name as the engine writes it.
    co_await wait_until_running(watcher, "\"slow\"");
    handle.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(engine_, table("slow"), grid, watcher));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(counted.error().message, "Stopped");
}

}  // namespace
}  // namespace vesk::core
