// The MySQL run connection against MariaDB: result sets with their column
// types and origins, cells, the row cap, several result sets of a CALL,
// changed-row counts, error lines and transaction probes.

#include "core/engines/mysql/mysql_run_connection.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include "core/dialect/cell_texts.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

TEST(MySqlErrorLine, TheLastAtLineGivesTheOffset) {
  struct Case {
    const char* message;
    std::optional<std::uint32_t> line;
  };
  const Case cases[] = {
      {"You have an error in your SQL syntax; check the manual near 'WHERE' at line 3", 3},
      {"near 'x at line 9' at line 2", 2},
      {"at line 7", std::nullopt},
      {"Unknown column 'x' in 'field list'", std::nullopt},
      {"near '' at line ", std::nullopt},
      {"near '' at line 99999999999", std::nullopt},
      {"near '' at line 12abc", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_error_line(c.message), c.line) << c.message;
}

TEST(MySqlCells, BinaryTypesZeroDatesAndInvalidText) {
  EXPECT_EQ(mysql_cell("BLOB", MYSQL_TYPE_BLOB, std::string_view("\x00\xff", 2)),
            encode_binary_cell(std::string_view("\x00\xff", 2)));
  EXPECT_EQ(mysql_cell("BLOB", MYSQL_TYPE_BLOB, std::nullopt), std::nullopt);
  EXPECT_EQ(mysql_cell("DATETIME", MYSQL_TYPE_DATETIME, std::string_view("\0", 1)), std::nullopt);
  EXPECT_EQ(mysql_cell("DATE", MYSQL_TYPE_DATE, std::string_view("0000-00-00")), "0000-00-00");
  EXPECT_EQ(mysql_cell("VARCHAR", MYSQL_TYPE_VAR_STRING, std::string_view("caf\xe9")), "caf\xef\xbf\xbd");
}

class MySqlRunConnectionTest : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = run(open_mysql_run_connection(options(), false));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    conn_ = std::move(opened->connection);
  }

  void TearDown() override {
    if (conn_) run(conn_->close());
    MySqlDatabaseTest::TearDown();
  }

  Result<StatementOutcome> execute(std::string text, std::uint32_t start_line = 1) {
    ScriptStatement statement{std::move(text), start_line, start_line};
    return run([](MySqlRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute(s, false);
    }(*conn_, std::move(statement)));
  }

  StatementOutcome ok(std::string text) {
    auto outcome = execute(text);
    EXPECT_TRUE(outcome) << text << ": " << (outcome ? "" : debug_string(outcome.error()));
    return outcome ? std::move(*outcome) : StatementOutcome{};
  }

  std::unique_ptr<MySqlRunConnection> conn_;
};

const RowsOutcome& rows_of(const StatementOutcome& outcome) {
  static const RowsOutcome none;
  const auto* rows = std::get_if<RowsOutcome>(&outcome.result);
  EXPECT_NE(rows, nullptr);
  return rows != nullptr ? *rows : none;
}

TEST_F(MySqlRunConnectionTest, ColumnsCarryUpperCaseTypesAndConfirmedOrigins) {
  exec({"CREATE TABLE t (id BIGINT PRIMARY KEY, name VARCHAR(20), data BLOB) ENGINE=InnoDB",
        "CREATE VIEW v AS SELECT id, name FROM t"});

  const StatementOutcome one = ok("SELECT 1 AS one");
  ASSERT_EQ(rows_of(one).rows, (std::vector<Row>{{std::string("1")}}));
  EXPECT_FALSE(rows_of(one).columns[0].source);

  // No row: the description gives the columns, with origins checked.
  const StatementOutcome empty_outcome = ok("SELECT id, name AS label, data FROM t");
  const RowsOutcome& empty = rows_of(empty_outcome);
  ASSERT_EQ(empty.columns.size(), 3u);
  EXPECT_EQ(empty.columns[1].name, "label");
  EXPECT_EQ(empty.columns[0].type_name, "BIGINT");
  EXPECT_EQ(empty.columns[1].type_name, "VARCHAR");
  EXPECT_EQ(empty.columns[2].type_name, "BLOB");
  EXPECT_EQ(empty.columns[1].source, (ColumnSource{database_, "t", "name"}));
  EXPECT_FALSE(empty.columns[1].read_only_source);
  EXPECT_TRUE(empty.rows.empty());

  ok("INSERT INTO t VALUES (1, 'a', X'00FF'), (2, NULL, NULL)");
  const StatementOutcome through_view_outcome = ok("SELECT id, name FROM v ORDER BY id");
  const RowsOutcome& through_view = rows_of(through_view_outcome);
  ASSERT_EQ(through_view.rows.size(), 2u);
  ASSERT_TRUE(through_view.columns[0].source);
  EXPECT_EQ(through_view.columns[0].source->table, "v");
  EXPECT_TRUE(through_view.columns[0].read_only_source);

  const StatementOutcome cells_outcome = ok("SELECT data, name FROM t ORDER BY id");
  const RowsOutcome& cells = rows_of(cells_outcome);
  EXPECT_EQ(cells.rows, (std::vector<Row>{{encode_binary_cell(std::string_view("\x00\xff", 2)), std::string("a")},
                                          {std::nullopt, std::nullopt}}));
}

TEST_F(MySqlRunConnectionTest, TextIsDecodedWithReplacementCharacters) {
  exec({"CREATE TABLE l (s VARCHAR(10) CHARACTER SET latin1)", "INSERT INTO l VALUES (X'636166E9')"});
  // Results in the column's own character set: latin1 bytes are not UTF-8.
  ok("SET character_set_results = NULL");
  EXPECT_EQ(rows_of(ok("SELECT s FROM l")).rows, (std::vector<Row>{{std::string("caf\xef\xbf\xbd")}}));
}

TEST_F(MySqlRunConnectionTest, ACallGivesOneFurtherResultSetWithoutOrigins) {
  exec({"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1), (2)",
        "CREATE PROCEDURE two() BEGIN SELECT a FROM t ORDER BY a; SELECT 'x' AS b; END"});
  const StatementOutcome outcome = ok("CALL two()");
  const RowsOutcome& first = rows_of(outcome);
  EXPECT_EQ(first.rows, (std::vector<Row>{{std::string("1")}, {std::string("2")}}));
  EXPECT_FALSE(first.columns[0].source);
  ASSERT_EQ(outcome.extra_results.size(), 1u);
  EXPECT_EQ(outcome.extra_results[0].rows, (std::vector<Row>{{std::string("x")}}));
  EXPECT_EQ(outcome.extra_results[0].columns[0].name, "b");
  EXPECT_EQ(rows_of(ok("SELECT 2")).rows.size(), 1u);
}

TEST_F(MySqlRunConnectionTest, ChangesCountFoundRowsAndErrorsPointAtTheirLine) {
  exec({"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1), (1), (2)"});
  // Rows found count, rewritten to the same value or not.
  const StatementOutcome updated = ok("UPDATE t SET a = 1 WHERE a = 1");
  const auto* affected = std::get_if<AffectedOutcome>(&updated.result);
  ASSERT_NE(affected, nullptr);
  EXPECT_EQ(*affected, (AffectedOutcome{"UPDATE", 2}));

  auto failed = execute("SELECT\n  a\nFROM WHERE", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().line, std::optional<std::uint32_t>(12));
  auto unknown = execute("SELECT nope FROM t", 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().line, std::optional<std::uint32_t>(10));
}

TEST_F(MySqlRunConnectionTest, TenThousandRowsAreKeptAndTheConnectionStaysInStep) {
  exec({"CREATE TABLE d (i INT)", "INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)",
        "CREATE TABLE n (i INT PRIMARY KEY)",
        "INSERT INTO n SELECT a.i + 10 * b.i + 100 * c.i + 1000 * e.i FROM d a, d b, d c, d e",
        "INSERT INTO n VALUES (10000)"});
  const StatementOutcome capped_outcome = ok("SELECT i FROM n ORDER BY i");
  const RowsOutcome& capped = rows_of(capped_outcome);
  EXPECT_EQ(capped.rows.size(), mysql_row_cap);
  EXPECT_TRUE(capped.truncated);
  EXPECT_FALSE(capped.columns[0].source);
  // The unread rest is dropped before the next statement goes out.
  EXPECT_EQ(rows_of(ok("SELECT COUNT(*) FROM n")).rows, (std::vector<Row>{{std::string("10001")}}));
}

TEST_F(MySqlRunConnectionTest, TheProbeAsksMariaDbAndChangesNothing) {
  ASSERT_TRUE(conn_->is_mariadb());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);
  ok("START TRANSACTION");
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::InTransaction);
  run(conn_->rollback());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);

  ASSERT_TRUE(run(conn_->begin_read_only()));
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::InTransaction);
  run(conn_->rollback());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);
}

TEST_F(MySqlRunConnectionTest, TheSavepointProbeOfMySqlTellsTheStateToo) {
  // The same server asked the MySQL way: a savepoint released at once.
  auto opened = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(opened);
  MySqlRunConnection mysql_way(std::move(*opened), true, false, false);
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::NoTransaction);
  ASSERT_TRUE(run(mysql_way.execute_text("START TRANSACTION")));
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::InTransaction);
  run(mysql_way.rollback_quietly());
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::NoTransaction);
  run(mysql_way.close());
}

}  // namespace
}  // namespace vesk::core
