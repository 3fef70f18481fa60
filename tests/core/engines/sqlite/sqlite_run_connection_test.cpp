// The SQLite run connection: what one statement's answer becomes, the row
// cap, the transaction probe and the interrupt flag.

#include "core/engines/sqlite/sqlite_run_connection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/engines/sqlite/sqlite_read_only_guard.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Runs single statement texts on one writable run connection and looks at the outcome each
// becomes: rows, a count or just done. The table t has a column for several declared types and
// one, n, without any. flag_ is the same flag the connection was opened with, so a test can
// interrupt a statement from outside. Tests about read-only behaviour open a second connection of
// their own.
class SqliteRunConnectionTest : public test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB, flag BOOLEAN, at DATETIME, n)");
    flag_ = new_interrupt_flag();
    SqliteConnectOptions options;
    options.path = db_path();
    // The last argument says whether the connection may write: true here, false in the read-only
    // tests.
    auto opened = run(open_sqlite_run_connection(options, flag_, true));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    connection_ = std::move(opened->connection);
  }

  Result<StatementOutcome> execute(const std::string& text) {
    return run(connection_->execute(ScriptStatement{text, 1, 1}, false));
  }

  InterruptFlag flag_;
  std::unique_ptr<SqliteRunConnection> connection_;
};

std::vector<std::string> type_names(const std::vector<ResultColumn>& columns) {
  std::vector<std::string> out;
  for (const auto& column : columns) out.push_back(column.type_name);
  return out;
}

TEST_F(SqliteRunConnectionTest, ExpressionsTakeTheirTypeNamesFromTheFirstRow) {
  // An expression has no declared type, so what the first row holds is all there is to name the
  // column by. A NULL there gives the name "NULL".
  auto outcome = execute("SELECT 1 AS a, 'x' AS b, NULL AS n, 2.5 AS r, x'00ff' AS blob");
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  const auto& rows = std::get<RowsOutcome>(outcome->result);
  EXPECT_EQ(type_names(rows.columns), (std::vector<std::string>{"INTEGER", "TEXT", "NULL", "REAL", "BLOB"}));
  EXPECT_EQ(rows.columns[0].name, "a");
  // A computed column belongs to no table, so it has no source.
  EXPECT_FALSE(rows.columns[0].source);
  ASSERT_EQ(rows.rows.size(), 1u);
  // The length is passed to the string because a plain literal would end at its zero byte.
  EXPECT_EQ(rows.rows[0], (Row{"1", "x", std::nullopt, "2.5", encode_binary_cell(std::string("\x00\xff", 2))}));
  EXPECT_EQ(connection_->session_flags().backslash_escapes, false);
  EXPECT_EQ(connection_->session_flags().ansi_quotes, false);
}

// Integers are written from their stored value, as SQLite's own text of
// them reads: the extremes, zero and a negative.
TEST_F(SqliteRunConnectionTest, IntegersReadAsTheirDecimalTexts) {
  // The smallest integer is reached by a subtraction, as its digits without the sign do not fit a
  // signed 64-bit integer.
  auto outcome = execute("SELECT 9223372036854775807, -9223372036854775807 - 1, 0, -42, CAST('7' AS INTEGER)");
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  const auto& rows = std::get<RowsOutcome>(outcome->result);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0], (Row{"9223372036854775807", "-9223372036854775808", "0", "-42", "7"}));
}

TEST_F(SqliteRunConnectionTest, AnEmptyReadShowsItsTableColumnsAndAnEmptyChangeItsCount) {
  // With no first row to look at, the type names come from the table's declarations. Column n has
  // none and shows as "NULL".
  auto empty = execute("SELECT id, name, flag, at, n FROM t");
  ASSERT_TRUE(empty);
  const auto& rows = std::get<RowsOutcome>(empty->result);
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_EQ(type_names(rows.columns), (std::vector<std::string>{"INTEGER", "TEXT", "BOOLEAN", "DATETIME", "NULL"}));
  ASSERT_TRUE(rows.columns[1].source);
  EXPECT_EQ(*rows.columns[1].source, (ColumnSource{"main", "t", "name"}));
  EXPECT_FALSE(rows.columns[1].read_only_source);

  // The table is still empty, so the update changes nothing, and the outcome is its verb with a
  // count of 0.
  auto update = execute("UPDATE t SET name = 'y'");
  ASSERT_TRUE(update);
  EXPECT_EQ(std::get<AffectedOutcome>(update->result), (AffectedOutcome{"UPDATE", 0}));

  // A change with RETURNING is answered with its rows and not with a count.
  auto returning = execute("INSERT INTO t(name) VALUES ('z') RETURNING id, name");
  ASSERT_TRUE(returning);
  EXPECT_EQ(std::get<RowsOutcome>(returning->result).rows, (std::vector<Row>{{"1", "z"}}));

  auto created = execute("CREATE TABLE u(a)");
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::holds_alternative<DoneOutcome>(created->result));

  // One text may hold several statements. The first read is the main result and the second goes to
  // extra_results. The update adds no entry there, yet it does run, as the last check shows.
  auto several = execute("SELECT 1; SELECT 2 AS two; UPDATE t SET name = 'w'");
  ASSERT_TRUE(several);
  EXPECT_EQ(std::get<RowsOutcome>(several->result).rows, (std::vector<Row>{{"1"}}));
  ASSERT_EQ(several->extra_results.size(), 1u);
  EXPECT_EQ(several->extra_results[0].columns[0].name, "two");
  EXPECT_EQ(rows_of("SELECT name FROM t"), (decltype(rows_of("")){{"w"}}));
}

TEST_F(SqliteRunConnectionTest, OneStatementKeepsAtMostTheRowCap) {
  // The series is 10001 rows long, which is more than the cap keeps.
  const std::string series = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10001) ";
  auto read = execute(series + "SELECT x FROM c");
  ASSERT_TRUE(read);
  const auto& rows = std::get<RowsOutcome>(read->result);
  EXPECT_EQ(rows.rows.size(), sqlite_row_cap);
  EXPECT_TRUE(rows.truncated);

  // A change is carried out to its end even past the cap.
  auto insert = execute(series + "INSERT INTO t(name) SELECT x FROM c RETURNING id");
  ASSERT_TRUE(insert);
  EXPECT_TRUE(std::get<RowsOutcome>(insert->result).truncated);
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (decltype(rows_of("")){{"10001"}}));
}

// A run that keeps rows cut and bounded (an agent's): long values arrive
// cut, a plain read stops at the bound, and a change past it is still
// carried out to its end.
TEST_F(SqliteRunConnectionTest, AKeepingThatCutsAndBoundsTakesRowsAsTheyArrive) {
  // This is 1048576 bytes, counted over the rows that are kept.
  constexpr std::size_t bound = std::size_t{1} << 20;
  const std::string series = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) ";
  connection_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  std::string head;
  // Builds the expected start of the cut value from the same two-byte letter that the query
  // repeats.
  for (std::uint64_t i = 0; i < cut_prefix_units; ++i) head += "\u00e9";
  // printf makes 10000 letters x and replace swaps each for the two-byte letter, giving a value of
  // 20000 bytes. The marker on a cut cell tells this full size in bytes.
  auto cut = execute("SELECT replace(printf('%.*c', 10000, 'x'), 'x', '\u00e9') AS v, 'short' AS s");
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::get<RowsOutcome>(cut->result).rows,
            (std::vector<Row>{{cut_cell_text(20000, head), std::string("short")}}));

  // A run of its own: the bound counts from none again.
  connection_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  // Each row has 8000 letters, so 1000 rows go well past the bound and the read has to stop on the
  // way.
  auto bounded = execute(series + "SELECT printf('%.*c', 8000, 'x') FROM c");
  ASSERT_TRUE(bounded);
  const auto& rows = std::get<RowsOutcome>(bounded->result);
  ASSERT_FALSE(rows.rows.empty());
  // The rows are all the same size, so the number kept is the bound divided by the size of one,
  // rounded down: a row that would cross the bound is left out whole.
  EXPECT_EQ(rows.rows.size(), bound / row_bytes(rows.rows.front()));
  EXPECT_TRUE(rows.truncated);
  EXPECT_TRUE(connection_->row_bound_reached());

  // keep_rows was not called again, so the bound is still used up and none of the returned rows is
  // kept. All 1000 are inserted all the same.
  auto insert = execute(series + "INSERT INTO t(name) SELECT printf('%.*c', 8000, 'x') FROM c RETURNING name");
  ASSERT_TRUE(insert);
  EXPECT_TRUE(std::get<RowsOutcome>(insert->result).rows.empty());
  connection_->keep_rows({});
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (decltype(rows_of("")){{"1000"}}));
}

TEST_F(SqliteRunConnectionTest, TheProbeTellsAnOpenTransactionAndLeavesNoneOpen) {
  // Asked twice, because a probe that opened a transaction and left it behind would give itself
  // away in the second answer.
  EXPECT_EQ(run(connection_->probe_transaction()), TransactionState::NoTransaction);
  EXPECT_EQ(run(connection_->probe_transaction()), TransactionState::NoTransaction);
  ASSERT_TRUE(run(connection_->execute_text("BEGIN")));
  EXPECT_EQ(run(connection_->probe_transaction()), TransactionState::InTransaction);
  // Ends the transaction that BEGIN opened, so the next probe must find none.
  run(connection_->rollback_quietly());
  EXPECT_EQ(run(connection_->probe_transaction()), TransactionState::NoTransaction);
}

TEST_F(SqliteRunConnectionTest, ARaisedFlagStopsLongStatementsUntilItIsLowered) {
  const std::string long_count =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c";
  // Raised before the statement starts, so it is stopped the first time SQLite looks at the flag.
  flag_->store(true);
  auto stopped = execute(long_count);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().line, std::optional<std::uint32_t>(1));
  // A statement this short ends before the flag is looked at, so a raised flag does not mean that
  // every statement fails.
  EXPECT_TRUE(execute("SELECT 1"));
  // Stopping a statement does not lower the flag. Whoever raised it has to lower it, or the next
  // long statement is stopped too.
  EXPECT_FALSE(execute(long_count));
  flag_->store(false);
  EXPECT_TRUE(execute(long_count));
}

TEST_F(SqliteRunConnectionTest, AReadOnlyConnectionRefusesChanges) {
  SqliteConnectOptions options;
  options.path = db_path();
  auto opened = run(open_sqlite_run_connection(options, new_interrupt_flag(), false));
  ASSERT_TRUE(opened);
  auto refused = run(opened->connection->execute(ScriptStatement{"CREATE TABLE v(a)", 3, 1}, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().line, std::optional<std::uint32_t>(3));
  EXPECT_TRUE(run(opened->connection->execute(ScriptStatement{"SELECT 1", 1, 1}, false)));
  run(opened->connection->close());
}

// SQLite has the last word on a read-only connection: each text goes
// straight to the connection here, past the text check a run makes first.
TEST_F(SqliteRunConnectionTest, AReadOnlyConnectionRunsOnlyWhatSqliteCallsOneRead) {
  exec("INSERT INTO t(name) VALUES ('a'), ('b')");
  // Neither VACUUM INTO nor ATTACH may bring this file into being; that is checked at the end.
  const std::string other = (dir_.path() / "other.db").string();
  SqliteConnectOptions options;
  options.path = db_path();
  auto opened = run(open_sqlite_run_connection(options, new_interrupt_flag(), false));
  ASSERT_TRUE(opened);
  RunConnection& reader = *opened->connection;
  const struct {
    std::string text;
    std::string detail;  // empty: the statement runs
  } cases[] = {
      {"SELECT 1; DELETE FROM t", "A read only run takes one statement at a time."},
      {"SELECT 1; garbage", "A read only run takes one statement at a time."},
      {"DELETE FROM t", "DELETE can change data or end the read only transaction."},
      {"VACUUM INTO '" + other + "'", "VACUUM can change data or end the read only transaction."},
      {"ATTACH '" + other + "' AS o", "ATTACH can change data or end the read only transaction."},
      {"PRAGMA query_only = 0", "PRAGMA query_only can change the database or the connection."},
      {"PRAGMA main.journal_mode(wal)", "PRAGMA journal_mode can change the database or the connection."},
      {"PRAGMA wal_checkpoint", "PRAGMA wal_checkpoint can change the database or the connection."},
      {"SELECT * FROM pragma_user_version", ""},
      {"SELECT upper(load_extension('x'))", "LOAD_EXTENSION() can change the server or the session."},
      {"SELECT count(*) FROM pragma_table_info('t')", ""},
      {"PRAGMA table_info(t)", ""},
      {"PRAGMA query_only", ""},
      {"SELECT 1; -- done", ""},
  };
  for (const auto& c : cases) {
    auto outcome = run(reader.execute(ScriptStatement{c.text, 4, 4}, true));
    if (c.detail.empty()) {
      EXPECT_TRUE(outcome) << c.text << ": " << debug_string(outcome.error());
      continue;
    }
    ASSERT_FALSE(outcome) << c.text;
    EXPECT_EQ(outcome.error().kind, ErrorKind::ReadOnly) << c.text;
    EXPECT_EQ(outcome.error().detail, c.detail) << c.text;
    EXPECT_EQ(outcome.error().line, std::optional<std::uint32_t>(4)) << c.text;
  }
  // The connection still refuses changes: query_only was not turned off.
  EXPECT_FALSE(run(reader.execute(ScriptStatement{"CREATE TABLE v(a)", 1, 1}, false)));
  run(reader.close());
  // Still two rows, so none of the DELETE texts took effect, not even the one behind a SELECT.
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (decltype(rows_of("")){{"2"}}));
  EXPECT_EQ(rows_of("PRAGMA journal_mode"), (decltype(rows_of("")){{"delete"}}));
  EXPECT_FALSE(std::filesystem::exists(other));

  // A writable connection carries no guard.
  auto attached = execute("ATTACH '" + db_path() + "' AS o");
  EXPECT_TRUE(attached) << debug_string(attached.error());
}

// SQLite reads no further than a NUL; a run stops there instead of asking
// for the same empty rest again and again.
TEST_F(SqliteRunConnectionTest, ATextWithANulEndsAtIt) {
  for (bool read_only : {false, true}) {
    SqliteConnectOptions options;
    options.path = db_path();
    auto opened = run(open_sqlite_run_connection(options, new_interrupt_flag(), !read_only));
    ASSERT_TRUE(opened);
    // The length of 11 takes in the 8 characters of SELECT 1, the NUL and the two characters after
    // it; without it the string would end before the NUL. What follows the NUL must count neither
    // as an error nor, in a read only run, as a second statement.
    auto outcome = run(opened->connection->execute(ScriptStatement{std::string("SELECT 1\0 x", 11), 1, 1}, read_only));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(std::get<RowsOutcome>(outcome->result).rows, (std::vector<Row>{{"1"}}));
    run(opened->connection->close());
  }
}

// Only a read-only connection's pool hands out guarded connections.
TEST_F(SqliteRunConnectionTest, OnlyReadOnlyOpeningsAreGuarded) {
  for (bool read_only : {true, false}) {
    SqliteConnectOptions options;
    options.path = db_path();
    options.read_only = read_only;
    auto opened = run(open_guarded_when_read_only(options));
    ASSERT_TRUE(opened);
    // Expects the opposite of read_only: the ATTACH is refused in the first round and works in the
    // second.
    EXPECT_EQ(run(opened->execute("ATTACH '" + db_path() + "' AS o")).has_value(), !read_only);
    EXPECT_EQ(run(opened->execute("PRAGMA cache_size = 100")).has_value(), !read_only);
    // Asking for the value without setting it is a read, so it works in both rounds.
    EXPECT_TRUE(run(opened->query("PRAGMA cache_size")));
    opened->close();
  }
}

TEST(SqliteDeclaredTypeName, ClassesOfDeclaredTypes) {
  // Case and a length in brackets make no difference: bigint gives INTEGER and varchar(20) gives
  // TEXT. The date and time types and BOOLEAN keep names of their own, although SQLite has no
  // storage class for them.
  const std::pair<const char*, const char*> cases[] = {
      {"INTEGER", "INTEGER"},
      {"bigint", "INTEGER"},
      {"varchar(20)", "TEXT"},
      {"BOOLEAN", "BOOLEAN"},
      {"date", "DATE"},
      {"time", "TIME"},
      {"timestamp", "DATETIME"},
      {"double", "REAL"},
      {"decimal(5,2)", "NUMERIC"},
      {"", "BLOB"},
      {"blob", "BLOB"},
  };
  for (const auto& [declared, name] : cases) EXPECT_EQ(sqlite_declared_type_name(declared), name) << declared;
  // A null pointer means there is no declared type at all, which is how column n comes to show
  // "NULL" in an empty read.
  EXPECT_EQ(sqlite_declared_type_name(nullptr), "NULL");
}

}  // namespace
}  // namespace vesk::core
