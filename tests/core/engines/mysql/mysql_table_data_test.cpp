// The table grid's reads and the export on MariaDB: pages, counts, distinct
// values, estimates and re-reads, and the export's cells, progress and
// stops.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "core/catalog/export_rows.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/transfer/transfer_progress.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

// Three rows that differ where cells are easily confused: row 1 fills every column but the last,
// row 2 has an empty binary beside a NULL name, and row 10 is NULL after its name. The ids 1, 2,
// 10 also sort differently as numbers than as text.
class MySqlTableDataTest : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    // A skip or fatal failure in the base setup only leaves that function, so this one has to
    // check for it before it uses the database.
    if (IsSkipped() || HasFatalFailure()) return;
    exec({"CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), bin VARBINARY(8), flag BIT(1), shape GEOMETRY, "
          "nothing INT) ENGINE=InnoDB",
          "INSERT INTO t VALUES (1, 'a', X'00FF', b'1', POINT(1, 2), NULL), (2, NULL, '', b'0', NULL, NULL), "
          "(10, 'c', NULL, NULL, NULL, NULL)"});
  }

  TableRef t() const { return TableRef{database_, "t"}; }

  std::vector<GridColumn> columns() {
    auto loaded = run(engine().grid_columns(t()));
    // A function that returns a value can't use ASSERT_TRUE, so a failed load is recorded here and
    // the caller goes on with an empty list.
    EXPECT_TRUE(loaded) << (loaded ? "" : debug_string(loaded.error()));
    return loaded ? *loaded : std::vector<GridColumn>{};
  }
};

TEST_F(MySqlTableDataTest, PagesCountsAndDistinctValues) {
  const auto all = columns();
  PageRequest request;
  request.limit = 2;
  request.sort = TableSort{"id", false};
  auto page = run(engine().fetch_page(t(), all, request));
  ASSERT_TRUE(page) << debug_string(page.error());
  ASSERT_EQ(page->rows.size(), 2u);
  // Cells are texts, numbers included. The expected binary cell starts with a NUL character, so it
  // is built with its length, 1 + 12 + 4 = 17; without it the string would end before its first
  // letter.
  EXPECT_EQ(page->rows[0][0], "1");
  // The page query writes the server's HEX digits, upper case.
  EXPECT_EQ(page->rows[0][2], std::string("\0vesk-binary:00FF", 17));
  // This is the NULL name of id 2. Sorted as text, id 10 would come second and its name 'c' would
  // fail here.
  EXPECT_EQ(page->rows[1][1], std::nullopt);

  // An offset beyond the three rows is no error: the page is empty and keeps the offset that was
  // asked for.
  request.offset = 50;
  auto past = run(engine().fetch_page(t(), all, request));
  ASSERT_TRUE(past) << debug_string(past.error());
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->offset, 50u);

  auto counted = run(engine().count_rows(t(), all, TableFilter{}));
  ASSERT_TRUE(counted) << debug_string(counted.error());
  EXPECT_EQ(*counted, 3);
  TableFilter none;
  none.conditions.push_back(FilterCondition{"name", "zzz", FilterOp::Is});
  // The fallback of -1 keeps a failed count from passing as a count of zero.
  EXPECT_EQ(run(engine().count_rows(t(), all, none)).value_or(-1), 0);

  // There are three distinct ids, so the limit of 2 has to cut the list.
  auto ids = run(engine().distinct_values(t(), "id", 2));
  ASSERT_TRUE(ids) << debug_string(ids.error());
  EXPECT_EQ(ids->size(), 2u);
  // NULL isn't listed as a value, so a column holding nothing else gives an empty list.
  auto nulls = run(engine().distinct_values(t(), "nothing", 10));
  ASSERT_TRUE(nulls) << debug_string(nulls.error());
  EXPECT_TRUE(nulls->empty());

  // The row is found by its key value, passed as text.
  auto cell = run(engine().reread_row(t(), all, {"10"}, "name"));
  ASSERT_TRUE(cell) << debug_string(cell.error());
  EXPECT_EQ(*cell, std::optional<std::string>("c"));
  // Only success is checked, since InnoDB's row estimates are approximate.
  EXPECT_TRUE(run(engine().estimate_row_count(t())));
}

TEST_F(MySqlTableDataTest, ExportCellsTellTextNullAndBinaryApart) {
  // Nothing is received until the export has returned, so the channel needs room for every batch;
  // a full one would keep the export waiting.
  auto [sender, receiver] = base::bounded_channel<ExportRows>(16);
  auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
  ExportRequest request;
  request.sort = TableSort{"id", false};
  auto exported = run(engine().export_rows(t(), columns(), request, base::CancelHandle{}, sender, progress));
  ASSERT_TRUE(exported) << debug_string(exported.error());
  std::vector<ExportRow> rows;
  while (auto batch = receiver.try_recv()) {
    for (std::size_t i = 0; i < batch->size(); ++i) rows.push_back(batch->row_copy(i));
  }
  ASSERT_EQ(rows.size(), 3u);
  // A BIT cell is exported as text while binary and geometry cells are hex.
  EXPECT_EQ(rows[0].cells[2], ExportCell::of_hex("00FF"));
  EXPECT_EQ(rows[0].cells[3].kind, ExportCell::Kind::Text);
  EXPECT_EQ(rows[0].cells[4].kind, ExportCell::Kind::Hex);
  EXPECT_EQ(rows[1].cells[1], ExportCell::null());
  // An empty binary value stays an empty hex cell, distinct from the NULL in the cell before it.
  EXPECT_EQ(rows[1].cells[2], ExportCell::of_hex(""));
  // Three rows are too few for a progress message.
  EXPECT_FALSE(progress_receiver.try_recv());
}

TEST_F(MySqlTableDataTest, ExportProgressEveryThousandRowsAndItsStops) {
  // The four digits taken from d make each number from 0 to 9999 once, and the WHERE keeps 0 to
  // 2499, so big gets 2500 rows without a duplicate key. At 600 characters each they hold 1.5
  // million characters, more than the cancel case's four-batch channel can take.
  exec({"CREATE TABLE d (i INT)", "INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)",
        "CREATE TABLE big (i INT PRIMARY KEY, s VARCHAR(600))",
        "INSERT INTO big SELECT a.i + 10 * b.i + 100 * c.i + 1000 * e.i, REPEAT('x', 600) FROM d a, d b, d c, d e "
        "WHERE a.i + 10 * b.i + 100 * c.i + 1000 * e.i < 2500"});
  const TableRef big{database_, "big"};
  auto big_columns = run(engine().grid_columns(big));
  ASSERT_TRUE(big_columns);
  const std::size_t pool_before = engine().pool()->size();

  auto [sender, receiver] = base::bounded_channel<ExportRows>(100);
  auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
  auto exported = run(engine().export_rows(big, *big_columns, ExportRequest{}, base::CancelHandle{}, sender, progress));
  ASSERT_TRUE(exported) << debug_string(exported.error());
  std::vector<std::uint64_t> published;
  while (auto count = progress_receiver.try_recv()) {
    published.push_back(std::get<core::TransferProgress::Rows>(count->value).count);
  }
  // Progress comes at full thousands only: the last 500 rows are not announced, though they do
  // arrive, as the total below shows.
  EXPECT_EQ(published, (std::vector<std::uint64_t>{1000, 2000}));
  std::size_t received = 0;
  while (auto batch = receiver.try_recv()) received += batch->size();
  EXPECT_EQ(received, 2500u);
  // The engine still answers after the export, and its pool has not grown.
  EXPECT_EQ(rows("SELECT 1")[0][0], "1");
  EXPECT_LE(engine().pool()->size(), pool_before);

  // A writer that stops taking rows.
  {
    auto [closed_sender, closed_receiver] = base::bounded_channel<ExportRows>(4);
    // Closed before the export starts, so there is no reader at all and the export has to end with
    // an error instead of reporting success.
    closed_receiver.close();
    auto stopped = run(engine().export_rows(big, *big_columns, ExportRequest{}, base::CancelHandle{}, closed_sender,
                                            progress));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "The export writer stopped");
  }
  // A cancel while the writer is full: the export is under way once the
  // first batch arrives, and it cannot finish while the rest stay untaken.
  {
    auto [full_sender, full_receiver] = base::bounded_channel<ExportRows>(4);
    // The coroutine keeps the receiver as a parameter for its whole run, so the channel stays open
    // but full. Dropping the receiver early could end the export as a stopped writer and not as a
    // cancel.
    auto stopped = run([](MySqlEngine& engine, TableRef table, std::vector<GridColumn> columns,
                          base::BoundedSender<ExportRows> rows, base::BoundedReceiver<ExportRows> receiver,
                          base::UnboundedSender<core::TransferProgress> progress) -> base::Async<Result<void>> {
      base::CancelHandle cancel;
      auto task = base::spawn(co_await boost::asio::this_coro::executor,
                              engine.export_rows(table, columns, ExportRequest{}, cancel, std::move(rows), progress));
      (void)co_await receiver.recv();
      cancel.cancel();
      auto joined = co_await std::move(task).join();
      // There are two layers of result: the outer one tells whether the task itself could be
      // joined, the inner one is the export's own, which the checks below look at.
      if (!joined) co_return fail(VeskError::other(joined.error().message()));
      co_return std::move(*joined);
    }(engine(), big, *big_columns, std::move(full_sender), std::move(full_receiver), progress));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(stopped.error().message, "Export canceled");
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM big"), "2500");
}

// An export read to its end gives its connection back as the pool set it:
// the lifted statement limit and the UTC zone held for the export's own
// statement only, with and without a bound filter value.
TEST_F(MySqlTableDataTest, AWholeExportGivesItsSessionBackAsThePoolSetIt) {
  // TIMESTAMP is stored as UTC, so 05:00 written in a +05:00 session is midnight UTC, the value a
  // UTC export must show.
  exec({"CREATE TABLE z (id INT PRIMARY KEY, at TIMESTAMP NULL)", "SET time_zone = '+05:00'",
        "INSERT INTO z VALUES (1, '2024-01-01 05:00:00'), (2, NULL)"});
  const TableRef z{database_, "z"};
  auto z_columns = run(engine().grid_columns(z));
  ASSERT_TRUE(z_columns);
  // The connection id shows that the same session came back and not a fresh one; the other columns
  // show its limit, its zone and how it reads a timestamp.
  const std::string facts =
      "SELECT CAST(CONNECTION_ID() AS CHAR), CAST(@@max_statement_time AS CHAR), @@time_zone, CAST(at AS CHAR) "
      "FROM z WHERE id = 1";
  // Taken once, ahead of all four exports, so a setting left behind by any of them shows up as a
  // difference.
  auto before = run(engine().query_rows(facts, {}));
  ASSERT_TRUE(before) << debug_string(before.error());
  const std::size_t pool_before = engine().pool()->size();

  for (const bool utc : {false, true}) {
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "utc " << utc << ", filtered " << filtered);
      ExportRequest request;
      request.utc_timestamps = utc;
      request.sort = TableSort{"id", false};
      if (filtered) request.filter.conditions.push_back(FilterCondition{"id", "1", FilterOp::Is});
      auto [sender, receiver] = base::bounded_channel<ExportRows>(16);
      auto [progress, progress_receiver] = base::unbounded_channel<core::TransferProgress>();
      auto exported = run(engine().export_rows(z, *z_columns, request, base::CancelHandle{}, sender, progress));
      ASSERT_TRUE(exported) << debug_string(exported.error());
      std::vector<ExportRow> got;
      while (auto batch = receiver.try_recv()) {
        for (std::size_t i = 0; i < batch->size(); ++i) got.push_back(batch->row_copy(i));
      }
      ASSERT_EQ(got.size(), filtered ? 1u : 2u);
      // Without the UTC option the export must read the timestamp just as the pooled session did
      // before. Row 1 has a value there, so the optional can be dereferenced.
      EXPECT_EQ(got[0].cells[1], ExportCell::of_text(utc ? "2024-01-01 00:00:00" : *(*before)[0][3]));

      auto after = run(engine().query_rows(facts, {}));
      ASSERT_TRUE(after) << debug_string(after.error());
      EXPECT_EQ(*after, *before);
      // The pool is neither smaller, as it would be had the connection been dropped, nor larger
      // from an extra one.
      EXPECT_EQ(engine().pool()->size(), pool_before);
    }
  }
}

}  // namespace
}  // namespace vesk::core
