// The MySQL run connection against MariaDB: result sets with their column
// types and origins, cells, the row cap, several result sets of a CALL,
// changed-row counts, error lines and transaction probes.

#include "core/engines/mysql/mysql_run_connection.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include <string>
#include <vector>

#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/transfer/import/import_run.h"
#include "core/transfer/import/import_statements.h"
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
  // The length is given because the bytes start with NUL; built from the bare literal, the view
  // would be empty.
  EXPECT_EQ(mysql_cell("BLOB", MYSQL_TYPE_BLOB, std::string_view("\x00\xff", 2)),
            encode_binary_cell(std::string_view("\x00\xff", 2)));
  EXPECT_EQ(mysql_cell("BLOB", MYSQL_TYPE_BLOB, std::nullopt), std::nullopt);
  // A lone NUL byte in a DATETIME becomes NULL, while a zero date that arrives as text is kept as
  // it is.
  EXPECT_EQ(mysql_cell("DATETIME", MYSQL_TYPE_DATETIME, std::string_view("\0", 1)), std::nullopt);
  EXPECT_EQ(mysql_cell("DATE", MYSQL_TYPE_DATE, std::string_view("0000-00-00")), "0000-00-00");
  // E9 is é in latin1 but an unfinished sequence in UTF-8, so it is replaced by U+FFFD, whose
  // UTF-8 bytes are EF BF BD.
  EXPECT_EQ(mysql_cell("VARCHAR", MYSQL_TYPE_VAR_STRING, std::string_view("caf\xe9")), "caf\xef\xbf\xbd");
}

// The views borrow the strings behind the pointers, so those must outlive the statement built from
// them. The pointers themselves must not be null; a NULL value is an empty optional behind a valid
// pointer.
std::vector<std::optional<std::string_view>> views_of(const std::vector<const std::optional<std::string>*>& values) {
  std::vector<std::optional<std::string_view>> views;
  for (const auto* value : values) views.push_back(*value ? std::optional<std::string_view>(**value) : std::nullopt);
  return views;
}

TEST(MySqlBoundValues, OnlyValuesStoredAsTheirLiteralsAreBound) {
  const std::optional<std::string> text = "it's \\ \"q\" caf\xc3\xa9 \xf0\x9f\x98\x80";
  // The explicit length of 5 keeps the bytes after the NUL, where a plain C string would end.
  const std::optional<std::string> nul_and_controls = std::string("a\0b\x01\x1f", 5);
  const std::optional<std::string> null;
  const std::optional<std::string> empty = "";
  // An encoded binary cell has the same type as a text, so the check has to tell the two apart by
  // content.
  const std::optional<std::string> binary = encode_binary_cell(std::string_view("\x00\xff", 2));
  const std::optional<std::string> not_utf8 = "caf\xe9";
  // E2 82 are the first two bytes of a three-byte character, so the sequence breaks off at the end
  // of the value.
  const std::optional<std::string> cut_sequence = "\xe2\x82";
  struct Case {
    const char* name;
    std::vector<const std::optional<std::string>*> values;
    bool empty_string_is_null;
    bool bound;
  };
  // One unfit value decides for the whole statement: text passes in the first case and is refused
  // beside binary. The session flag matters only where an empty text is present; NULL passes under
  // either setting.
  const Case cases[] = {
      {"texts, NUL and control bytes, NULL", {&text, &nul_and_controls, &null}, false, true},
      {"an empty text", {&text, &empty}, false, true},
      {"an empty text that the session makes NULL", {&text, &empty}, true, false},
      {"NULL where the session makes empty texts NULL", {&null, &text}, true, true},
      {"a binary value", {&text, &binary}, false, false},
      {"text that is not UTF-8", {&not_utf8}, false, false},
      {"a cut UTF-8 sequence", {&text, &cut_sequence}, false, false},
      {"no value", {}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_binds_as_literal(BoundStatement{"INSERT INTO t (a) VALUES (?)", views_of(c.values)}, c.empty_string_is_null),
              c.bound)
        << c.name;
  }
  // A batch that could not be written has no text.
  EXPECT_FALSE(mysql_binds_as_literal(BoundStatement{"", views_of({&text})}, false));
  // A prepared statement holds at most 65,535 placeholders.
  BoundStatement most{"INSERT INTO t (a) VALUES (?)",
                      std::vector<std::optional<std::string_view>>(65535, std::string_view(*text))};
  EXPECT_TRUE(mysql_binds_as_literal(most, false));
  // The statement's text keeps its single "?" throughout, so it is the number of values that is
  // judged: 65,535 pass and one more is refused.
  most.values.push_back(std::string_view(*text));
  EXPECT_FALSE(mysql_binds_as_literal(most, false));
}

// Adds a run connection of its own to the database fixture. Tests prepare tables with exec, then
// send what they examine through conn_ with ok or execute, so session settings made there last for
// the rest of the test.
class MySqlRunConnectionTest : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before connecting.
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = run(open_mysql_run_connection(options(), false));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    conn_ = std::move(opened->connection);
  }

  void TearDown() override {
    // TearDown runs even when SetUp stopped early, and conn_ is then still null.
    if (conn_) run(conn_->close());
    MySqlDatabaseTest::TearDown();
  }

  // start_line is where the statement begins in its script; error lines are counted from it.
  Result<StatementOutcome> execute(std::string text, std::uint32_t start_line = 1) {
    ScriptStatement statement{std::move(text), start_line, start_line};
    // The statement is a by-value parameter, so it lives in the coroutine's frame while execute
    // refers to it.
    return run([](MySqlRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute(s, false);
    }(*conn_, std::move(statement)));
  }

  // A failure is recorded without ending the test, and the caller goes on with a default outcome.
  // The text is copied into execute, not moved, because the message still prints it.
  StatementOutcome ok(std::string text) {
    auto outcome = execute(text);
    EXPECT_TRUE(outcome) << text << ": " << (outcome ? "" : debug_string(outcome.error()));
    return outcome ? std::move(*outcome) : StatementOutcome{};
  }

  std::unique_ptr<MySqlRunConnection> conn_;
};

// The reference returned points into the argument, so an outcome whose rows are used beyond one
// expression must be kept in a variable, as the tests do. When the outcome holds no rows, the
// failure is recorded and an empty static stands in.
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
  // A computed value belongs to no table column, so it has no origin.
  EXPECT_FALSE(rows_of(one).columns[0].source);

  // No row: the description gives the columns, with origins checked.
  const StatementOutcome empty_outcome = ok("SELECT id, name AS label, data FROM t");
  const RowsOutcome& empty = rows_of(empty_outcome);
  ASSERT_EQ(empty.columns.size(), 3u);
  EXPECT_EQ(empty.columns[1].name, "label");
  EXPECT_EQ(empty.columns[0].type_name, "BIGINT");
  EXPECT_EQ(empty.columns[1].type_name, "VARCHAR");
  EXPECT_EQ(empty.columns[2].type_name, "BLOB");
  // The alias changes only the name shown: label still leads back to t.name, even though the table
  // has no rows yet.
  EXPECT_EQ(empty.columns[1].source, (ColumnSource{database_, "t", "name"}));
  EXPECT_FALSE(empty.columns[1].read_only_source);
  EXPECT_TRUE(empty.rows.empty());

  ok("INSERT INTO t VALUES (1, 'a', X'00FF'), (2, NULL, NULL)");
  const StatementOutcome through_view_outcome = ok("SELECT id, name FROM v ORDER BY id");
  const RowsOutcome& through_view = rows_of(through_view_outcome);
  ASSERT_EQ(through_view.rows.size(), 2u);
  ASSERT_TRUE(through_view.columns[0].source);
  // The origin is the view that was queried, not the table t beneath it, and it is marked
  // read-only.
  EXPECT_EQ(through_view.columns[0].source->table, "v");
  EXPECT_TRUE(through_view.columns[0].read_only_source);

  const StatementOutcome cells_outcome = ok("SELECT data, name FROM t ORDER BY id");
  const RowsOutcome& cells = rows_of(cells_outcome);
  // The BLOB arrives in its encoded form with the leading NUL byte intact, and NULL stays NULL in
  // the BLOB and the text column alike.
  EXPECT_EQ(cells.rows, (std::vector<Row>{{encode_binary_cell(std::string_view("\x00\xff", 2)), std::string("a")},
                                          {std::nullopt, std::nullopt}}));
}

TEST_F(MySqlRunConnectionTest, TextIsDecodedWithReplacementCharacters) {
  // The hex literal stores the bytes of "caf" and E9 directly, whatever character set the
  // inserting session uses.
  exec({"CREATE TABLE l (s VARCHAR(10) CHARACTER SET latin1)", "INSERT INTO l VALUES (X'636166E9')"});
  // Results in the column's own character set: latin1 bytes are not UTF-8.
  ok("SET character_set_results = NULL");
  EXPECT_EQ(rows_of(ok("SELECT s FROM l")).rows, (std::vector<Row>{{std::string("caf\xef\xbf\xbd")}}));
}

TEST_F(MySqlRunConnectionTest, ACallGivesOneFurtherResultSetWithoutOrigins) {
  // The procedure sends two result sets, and the CALL then ends with a status of its own, which
  // must not show up as a further result.
  exec({"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1), (2)",
        "CREATE PROCEDURE two() BEGIN SELECT a FROM t ORDER BY a; SELECT 'x' AS b; END"});
  const StatementOutcome outcome = ok("CALL two()");
  const RowsOutcome& first = rows_of(outcome);
  EXPECT_EQ(first.rows, (std::vector<Row>{{std::string("1")}, {std::string("2")}}));
  // No origin is given although a is a plain column of t.
  EXPECT_FALSE(first.columns[0].source);
  ASSERT_EQ(outcome.extra_results.size(), 1u);
  EXPECT_EQ(outcome.extra_results[0].rows, (std::vector<Row>{{std::string("x")}}));
  EXPECT_EQ(outcome.extra_results[0].columns[0].name, "b");
  // This succeeds only if everything the CALL sent was read; a leftover result would put the
  // connection out of step.
  EXPECT_EQ(rows_of(ok("SELECT 2")).rows.size(), 1u);
}

TEST_F(MySqlRunConnectionTest, ChangesCountFoundRowsAndErrorsPointAtTheirLine) {
  exec({"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1), (1), (2)"});
  // Rows found count, rewritten to the same value or not.
  const StatementOutcome updated = ok("UPDATE t SET a = 1 WHERE a = 1");
  const auto* affected = std::get_if<AffectedOutcome>(&updated.result);
  ASSERT_NE(affected, nullptr);
  // Both rows with a = 1 match and neither changes its value, so counting changed rows would give
  // 0 where 2 is expected.
  EXPECT_EQ(*affected, (AffectedOutcome{"UPDATE", 2}));

  auto failed = execute("SELECT\n  a\nFROM WHERE", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().line, std::optional<std::uint32_t>(12));
  auto unknown = execute("SELECT nope FROM t", 10);
  ASSERT_FALSE(unknown);
  // An unknown column's message names no line, so the error falls back to the line where the
  // statement starts.
  EXPECT_EQ(unknown.error().line, std::optional<std::uint32_t>(10));
}

TEST_F(MySqlRunConnectionTest, TenThousandRowsAreKeptAndTheConnectionStaysInStep) {
  // Four joined copies of the ten digits give the numbers 0 to 9999; the extra row 10000 makes
  // 10,001, enough for the result to pass the cap.
  exec({"CREATE TABLE d (i INT)", "INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)",
        "CREATE TABLE n (i INT PRIMARY KEY)",
        "INSERT INTO n SELECT a.i + 10 * b.i + 100 * c.i + 1000 * e.i FROM d a, d b, d c, d e",
        "INSERT INTO n VALUES (10000)"});
  const StatementOutcome capped_outcome = ok("SELECT i FROM n ORDER BY i");
  const RowsOutcome& capped = rows_of(capped_outcome);
  EXPECT_EQ(capped.rows.size(), mysql_row_cap);
  EXPECT_TRUE(capped.truncated);
  // A result cut short carries no origins, although i is a plain column of n and its primary key.
  EXPECT_FALSE(capped.columns[0].source);
  // The unread rest is dropped before the next statement goes out.
  EXPECT_EQ(rows_of(ok("SELECT COUNT(*) FROM n")).rows, (std::vector<Row>{{std::string("10001")}}));
}

// A run that keeps rows cut and bounded (an agent's): long values arrive
// cut, and a plain read stops at the bound with the connection in step.
TEST_F(MySqlRunConnectionTest, AKeepingThatCutsAndBoundsTakesRowsAsTheyArrive) {
  // 1 MiB, or 1,048,576 bytes.
  constexpr std::size_t bound = std::size_t{1} << 20;
  // The recursion counts from 1 to 1000, so a query on c gives a thousand rows and a bounded read
  // still has some left when it stops.
  const std::string series = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) ";
  conn_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  std::string head;
  // é is one unit of the prefix but two bytes in UTF-8. The 10,000 characters below are therefore
  // 20,000 bytes, the full size that the cut cell states next to its shortened text.
  for (std::uint64_t i = 0; i < cut_prefix_units; ++i) head += "\u00e9";
  const StatementOutcome cut = ok("SELECT REPEAT('\u00e9', 10000) AS v, 'short' AS s");
  EXPECT_EQ(rows_of(cut).rows, (std::vector<Row>{{cut_cell_text(20000, head), std::string("short")}}));

  // A run of its own: the bound counts from none again.
  conn_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  const StatementOutcome bounded = ok(series + "SELECT REPEAT('x', 8000) FROM c");
  ASSERT_FALSE(rows_of(bounded).rows.empty());
  // The rows are all alike, so the first gives the size of each as it was kept. The division
  // rounds down: a row that would cross the bound is not kept.
  EXPECT_EQ(rows_of(bounded).rows.size(), bound / row_bytes(rows_of(bounded).rows.front()));
  EXPECT_TRUE(rows_of(bounded).truncated);
  EXPECT_TRUE(conn_->row_bound_reached());
  // The default keeping lifts the cut and the bound. The count that follows also shows that the
  // unread rows were dropped before the next statement went out.
  conn_->keep_rows({});
  EXPECT_EQ(rows_of(ok(series + "SELECT COUNT(*) FROM c")).rows, (std::vector<Row>{{std::string("1000")}}));
}

TEST_F(MySqlRunConnectionTest, TheProbeAsksMariaDbAndChangesNothing) {
  // An assertion, because the fixture's connection must take MariaDB's way of probing for the rest
  // to mean anything.
  ASSERT_TRUE(conn_->is_mariadb());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);
  // No table is touched after the start, so the open transaction alone has to be enough for the
  // probe.
  ok("START TRANSACTION");
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::InTransaction);
  run(conn_->rollback());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);

  // A read-only transaction must be reported just like an ordinary one, and end with the same
  // rollback.
  ASSERT_TRUE(run(conn_->begin_read_only()));
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::InTransaction);
  run(conn_->rollback());
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);
}

// The state comes with each answer; an error packet carries none, so after
// a failed statement the server is asked, and the transaction is still seen.
TEST_F(MySqlRunConnectionTest, TheProbeAfterAFailedStatementStillSeesTheTransaction) {
  ok("START TRANSACTION");
  // A missing table fails the statement but leaves the transaction open.
  EXPECT_FALSE(run(conn_->execute_text("SELECT * FROM no_such_table_for_the_probe")));
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::InTransaction);
  run(conn_->rollback());
  // The same failure outside a transaction must give the opposite answer, so the probe cannot
  // simply assume a transaction after an error.
  EXPECT_FALSE(run(conn_->execute_text("SELECT * FROM no_such_table_for_the_probe")));
  EXPECT_EQ(run(conn_->probe_transaction()), TransactionState::NoTransaction);
}

TEST_F(MySqlRunConnectionTest, TheSavepointProbeOfMySqlTellsTheStateToo) {
  // The same server asked the MySQL way: a savepoint released at once.
  auto opened = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(opened);
  // Built by hand around a plain connection, because one opened the usual way on this server
  // reports MariaDB and would not probe by savepoint.
  MySqlRunConnection mysql_way(std::move(*opened), true, false, false, false);
  // With autocommit on, a savepoint set outside a transaction is gone by the next statement, so
  // releasing it fails; inside a transaction the release succeeds. That difference tells the
  // state.
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::NoTransaction);
  ASSERT_TRUE(run(mysql_way.execute_text("START TRANSACTION")));
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::InTransaction);
  run(mysql_way.rollback_quietly());
  EXPECT_EQ(run(mysql_way.probe_transaction()), TransactionState::NoTransaction);
  run(mysql_way.close());
}

// What a run leaves on the session (its character set, modes, zone,
// variables, read-write transactions) is gone after the restore; what the
// session was opened with is back.
TEST_F(MySqlRunConnectionTest, RestoringTheSessionPutsBackWhatItWasOpenedWith) {
  MySqlConnectOptions given = options();
  // A zone chosen here lets the test see that the restore brings back the session's own opening
  // value, not merely the server's default.
  given.time_zone = "+05:30";
  auto opened = run(open_mysql_run_connection(given, true));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  MySqlRunConnection& session = *opened->connection;
  // This hides the fixture's helper of the same name on purpose: modes and variables belong to one
  // session, so they must be read on the session under test. A failed read, no row and a NULL cell
  // all give no value.
  const auto value = [&](const std::string& sql) -> std::optional<std::string> {
    auto outcome = run([](MySqlRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute(s, false);
    }(session, ScriptStatement{sql, 1, 1}));
    EXPECT_TRUE(outcome) << sql << ": " << (outcome ? "" : debug_string(outcome.error()));
    if (!outcome) return std::nullopt;
    const RowsOutcome& rows = rows_of(*outcome);
    return rows.rows.empty() || rows.rows.front().empty() ? std::nullopt : rows.rows.front().front();
  };
  // COALESCE gives the unset variable a visible "none", since CONCAT_WS would leave a NULL out.
  const std::string state = "SELECT CAST(CONCAT_WS('|', @@character_set_client, @@sql_mode, @@time_zone, "
                            "COALESCE(@vesk_left, 'none')) AS CHAR)";
  const auto opened_state = value(state);
  ASSERT_TRUE(opened_state);
  EXPECT_NE(opened_state->find("NO_ENGINE_SUBSTITUTION"), std::string::npos) << *opened_state;
  EXPECT_NE(opened_state->find("+05:30"), std::string::npos) << *opened_state;

  // Changes all four parts of the state at once, so a restore that misses any of them leaves a
  // difference.
  ASSERT_TRUE(run(session.execute_text("SET NAMES latin1, sql_mode = 'ANSI_QUOTES', time_zone = '+01:00', "
                                       "@vesk_left = 'left'")));
  ASSERT_TRUE(run(session.execute_text("SET SESSION TRANSACTION READ WRITE")));
  // Without a visible change here, the comparison after the restore would pass even if nothing had
  // been restored.
  ASSERT_NE(value(state), opened_state);

  ASSERT_TRUE(run(session.restore_session()));
  EXPECT_EQ(value(state), opened_state);
  // The compared state does not include the transaction mode, so a write is tried instead: it must
  // be refused although READ WRITE was set above. The table is temporary, so it would not outlast
  // the session in any case.
  auto write = run(session.execute_text("CREATE TEMPORARY TABLE restored_session_probe (a int)"));
  EXPECT_FALSE(write) << "the session was read-only again";
  run(session.close());
}

using MySqlImportBatchTest = test_mysql::MySqlDatabaseTest;

TEST_F(MySqlImportBatchTest, BoundBatchesStoreAndFailAsTheirStatementTextsDo) {
  exec({"CREATE TABLE t (id INT PRIMARY KEY, s TEXT, v VARCHAR(4), l VARCHAR(4) CHARACTER SET latin1, "
        "d DECIMAL(6,2), dt DATETIME, e ENUM('x','y'), b VARBINARY(4)) ENGINE=InnoDB"});
  // Called for its effect: engine_ is filled by the accessor, and the import functions below take
  // engine_ itself.
  engine();
  ASSERT_TRUE(engine_);
  using Value = std::optional<std::string>;
  // Each case's rows are imported twice: by the import job, which binds a
  // batch's values where it can, and as the import's statement texts run as
  // a script. The stored rows, or the error, must be the same.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> cells;  // of the second row; the first has only its id
  };
  // The first texts contain "?" and something that reads like an SQL expression; both must be
  // stored as plain characters. Later values break one column limit at a time: "abcde" has five
  // characters for VARCHAR(4), and 12345.5 is beyond the 9999.99 that DECIMAL(6,2) can hold.
  const Case cases[] = {
      {"hostile texts",
       {{"s", "it's \\ \"q\" ? CONVERT(X'41' USING latin1) \xf0\x9f\x98\x80"},
        {"v", "ab  "},
        {"l", "caf\xc3\xa9"},
        {"d", "-12.5"},
        {"dt", "2024-02-29 23:59:59"},
        {"e", "y"}}},
      {"NUL, control bytes and line breaks", {{"s", std::string("a\0b\x01\x1f\r\n\t", 8)}, {"v", ""}}},
      {"NULL and empty texts", {{"s", Value()}, {"v", ""}, {"l", Value()}, {"d", Value()}, {"e", ""}}},
      {"a binary value", {{"b", encode_binary_cell(std::string_view("\x00\xff'", 3))}, {"s", "t"}}},
      {"text that is not UTF-8", {{"s", "caf\xe9"}}},
      {"text too long for its column", {{"v", "abcde"}}},
      {"a character the column's character set lacks", {{"l", "\xf0\x9f\x98\x80"}}},
      {"a number the column does not hold", {{"d", "12345.5"}}},
      {"a date that does not exist", {{"dt", "2024-02-30 00:00:00"}}},
      {"a value the enum does not list", {{"e", "z"}}},
  };
  // HEX compares the stored bytes themselves, so trailing spaces, NUL and control bytes count, and
  // an empty text stays distinct from NULL.
  const std::string read_back =
      "SELECT CAST(id AS CHAR), HEX(s), HEX(v), HEX(l), CAST(d AS CHAR), CAST(dt AS CHAR), CAST(e AS CHAR), HEX(b) "
      "FROM t ORDER BY id";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row sets only its id, so the value under test shares its import with a row that
    // has nothing unusual in it.
    std::vector<ImportRow> rows{{{"id", "1"}}, {{"id", "2"}}};
    for (const auto& [column, value] : c.cells) rows[1].push_back({column, value});
    Result<PreparedImport> prepared = run(import_rows(engine_, {database_, "t"}, std::move(rows), std::nullopt));
    ASSERT_TRUE(prepared) << debug_string(prepared.error());
    // The statement texts are collected now because prepared is moved into the job below.
    std::string script;
    for (const ImportStatement& statement : prepared->statements) script += statement.sql + ";\n";

    auto [sender, receiver] = base::unbounded_channel<TransferProgress>();
    const Result<TransferDone> job = run(run_import_job(engine_, std::move(*prepared), {}, sender));
    // The local rows hides the fixture's method, hence this->.
    const auto job_rows = this->rows(read_back);
    // The script inserts the same ids 1 and 2, which would collide with the job's rows if those
    // stayed.
    exec({"TRUNCATE TABLE t"});

    const ScriptResult ran = run_script(script);
    ASSERT_TRUE(ran.summary) << debug_string(ran.summary.error());
    std::optional<VeskError> script_error;
    // The summary is good even when a statement fails, so the script's error has to be taken from
    // the events.
    for (const RunEvent& event : ran.events) {
      const auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value);
      if (finished != nullptr && finished->result.error() != nullptr) script_error = *finished->result.error();
    }
    const auto script_rows = this->rows(read_back);
    exec({"TRUNCATE TABLE t"});

    // Checked before the outcomes are told apart: a failed import must also leave the same rows
    // behind both ways.
    EXPECT_EQ(job_rows, script_rows);
    if (!script_error) {
      EXPECT_TRUE(job) << debug_string(job.error());
      EXPECT_EQ(job_rows.size(), 2u);
    } else {
      ASSERT_FALSE(job) << script_error->message;
      // The job puts words of its own before the server's message, so only the end is compared.
      EXPECT_TRUE(job.error().message.ends_with(": " + script_error->message))
          << job.error().message << " | " << script_error->message;
      // The server's own words, which name the column and the row.
      EXPECT_EQ(job.error().detail, script_error->detail);
    }
  }
}

}  // namespace
}  // namespace vesk::core
