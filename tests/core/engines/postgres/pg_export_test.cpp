// Table exports on the real server: rows streamed into the writer's bounded
// channel with progress, the writer going away, and cancels.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using test::run;

struct Exported {
  Result<void> outcome;
  std::vector<ExportRow> rows;
  std::vector<std::uint64_t> progress;
};

class PgExportTest : public PgSchemaTest {
 protected:
  std::vector<GridColumn> columns(const std::string& name) {
    auto columns = run(engine_->grid_columns(table(name)));
    EXPECT_TRUE(columns) << debug_string(columns.error());
    return columns ? std::move(*columns) : std::vector<GridColumn>{};
  }

  // Exports the table while a writer drains every row.
  Exported export_all(const std::string& name) {
    return run([](std::shared_ptr<PgEngine> engine, TableRef table,
                  std::vector<GridColumn> grid) -> base::Async<Exported> {
      auto [rows, rows_in] = base::bounded_channel<ExportRow>(1000);
      auto [progress, progress_in] = base::unbounded_channel<std::uint64_t>();
      const ExportRequest everything;
      auto work = engine->export_rows(std::move(table), std::move(grid), everything, base::CancelHandle{},
                                      std::move(rows), std::move(progress));
      auto task = base::spawn(co_await boost::asio::this_coro::executor, std::move(work));
      Exported out;
      while (auto row = co_await rows_in.recv()) out.rows.push_back(std::move(*row));
      auto joined = co_await std::move(task).join();
      if (joined) {
        out.outcome = std::move(*joined);
      } else {
        out.outcome = fail(VeskError::other(joined.error().message()));
      }
      while (auto count = progress_in.try_recv()) out.progress.push_back(*count);
      co_return out;
    }(engine_, table(name), columns(name)));
  }
};

TEST_F(PgExportTest, RowsArriveInOrderWithProgressEveryThousand) {
  struct Case {
    int rows;
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {{0, {}}, {1000, {1000}}, {1999, {1000}}, {2000, {1000, 2000}}};
  for (const auto& c : cases) {
    const std::string name = fmt::format("rows_{}", c.rows);
    sql(fmt::format("CREATE TABLE {0} (id int PRIMARY KEY, v text); INSERT INTO {0} SELECT g, 'r' || g FROM "
                    "generate_series(1, {1}) g",
                    name, c.rows));
    auto exported = export_all(name);
    ASSERT_TRUE(exported.outcome) << debug_string(exported.outcome.error());
    ASSERT_EQ(exported.rows.size(), static_cast<std::size_t>(c.rows)) << name;
    EXPECT_EQ(exported.progress, c.progress) << name;
    if (c.rows > 0) {
      EXPECT_EQ(exported.rows.back(), (ExportRow{{ExportCell::of_text(std::to_string(c.rows)),
                                                  ExportCell::of_text("r" + std::to_string(c.rows))}}));
    }
  }
  // The export's connections left the pool and were closed.
  EXPECT_EQ(engine_->pool()->size(), engine_->pool()->idle());
}

TEST_F(PgExportTest, BinaryValuesComeAsHexAndNullsAsNull) {
  sql("CREATE TABLE bin (id int PRIMARY KEY, data bytea, note text);"
      "INSERT INTO bin VALUES (1, '\\x00ff10', 'a'), (2, NULL, NULL), (3, '', '')");
  auto exported = export_all("bin");
  ASSERT_TRUE(exported.outcome) << debug_string(exported.outcome.error());
  const std::vector<ExportRow> expected{
      {{ExportCell::of_text("1"), ExportCell::of_hex("00ff10"), ExportCell::of_text("a")}},
      {{ExportCell::of_text("2"), ExportCell::null(), ExportCell::null()}},
      {{ExportCell::of_text("3"), ExportCell::of_hex(""), ExportCell::of_text("")}},
  };
  EXPECT_EQ(exported.rows, expected);
}

TEST_F(PgExportTest, AGoneWriterAndACancelEndTheExportAndItsConnection) {
  sql("CREATE TABLE big (id int PRIMARY KEY); INSERT INTO big SELECT generate_series(1, 5000)");
  const auto grid = columns("big");

  auto [gone, gone_in] = base::bounded_channel<ExportRow>(10);
  gone_in.close();
  auto [progress, progress_in] = base::unbounded_channel<std::uint64_t>();
  auto stopped = run(engine_->export_rows(table("big"), grid, ExportRequest{}, base::CancelHandle{}, gone, progress));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Other);
  EXPECT_EQ(stopped.error().message, "The export writer stopped");

  auto canceled = run([](std::shared_ptr<PgEngine> engine, TableRef table,
                         std::vector<GridColumn> grid) -> base::Async<Result<void>> {
    auto [rows, rows_in] = base::bounded_channel<ExportRow>(1);
    auto [progress, progress_in] = base::unbounded_channel<std::uint64_t>();
    base::CancelHandle cancel;
    const ExportRequest everything;
    auto work = engine->export_rows(std::move(table), std::move(grid), everything, cancel, rows, progress);
    auto task = base::spawn(co_await boost::asio::this_coro::executor, std::move(work));
    // The export is under way once a row arrived; a row of our own fills the
    // channel if the export has not, so its next send waits for room.
    (void)co_await rows_in.recv();
    (void)rows.try_send(ExportRow{});
    cancel.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(engine_, table("big"), grid));
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(canceled.error().message, "Export canceled");

  // No server session is left reading the table, and the pool serves on.
  auto watcher = other_session();
  const std::string fragment = fmt::format("\"{}\".\"big\"", schema_);
  bool busy = true;
  for (int i = 0; i < 250 && busy; ++i) {
    std::vector<std::optional<std::string>> params{fragment};
    auto rows = run(pg_fetch_rows(watcher,
                                  "SELECT 1 FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND strpos(query, $1) > 0",
                                  params));
    ASSERT_TRUE(rows);
    busy = !rows->empty();
    if (busy) run(base::sleep_for(std::chrono::milliseconds(20)));
  }
  EXPECT_FALSE(busy);
  EXPECT_EQ(engine_->pool()->size(), engine_->pool()->idle());
  EXPECT_TRUE(run(engine_->query_rows("SELECT 1", {})));
}

}  // namespace
}  // namespace vesk::core
