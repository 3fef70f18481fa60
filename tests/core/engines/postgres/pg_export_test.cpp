// Table exports on the real server: rows streamed into the writer's bounded
// channel with progress, the writer going away, and cancels.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_test_schema.h"
#include "core/transfer/transfer_progress.h"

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

  // Exports the table (or its rows the request picks) while a writer drains
  // every row.
  Exported export_all(const std::string& name, ExportRequest request = {}) {
    return run([](std::shared_ptr<PgEngine> engine, TableRef table, std::vector<GridColumn> grid,
                  ExportRequest request) -> base::Async<Exported> {
      auto [rows, rows_in] = base::bounded_channel<ExportRows>(4);
      auto [progress, progress_in] = base::unbounded_channel<core::TransferProgress>();
      auto work = engine->export_rows(std::move(table), std::move(grid), request, base::CancelHandle{},
                                      std::move(rows), std::move(progress));
      auto task = base::spawn(co_await boost::asio::this_coro::executor, std::move(work));
      Exported out;
      while (auto batch = co_await rows_in.recv()) {
        for (std::size_t i = 0; i < batch->size(); ++i) out.rows.push_back(batch->row_copy(i));
      }
      auto joined = co_await std::move(task).join();
      if (joined) {
        out.outcome = std::move(*joined);
      } else {
        out.outcome = fail(VeskError::other(joined.error().message()));
      }
      while (auto count = progress_in.try_recv()) {
        out.progress.push_back(std::get<core::TransferProgress::Rows>(count->value).count);
      }
      co_return out;
    }(engine_, table(name), columns(name), std::move(request)));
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

// A whole table is read in COPY's text form, a filtered one row by row: both
// give the same cells, whatever bytes a text holds.
TEST_F(PgExportTest, TextsSurviveBothReadingPathsUnchanged) {
  sql("CREATE TABLE texts (id int PRIMARY KEY, v text, b bytea);"
      "INSERT INTO texts VALUES (1, E'tab\\there', NULL), (2, E'line\\nbreak\\r', '\\x5c4e'),"
      "(3, E'back\\\\slash \\\\N', NULL), (4, '\\N', NULL), (5, E'\\b\\f\\x0b\\x01 caf\\u00e9', NULL),"
      "(6, '', ''), (7, NULL, NULL)");
  const std::vector<ExportRow> expected{
      {{ExportCell::of_text("1"), ExportCell::of_text("tab\there"), ExportCell::null()}},
      {{ExportCell::of_text("2"), ExportCell::of_text("line\nbreak\r"), ExportCell::of_hex("5c4e")}},
      {{ExportCell::of_text("3"), ExportCell::of_text("back\\slash \\N"), ExportCell::null()}},
      {{ExportCell::of_text("4"), ExportCell::of_text("\\N"), ExportCell::null()}},
      {{ExportCell::of_text("5"), ExportCell::of_text("\b\f\v\x01 caf\xC3\xA9"), ExportCell::null()}},
      {{ExportCell::of_text("6"), ExportCell::of_text(""), ExportCell::of_hex("")}},
      {{ExportCell::of_text("7"), ExportCell::null(), ExportCell::null()}},
  };
  auto whole = export_all("texts");
  ASSERT_TRUE(whole.outcome) << debug_string(whole.outcome.error());
  EXPECT_EQ(whole.rows, expected);

  ExportRequest filtered;
  filtered.filter.conditions.push_back(FilterCondition{"id", "0", FilterOp::Gt});
  auto picked = export_all("texts", filtered);
  ASSERT_TRUE(picked.outcome) << debug_string(picked.outcome.error());
  EXPECT_EQ(picked.rows, expected);
}

// An export runs under the server's own statement limit, not the pool's,
// which would cut a long one; read to its end, whole or filtered, it gives
// its connection back with the pool's limit again.
TEST_F(PgExportTest, AWholeExportRunsUnderTheServersLimitAndGivesItsConnectionBack) {
  sql("CREATE VIEW seen AS SELECT 1 AS id, pg_backend_pid() AS pid, (SELECT setting = reset_val FROM pg_settings "
      "WHERE name = 'statement_timeout') AS server_limit");
  const std::string now = "SELECT pg_backend_pid()::text || ' ' || current_setting('statement_timeout')";
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "whole");
    auto before = run(engine_->query_rows(now, {}));
    ASSERT_TRUE(before && !before->empty()) << (before ? "no row" : debug_string(before.error()));
    const std::size_t pool_before = engine_->pool()->size();
    ExportRequest request;
    if (filtered) request.filter.conditions.push_back(FilterCondition{"id", "0", FilterOp::Gt});
    const Exported exported = export_all("seen", request);
    ASSERT_TRUE(exported.outcome) << debug_string(exported.outcome.error());
    ASSERT_EQ(exported.rows.size(), 1u);
    const std::string session = before->front().front().value_or("");
    EXPECT_EQ(session.substr(session.find(' ') + 1), "5min");
    EXPECT_EQ(exported.rows[0].cells.at(1), ExportCell::of_text(session.substr(0, session.find(' '))));
    EXPECT_EQ(exported.rows[0].cells.at(2), ExportCell::of_text("true"));
    EXPECT_EQ(engine_->pool()->size(), pool_before);
    auto after = run(engine_->query_rows(now, {}));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
  }
}

TEST_F(PgExportTest, AGoneWriterAndACancelEndTheExportAndItsConnection) {
  sql("CREATE TABLE big (id int PRIMARY KEY); INSERT INTO big SELECT generate_series(1, 5000)");
  const auto grid = columns("big");

  auto [gone, gone_in] = base::bounded_channel<ExportRows>(10);
  gone_in.close();
  auto [progress, progress_in] = base::unbounded_channel<core::TransferProgress>();
  auto stopped = run(engine_->export_rows(table("big"), grid, ExportRequest{}, base::CancelHandle{}, gone, progress));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Other);
  EXPECT_EQ(stopped.error().message, "The export writer stopped");

  auto canceled = run([](std::shared_ptr<PgEngine> engine, TableRef table,
                         std::vector<GridColumn> grid) -> base::Async<Result<void>> {
    auto [rows, rows_in] = base::bounded_channel<ExportRows>(1);
    auto [progress, progress_in] = base::unbounded_channel<core::TransferProgress>();
    base::CancelHandle cancel;
    const ExportRequest everything;
    auto work = engine->export_rows(std::move(table), std::move(grid), everything, cancel, rows, progress);
    auto task = base::spawn(co_await boost::asio::this_coro::executor, std::move(work));
    // The export is under way once a batch arrived; a batch of our own fills
    // the channel if the export has not, so its next send waits for room.
    (void)co_await rows_in.recv();
    (void)rows.try_send(ExportRows{});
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
