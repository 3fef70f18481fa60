// Exporting the rows of an SQLite table into a bounded writer channel.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/catalog/export_rows.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/transfer/transfer_progress.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Exports a small table through the engine into channels and collects what arrives. SetUp makes
// the table and the engine; export_all asks for the grid columns, runs the export to its end and
// then empties both channels into plain lists. Tests that need a writer which is gone or stuck
// build their own channels instead.
class SqliteExportTest : public test::SqliteScratch {
 protected:
  // The scratch setup of the base comes first, as the table and the engine are made on its file. A
  // failed ASSERT here keeps the test body from running with an empty engine_.
  void SetUp() override {
    SqliteScratch::SetUp();
    exec("CREATE TABLE t(n INTEGER, r REAL, s TEXT, b BLOB)");
    engine_ = open_engine();
    ASSERT_TRUE(engine_);
  }

  struct Exported {
    Result<void> result;
    std::vector<ExportRow> rows;
    std::vector<std::uint64_t> progress;
  };

  // Nothing takes rows out until the export has returned, so the channel must have room for
  // everything sent. The capacity counts batches, not rows; if it were too small, the export would
  // wait without end.
  Exported export_all(std::size_t capacity = 100) {
    auto columns = run(engine_->grid_columns(table_));
    EXPECT_TRUE(columns);
    auto [rows, row_receiver] = base::bounded_channel<ExportRows>(capacity);
    auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
    Exported out;
    out.result = run(engine_->export_rows(table_, visible(*columns), ExportRequest{}, base::CancelHandle{},
                                          std::move(rows), std::move(progress)));
    while (auto batch = row_receiver.try_recv()) {
      // Batches are laid end to end, so the tests see one list of rows and do not depend on how
      // the export cuts them.
      for (std::size_t i = 0; i < batch->size(); ++i) out.rows.push_back(batch->row_copy(i));
    }
    while (auto count = progress_receiver.try_recv()) {
      // std::get throws on any other kind of progress, which makes the test fail.
      out.progress.push_back(std::get<core::TransferProgress::Rows>(count->value).count);
    }
    return out;
  }

  // Without the rowid column the grid adds to a keyless table.
  static std::vector<GridColumn> visible(std::vector<GridColumn> columns) {
    // The check for an empty list has to come first, because front() needs an element. Left in,
    // the rowid column would put one more cell at the start of each row.
    if (!columns.empty() && columns.front().data_type == "ROWID") columns.erase(columns.begin());
    return columns;
  }

  TableRef table_{"main", "t"};
  std::shared_ptr<SqliteEngine> engine_;
};

TEST_F(SqliteExportTest, CellsTellTextNumbersNullAndBinaryApart) {
  // The text 'ff' looks like hex and x'' is empty without being NULL, so the cells must carry
  // their kind and not just their text. The rows go in as 7, NULL, 1 and come out as NULL, 1, 7.
  exec("INSERT INTO t VALUES (7, 2.5, 'ab', x'00ff'), (NULL, NULL, 'ff', x''), (1, 0.5, NULL, NULL)");
  auto exported = export_all();
  ASSERT_TRUE(exported.result) << debug_string(exported.result.error());
  ASSERT_EQ(exported.rows.size(), 3u);
  // Rows come ordered by the first column, NULL first.
  EXPECT_EQ(exported.rows[0].cells, (std::vector<ExportCell>{ExportCell::null(), ExportCell::null(),
                                                             ExportCell::of_text("ff"), ExportCell::of_hex("")}));
  const auto number = [](std::string text) { return ExportCell{ExportCell::Kind::Number, std::move(text)}; };
  EXPECT_EQ(exported.rows[1].cells,
            (std::vector<ExportCell>{number("1"), number("0.5"), ExportCell::null(), ExportCell::null()}));
  // The blob x'00ff' is written as "00FF": in capitals, with its leading zero byte kept.
  EXPECT_EQ(exported.rows[2].cells, (std::vector<ExportCell>{number("7"), number("2.5"), ExportCell::of_text("ab"),
                                                             ExportCell::of_hex("00FF")}));
  EXPECT_TRUE(exported.progress.empty());
}

TEST_F(SqliteExportTest, ProgressEveryThousandRows) {
  EXPECT_TRUE(export_all().rows.empty());
  exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500) "
      "INSERT INTO t(n) SELECT x FROM c");
  auto exported = export_all();
  ASSERT_TRUE(exported.result);
  EXPECT_EQ(exported.rows.size(), 2500u);
  // Each report is the running total. Of 2500 rows, 1000 and 2000 are told, and the last 500 bring
  // no report of their own.
  EXPECT_EQ(exported.progress, (std::vector<std::uint64_t>{1000, 2000}));
}

TEST_F(SqliteExportTest, AGoneWriterAndACancelEndTheExport) {
  exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
      "INSERT INTO t(n) SELECT x FROM c");
  auto columns = run(engine_->grid_columns(table_));
  ASSERT_TRUE(columns);
  {
    auto [rows, receiver] = base::bounded_channel<ExportRows>(100);
    // Closed before the export starts, so sending its first batch fails. The table has rows, or
    // there would be nothing to send.
    receiver.close();
    auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
    auto stopped = run(engine_->export_rows(table_, visible(*columns), ExportRequest{}, base::CancelHandle{},
                                            std::move(rows), std::move(progress)));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "The export writer stopped");
  }

  // The writer takes nothing: the export waits on a full channel until the cancel.
  auto [rows, receiver] = base::bounded_channel<ExportRows>(1);
  auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
  base::CancelHandle cancel;
  const ExportRequest request;
  auto waiting = [&]() -> base::Async<Result<void>> {
    // rows and progress are passed without a move, so the test keeps a sender of its own to probe
    // the channel with.
    auto task = base::spawn(co_await boost::asio::this_coro::executor,
                            engine_->export_rows(table_, visible(*columns), request, cancel, rows, progress));
    // Full once the export has filled it and waits to send the next batch.
    while (rows.try_send(ExportRows{}).has_value()) {
      (void)receiver.try_recv();
      // A probe that fits shows there was still room, so it is taken out again and the export gets
      // its turn. With one place in the channel, a probe is refused once a batch of the export
      // fills that place.
      co_await base::sleep_for(std::chrono::milliseconds(2));
    }
    cancel.cancel();
    // The join returns only if the cancel wakes the export out of its wait, as no one makes room
    // in the channel any more.
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  };
  auto canceled = run(waiting());
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(canceled.error().message, "Export canceled");
  // The export's connection left the pool and was closed.
  EXPECT_EQ(engine_->pool()->size(), 0u);
}

}  // namespace
}  // namespace vesk::core
