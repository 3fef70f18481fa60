// The PostgreSQL run connection against the real server: the row cap over
// every result set, extra results, outcomes, column types and sources,
// cells, statement errors with their place, the COPY refusal, transaction
// probes and read-only transactions.

#include "core/engines/postgres/pg_run_connection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <variant>

#include "base/async/mpsc_channel.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/engine/row_stream.h"
#include "support/driver_test_support.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_type_names.h"

namespace vesk::core {
namespace {

using test::run;

// Each test gets a new fixture object, and so a session of its own. Temporary tables, types and
// settings made in one test are not seen by the next. Statements run to completion inside the
// helpers, so a test reads as plain sequential code.
class PgRunConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro also introduces `settings`, which the connection options below are built from.
    VESK_REQUIRE_POSTGRES(settings);
    auto opened = run(PgConnection::connect(test::pg_options(settings)));
    ASSERT_TRUE(opened) << opened.error().display;
    // A failed ASSERT above leaves `conn_` null, but GoogleTest does not run a test body after a
    // fatal failure in SetUp, so the helpers can dereference it unchecked.
    conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false);
  }

  Result<StatementOutcome> execute(std::string text, bool read_only = false, std::uint32_t start_line = 1) {
    ScriptStatement statement{std::move(text), start_line, start_line};
    // The lambda captures nothing. Its parameters live in the coroutine frame, so the moved
    // statement lasts across every suspension, while captures would belong to the temporary
    // closure object. The connection goes in by reference and must outlive the `run` call.
    return run([](PgRunConnection& c, ScriptStatement s, bool ro) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute(s, ro);
    }(*conn_, std::move(statement), read_only));
  }

  // A failure is recorded without stopping the test, and the caller then gets a default outcome.
  // `text` is copied into `execute`, not moved, because the failure message still needs it.
  StatementOutcome ok(std::string text, bool read_only = false) {
    auto outcome = execute(text, read_only);
    EXPECT_TRUE(outcome) << text << ": " << (outcome ? "" : debug_string(outcome.error()));
    return outcome ? std::move(*outcome) : StatementOutcome{};
  }

  // Sets up state through `execute_text`, so no outcome is built. The ASSERT returns from this
  // helper alone; the calling test goes on after a failure.
  void exec(std::string text) {
    auto done = run(conn_->execute_text(text));
    ASSERT_TRUE(done) << text << ": " << debug_string(done.error());
  }

  TransactionState probe() { return run(conn_->probe_transaction()); }

  // `read` holds the row count or the error that `stream_rows` returned, and `rows` holds what
  // came through the channel. Both are kept, so a test can compare the reported count with the
  // rows delivered.
  struct Streamed {
    Result<std::uint64_t> read;
    std::vector<Row> rows;
  };
  // Reads `text` once through `stream_rows`, in pieces of three rows, with
  // room in the channel for every piece so nothing has to take them meanwhile.
  Streamed stream(std::string text, bool in_transaction) {
    // The largest reading here, 40 rows in pieces of three, needs about 14 places, far below this
    // capacity. The channel is drained after `run` returns, so a smaller capacity must still hold
    // a whole reading.
    auto [pieces, taken] = base::bounded_channel<RowPiece>(10'000);
    RowStream rows(std::move(pieces), base::CancelHandle(), in_transaction, 3);
    // The initializer runs the reading to its end before the loop below takes the first piece.
    Streamed out{run([](PgRunConnection& c, ScriptStatement s, RowStream& r) -> base::Async<Result<std::uint64_t>> {
                   co_return co_await c.stream_rows(s, r);
                 }(*conn_, ScriptStatement{std::move(text), 1, 1}, rows)),
                 {}};
    while (auto piece = taken.try_recv()) {
      for (Row& row : *piece) out.rows.push_back(std::move(row));
    }
    return out;
  }

  std::unique_ptr<PgRunConnection> conn_;
};

// The reference points into `outcome`, so the outcome must outlive it. Tests that keep the
// reference bind the outcome to a local first; a temporary from `ok` will do where the rows are
// used or copied within the same expression.
const RowsOutcome& rows_of(const StatementOutcome& outcome) {
  // Static, so that the reference returned for an outcome without rows stays valid after the
  // function ends.
  static const RowsOutcome none;
  const auto* rows = std::get_if<RowsOutcome>(&outcome.result);
  EXPECT_NE(rows, nullptr);
  return rows != nullptr ? *rows : none;
}

TEST_F(PgRunConnectionTest, KeepsTenThousandRowsOverAllSetsAndStaysUsable) {
  // 25,000 rows are asked for and the first 10,000 are kept, which the last kept value "10000"
  // shows.
  const StatementOutcome capped = ok("SELECT g FROM generate_series(1, 25000) g");
  const RowsOutcome& rows = rows_of(capped);
  EXPECT_EQ(rows.rows.size(), pg_row_cap);
  EXPECT_TRUE(rows.truncated);
  EXPECT_EQ(rows.rows.back().front(), std::optional<std::string>("10000"));
  EXPECT_EQ(rows.columns.front().type_name, "INT4");
  // The rest of the answer has not been read when the outcome is returned. The next statement has
  // to get past it, which the query below checks.
  EXPECT_TRUE(conn_->connection().answer_pending());

  const StatementOutcome next = ok("SELECT 'next'");
  EXPECT_EQ(rows_of(next).rows, (std::vector<Row>{{std::string("next")}}));

  // The cap counts the rows of later result sets too.
  const StatementOutcome split = ok("SELECT g FROM generate_series(1, 6000) g; SELECT g FROM generate_series(1, 6000) g");
  // The first set uses 6,000 of the 10,000 rows, leaving 4,000 for the second. The truncated mark
  // belongs to the set that was cut, not to the whole statement.
  EXPECT_EQ(rows_of(split).rows.size(), 6000u);
  EXPECT_FALSE(rows_of(split).truncated);
  ASSERT_EQ(split.extra_results.size(), 1u);
  EXPECT_EQ(split.extra_results[0].rows.size(), 4000u);
  EXPECT_TRUE(split.extra_results[0].truncated);

  // The first command decides `result` even when it gives no rows, so the SELECT lands in
  // `extra_results`. Its 10,001 rows are one more than the cap, the smallest number that must be
  // marked truncated.
  const StatementOutcome after_write =
      ok("CREATE TEMP TABLE capped(a int); SELECT g FROM generate_series(1, 10001) g");
  EXPECT_TRUE(std::holds_alternative<DoneOutcome>(after_write.result));
  ASSERT_EQ(after_write.extra_results.size(), 1u);
  EXPECT_TRUE(after_write.extra_results[0].truncated);
  EXPECT_EQ(rows_of(ok("SELECT 1")).rows.size(), 1u);
}

// A run that keeps rows cut and bounded (an agent's): long values arrive
// cut, a plain read stops at the bound, and a write past it still runs to
// its end.
TEST_F(PgRunConnectionTest, AKeepingThatCutsAndBoundsTakesRowsAsTheyArrive) {
  constexpr std::size_t bound = std::size_t{1} << 20;
  conn_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  // Each "é" is one prefix unit but two bytes in UTF-8. The 10,000 characters below therefore
  // count as 20,000 in the cut cell's text, while the kept head is measured in units.
  std::string head;
  for (std::uint64_t i = 0; i < cut_prefix_units; ++i) head += "\u00e9";
  const StatementOutcome cut = ok("SELECT repeat('\u00e9', 10000) AS v, 'short' AS s");
  EXPECT_EQ(rows_of(cut).rows, (std::vector<Row>{{cut_cell_text(20000, head), std::string("short")}}));

  // A run of its own: the bound counts from none again.
  conn_->keep_rows(RowKeeping{.cut_long_values = true, .byte_bound = bound});
  const StatementOutcome bounded = ok("SELECT repeat('x', 8000) FROM generate_series(1, 1000)");
  ASSERT_FALSE(rows_of(bounded).rows.empty());
  // The rows are all the same size, so the whole-number division gives how many fit; a row that
  // would cross the bound is left out.
  EXPECT_EQ(rows_of(bounded).rows.size(), bound / row_bytes(rows_of(bounded).rows.front()));
  EXPECT_TRUE(rows_of(bounded).truncated);
  EXPECT_TRUE(conn_->row_bound_reached());
  EXPECT_TRUE(conn_->connection().answer_pending());

  (void)ok("CREATE TEMP TABLE kept_rows (v text)");
  // `keep_rows` has not been called since the bound was reached, so no returned row is kept. The
  // INSERT still has to finish, because stopping it early would lose rows of the write.
  const StatementOutcome written =
      ok("INSERT INTO kept_rows SELECT repeat('x', 8000) FROM generate_series(1, 1000) RETURNING v");
  EXPECT_TRUE(rows_of(written).rows.empty());
  // Goes back to the default keeping, so the single row of the count is not measured against a
  // bound that is already used up.
  conn_->keep_rows({});
  EXPECT_EQ(rows_of(ok("SELECT count(*) FROM kept_rows")).rows, (std::vector<Row>{{std::string("1000")}}));
}

TEST_F(PgRunConnectionTest, SeveralCommandsGiveExtraResultsButAreRefusedReadOnly) {
  const StatementOutcome two = ok("SELECT 1 AS a; SELECT 'x' AS b, 2 AS c");
  EXPECT_EQ(rows_of(two).rows, (std::vector<Row>{{std::string("1")}}));
  ASSERT_EQ(two.extra_results.size(), 1u);
  EXPECT_EQ(two.extra_results[0].columns.size(), 2u);
  EXPECT_EQ(two.extra_results[0].columns[0].name, "b");
  EXPECT_EQ(two.extra_results[0].rows, (std::vector<Row>{{std::string("x"), std::string("2")}}));

  ASSERT_TRUE(run(conn_->begin_read_only()));
  // Both commands only read, yet the text is refused: the number of commands decides, not what
  // they do. The error carries the statement's start line, 4.
  auto refused = execute("SELECT 1 AS a; SELECT 2", true, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().message, "This connection is read only");
  EXPECT_EQ(refused.error().detail, std::optional<std::string>("A read only run takes one statement at a time."));
  EXPECT_EQ(refused.error().line, std::optional<std::uint32_t>(4));
  // The refusal leaves the transaction opened by `begin_read_only` in place, so the test ends it
  // before probing.
  run(conn_->rollback());
  EXPECT_EQ(probe(), TransactionState::NoTransaction);
}

TEST_F(PgRunConnectionTest, WritesCountRowsAndReturningGivesColumns) {
  exec("CREATE TEMP TABLE items(id int PRIMARY KEY, name text, data bytea)");
  exec("INSERT INTO items VALUES (1, 'a', NULL), (2, 'b', NULL), (3, 'c', '\\x0102')");

  // Touches all three rows, so the count is 3 and the third name becomes "c!", which a later query
  // in this test relies on.
  const StatementOutcome updated = ok("UPDATE items SET name = name || '!'");
  const auto* affected = std::get_if<AffectedOutcome>(&updated.result);
  ASSERT_NE(affected, nullptr);
  EXPECT_EQ(affected->verb, "UPDATE");
  EXPECT_EQ(affected->count, 3u);

  // No row has id 99. RETURNING still makes this a rows outcome with described columns, not an
  // affected count of zero.
  const StatementOutcome returning = ok("UPDATE items SET name = 'x' WHERE id = 99 RETURNING id, name");
  const RowsOutcome& returned = rows_of(returning);
  EXPECT_TRUE(returned.rows.empty());
  ASSERT_EQ(returned.columns.size(), 2u);
  EXPECT_EQ(returned.columns[0].name, "id");
  EXPECT_EQ(returned.columns[1].type_name, "TEXT");

  // Column names, types and sources must be there without a single row, since they describe the
  // result and not its cells.
  const StatementOutcome none = ok("SELECT * FROM items WHERE false");
  const RowsOutcome& empty = rows_of(none);
  EXPECT_TRUE(empty.rows.empty());
  ASSERT_EQ(empty.columns.size(), 3u);
  EXPECT_EQ(empty.columns[2].name, "data");
  EXPECT_EQ(empty.columns[2].type_name, "BYTEA");
  ASSERT_TRUE(empty.columns[0].source);
  EXPECT_EQ(empty.columns[0].source->table, "items");
  EXPECT_EQ(empty.columns[0].source->column, "id");
  EXPECT_FALSE(empty.columns[0].read_only_source);

  const StatementOutcome bytes = ok("SELECT data, id, name FROM items WHERE id = 3");
  const RowsOutcome& cells = rows_of(bytes);
  ASSERT_EQ(cells.rows.size(), 1u);
  // A bytea cell is compared in the application's own binary cell form, not in the hex text the
  // server prints.
  EXPECT_EQ(cells.rows[0][0], std::optional<std::string>(encode_binary_cell(std::string("\x01\x02", 2))));
  EXPECT_EQ(cells.rows[0][2], std::optional<std::string>("c!"));
  ASSERT_TRUE(cells.columns[1].source);
  EXPECT_EQ(cells.columns[1].source->column, "id");

  const StatementOutcome created = ok("CREATE TEMP TABLE other(a int)");
  ASSERT_TRUE(std::holds_alternative<DoneOutcome>(created.result));
  // The label is the command without TEMP, as in the server's own command tag.
  EXPECT_EQ(std::get<DoneOutcome>(created.result).label, "CREATE TABLE");

  const StatementOutcome nulls = ok("SELECT NULL::text AS n");
  // NULL is an empty optional, which keeps it apart from an empty string.
  EXPECT_EQ(rows_of(nulls).rows[0][0], std::nullopt);
}

TEST_F(PgRunConnectionTest, UnnamedTypesAreResolvedInTheFirstSetOnly) {
  // The server gives a new enum its type number when it is created, so the number cannot be in a
  // fixed table of built-in names and the name has to be looked up.
  exec("CREATE TYPE pg_temp.mood AS ENUM ('sad', 'happy')");
  exec("CREATE TEMP TABLE moods(id int, m pg_temp.mood)");
  exec("INSERT INTO moods VALUES (1, 'happy')");

  const StatementOutcome first = ok("SELECT m, id FROM moods");
  EXPECT_EQ(rows_of(first).columns[0].type_name, "mood");
  EXPECT_EQ(rows_of(first).rows[0][0], std::optional<std::string>("happy"));

  // The read-only path must resolve the name as well.
  const StatementOutcome described = ok("SELECT m FROM moods", true);
  EXPECT_EQ(rows_of(described).columns[0].type_name, "mood");

  const StatementOutcome extra = ok("SELECT 1; SELECT m FROM moods");
  ASSERT_EQ(extra.extra_results.size(), 1u);
  // A type without a known name in a later result set shows as "?".
  EXPECT_EQ(extra.extra_results[0].columns[0].type_name, "?");
}

TEST_F(PgRunConnectionTest, AViewColumnIsAReadOnlySource) {
  exec("CREATE TEMP TABLE base_rows(id int, label text)");
  exec("INSERT INTO base_rows VALUES (1, 'one')");
  exec("CREATE TEMP VIEW base_view AS SELECT id, label FROM base_rows");
  for (const bool read_only : {false, true}) {
    if (read_only) { ASSERT_TRUE(run(conn_->begin_read_only())); }
    // The source names the view that was queried, not the table beneath it, and is marked read
    // only. The constant comes from no column and has no source. Both ways of running must agree
    // on this.
    const StatementOutcome outcome = ok("SELECT label, 1 AS constant FROM base_view", read_only);
    const RowsOutcome& rows = rows_of(outcome);
    ASSERT_EQ(rows.columns.size(), 2u);
    ASSERT_TRUE(rows.columns[0].source) << read_only;
    EXPECT_EQ(rows.columns[0].source->table, "base_view");
    EXPECT_EQ(rows.columns[0].source->column, "label");
    EXPECT_TRUE(rows.columns[0].read_only_source);
    EXPECT_FALSE(rows.columns[1].source);
    if (read_only) run(conn_->rollback());
  }
}

TEST_F(PgRunConnectionTest, ServerErrorsPointAtTheScriptLineAndCharacterColumn) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {"SELECT 1,\n  2,\nFROM nowhere", 12, 1},
      // "FRM" reads as a column alias; "t" is the mistake.
      {"SELECT 'äöü€', 'x' \nFRM t", 11, 5},
      {"SELECT 'äöü€' FRM t", 10, 19},
      {"SELEC 1", 10, 1},
  };
  for (const auto& c : cases) {
    auto failed = execute(c.text, false, 10);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().line, std::optional<std::uint32_t>(c.line)) << c.text;
    EXPECT_EQ(failed.error().column, std::optional<std::uint32_t>(c.column)) << c.text;
    EXPECT_TRUE(failed.error().server) << c.text;
  }
  auto missing = execute("SELECT * FROM no_such_table_here", false, 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().line, std::optional<std::uint32_t>(7));
  // "SELECT * FROM " is 14 characters long, so the table name starts at column 15.
  EXPECT_EQ(missing.error().column, std::optional<std::uint32_t>(15));

  // Division by zero arises while the statement runs, and the server gives no position for it. The
  // line falls back to the statement's start and the column stays empty.
  auto no_position = execute("SELECT 1/0", false, 3);
  ASSERT_FALSE(no_position);
  EXPECT_EQ(no_position.error().line, std::optional<std::uint32_t>(3));
  EXPECT_FALSE(no_position.error().column);
}

TEST_F(PgRunConnectionTest, CopyWithThisAppIsRefusedAndTheConnectionStaysInStep) {
  exec("CREATE TEMP TABLE copied(a int)");
  // The second pass runs on the connection that refused the first, so each refusal must leave it
  // ready for another statement. The count after the loop checks the same for the last one.
  for (const std::string text : {"COPY copied FROM STDIN", "COPY copied TO STDOUT"}) {
    auto refused = execute(text, false, 5);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, ErrorKind::Other);
    EXPECT_EQ(refused.error().message, "COPY to or from this app is not supported here");
    EXPECT_EQ(refused.error().hint, std::optional<std::string>("Use COPY with a file on the server, or run INSERT and SELECT."));
    EXPECT_EQ(refused.error().line, std::optional<std::uint32_t>(5));
    EXPECT_TRUE(refused.error().detail);
  }
  EXPECT_EQ(rows_of(ok("SELECT count(*) FROM copied")).rows[0][0], std::optional<std::string>("0"));
}

// The rows of one reading, outside a transaction and inside one, are the
// rows the statement gives when it runs: every escape of a text, NULL,
// binary, arrays and the types whose text the session's settings decide.
TEST_F(PgRunConnectionTest, AReadingOnceGivesTheCellsOfTheStatementRunBare) {
  // Over g = 1 to 40 each branch of the CASE comes up at least six times. It sets NULL beside an
  // empty string and beside a literal \N, which is how COPY's text format writes NULL. The bytea
  // values end in a backslash and a tab; for g = 1 the bytes are 00 01 5c 09.
  const std::string tricky =
      "SELECT g, CASE g % 6 WHEN 0 THEN NULL WHEN 1 THEN E'tab\\there\\nnew line\\r' "
      "WHEN 2 THEN E'back\\\\slash \\\\N' WHEN 3 THEN '\\N' WHEN 4 THEN '' ELSE 'ünï ✓' END AS t, "
      "decode(lpad(to_hex(g), 4, '0') || '5c09', 'hex') AS b, ARRAY[g, NULL] AS a, "
      "jsonb_build_object('k', E'v\\t' || g) AS j, g / 3.0 AS n, '2026-12-29 10:00+02'::timestamptz AS ts, "
      "'NaN'::float8 AS f FROM generate_series(1, 40) g";
  // The closing comment matters when a statement is wrapped in COPY ( ... ): a parenthesis on the
  // same line would become part of the comment.
  const std::vector<std::string> statements = {
      tricky,
      "SELECT 1 AS one -- a closing comment",
      // COPY takes none of these: the statement is sent bare instead.
      "EXPLAIN SELECT 1",
      "SHOW search_path",
  };
  for (const std::string& text : statements) {
    // Copied out, because the outcome returned by `ok` is gone at the end of this line.
    const std::vector<Row> bare = rows_of(ok(text)).rows;
    ASSERT_FALSE(bare.empty()) << text;
    const Streamed outside = stream(text, false);
    ASSERT_TRUE(outside.read) << text << ": " << debug_string(outside.read.error());
    EXPECT_EQ(*outside.read, bare.size()) << text;
    EXPECT_EQ(outside.rows, bare) << text;
    EXPECT_EQ(probe(), TransactionState::NoTransaction) << text;
    // EXPLAIN and SHOW are left out here. An error aborts an open transaction, so without a
    // savepoint a refused COPY could not be followed by the bare statement.
    if (text.starts_with("SELECT")) {
      exec("BEGIN");
      const Streamed inside = stream(text, true);
      ASSERT_TRUE(inside.read) << text << ": " << debug_string(inside.read.error());
      EXPECT_EQ(inside.rows, bare) << text;
      // The reading must neither end nor fail the transaction the caller opened.
      EXPECT_EQ(probe(), TransactionState::InTransaction) << text;
      exec("ROLLBACK");
    }
  }
}

// A statement that cannot run fails the reading with the bare statement's
// own error, its place in the text included.
TEST_F(PgRunConnectionTest, AReadingOfAStatementThatCannotRunGivesItsOwnError) {
  const std::string text = "SELECT 1 AS one,\n  missing_column FROM generate_series(1, 3) g";
  auto bare = execute(text);
  ASSERT_FALSE(bare);
  const Streamed failed = stream(text, false);
  ASSERT_FALSE(failed.read);
  EXPECT_EQ(failed.read.error().server, bare.error().server);
  EXPECT_EQ(failed.read.error().line, bare.error().line);
  EXPECT_EQ(failed.read.error().column, bare.error().column);
  EXPECT_EQ(rows_of(ok("SELECT 'usable'")).rows[0][0], std::optional<std::string>("usable"));
}

// An error past the first rows is the statement's own: it is not sent again
// (a sequence moves on whatever becomes of the statement).
TEST_F(PgRunConnectionTest, AReadingThatFailsHalfWayGivesTheStatementsError) {
  exec("CREATE TEMP SEQUENCE sent");
  // Rows 1 and 2 succeed and row 3 divides by zero. `nextval` has been called three times by then,
  // and a sequence does not go back on an error, so a second sending would leave more than 3
  // below.
  const Streamed failed = stream("SELECT nextval('sent'), 10 / (g - 3) FROM generate_series(1, 5) g", false);
  ASSERT_FALSE(failed.read);
  EXPECT_EQ(failed.read.error().server, std::optional<std::string>("division by zero")) << debug_string(failed.read.error());
  EXPECT_EQ(rows_of(ok("SELECT last_value FROM sent")).rows[0][0], std::optional<std::string>("3"));
}

TEST_F(PgRunConnectionTest, ProbeTellsTheTransactionStateAndLeavesNoSavepoint) {
  EXPECT_EQ(probe(), TransactionState::NoTransaction);
  exec("BEGIN");
  EXPECT_EQ(probe(), TransactionState::InTransaction);
  // The probe's savepoint is gone again.
  EXPECT_FALSE(run(conn_->execute_text("RELEASE SAVEPOINT vesk_probe")));
  // Releasing a savepoint that does not exist is an error, and it puts the open transaction into
  // the failed state the probe must recognise.
  EXPECT_EQ(probe(), TransactionState::FailedTransaction);
  run(conn_->rollback_quietly());
  EXPECT_EQ(probe(), TransactionState::NoTransaction);
}

TEST_F(PgRunConnectionTest, ReadOnlyTransactionsRefuseWritesAndRollBack) {
  ASSERT_TRUE(run(conn_->begin_read_only()));
  // The probe has to work within a read-only transaction too, without ending it.
  EXPECT_EQ(probe(), TransactionState::InTransaction);
  // Temporary tables stay writable in a read-only transaction; a new table does not.
  auto refused = execute("CREATE TABLE never_created(a int)", true, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  run(conn_->rollback());
  EXPECT_EQ(probe(), TransactionState::NoTransaction);

  auto failed = run(conn_->execute_text("SELEC 1"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().server);

  // Closing comes last because the connection cannot be used again. Later statements fail as Lost,
  // and the probe answers Unknown instead of claiming there is no transaction.
  run(conn_->close());
  auto closed = run(conn_->execute_text("SELECT 1"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Lost);
  EXPECT_EQ(probe(), TransactionState::Unknown);
}

TEST_F(PgRunConnectionTest, BuiltinTypeNamesMatchTheCatalog) {
  // The join finds an element name for array types alone, as it also asks for the name to be "_"
  // plus the element's. A type like point, which has an element type but is no array, gets NULL
  // there.
  auto rows = run(pg_fetch_rows(
      conn_->connection(),
      "SELECT t.oid::text, upper(t.typname), upper(e.typname) FROM pg_type t LEFT JOIN pg_type e "
      "ON e.oid = t.typelem AND t.typname = '_' || e.typname WHERE t.oid < 10000"));
  ASSERT_TRUE(rows) << rows.error().display;
  std::size_t named = 0;
  for (const auto& row : *rows) {
    const auto name = builtin_pg_type_name(static_cast<std::uint32_t>(std::stoul(*row[0])));
    // Catalog types missing from the built-in table are passed over: the test checks that the
    // names given are right, not that each type has one.
    if (!name) continue;
    ++named;
    // For _int4 the row holds "_INT4" and "INT4", so "INT4[]" is expected; for int4 the third cell
    // is NULL and "INT4" is expected.
    const std::string expected = row[2] ? *row[2] + "[]" : *row[1];
    EXPECT_EQ(*name, expected) << *row[0];
  }
  // Without this minimum, a table that named nothing would pass the loop.
  EXPECT_GT(named, 150u);
}

}  // namespace
}  // namespace vesk::core

namespace vesk::core {
namespace {

// What a statement leaves on the session for longer than its transaction
// (advisory locks, settings, backup mode) is undone; what the connection
// was opened with is kept.
TEST_F(PgRunConnectionTest, RestoringTheSessionUndoesWhatOutlivesTheRun) {
  VESK_REQUIRE_POSTGRES(settings);
  auto opened = run(PgConnection::connect(test::pg_options(settings)));
  ASSERT_TRUE(opened) << opened.error().display;
  // Replaces the connection made in SetUp. The checks below show what this one returns to: the
  // given time zone and transactions that are read only by default.
  conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false, true, "Pacific/Chatham");
  // Restoring once first means the search path read below is the one a restore leaves, and so a
  // fair value to compare with later.
  ASSERT_TRUE(run(conn_->restore_session()));
  // Gives the first cell of the first row. No row and a NULL cell both come back as an empty
  // optional.
  auto value = [&](const std::string& sql) {
    const StatementOutcome outcome = ok(sql);
    const RowsOutcome& rows = rows_of(outcome);
    return rows.rows.empty() ? std::optional<std::string>() : rows.rows.front().front();
  };
  const auto search_path = value("SELECT current_setting('search_path')");
  const auto locks = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()";

  // Takes one exclusive, one shared and one two-key lock, three in total. They are session locks,
  // which the end of a transaction does not release.
  ok("SELECT pg_advisory_lock(424242), pg_advisory_lock_shared(424243), pg_try_advisory_lock(1, 2)");
  // The last argument, false, makes both settings last for the session and not just for the
  // transaction.
  ok("SELECT set_config('search_path', 'nowhere', false), set_config('TimeZone', 'UTC', false)");
  exec("SET default_transaction_read_only = off; SET work_mem = '7MB'");
  // Shows that the locks are really held, so the zero after the restore means they were released.
  ASSERT_EQ(value(locks), "3");
  // Backup mode belongs to the session and outlives the transaction that started it.
  exec("BEGIN READ ONLY; SELECT pg_backup_start('vesk restore probe', true); ROLLBACK");

  ASSERT_TRUE(run(conn_->restore_session()));
  EXPECT_EQ(value(locks), "0");
  EXPECT_EQ(value("SELECT current_setting('search_path')"), search_path);
  EXPECT_EQ(value("SELECT setting = reset_val FROM pg_settings WHERE name = 'work_mem'"), "t");
  EXPECT_EQ(value("SELECT current_setting('TimeZone')"), "Pacific/Chatham");
  EXPECT_EQ(value("SELECT current_setting('default_transaction_read_only')"), "on");
  // The call is expected to fail: the server refuses to stop a backup when none is running, which
  // shows that the restore ended the one begun above.
  auto stop = execute("SELECT pg_backup_stop(false)");
  ASSERT_FALSE(stop);
  EXPECT_NE(debug_string(stop.error()).find("backup is not in progress"), std::string::npos)
      << debug_string(stop.error());
  // Run without the read-only flag, so the refusal comes from the session's restored default.
  auto write = execute("CREATE TEMP TABLE restored_session_probe (a int)");
  ASSERT_FALSE(write);
  EXPECT_NE(debug_string(write.error()).find("read-only transaction"), std::string::npos)
      << debug_string(write.error());
}

// A read the restore follows carries the reset behind its own ROLLBACK:
// the session is back as it was opened once the read ends, and the restore
// then sends nothing. The rows and the forms they were written in are the
// statement's. A read that fails leaves the whole reset to the restore.
TEST_F(PgRunConnectionTest, AReadTheRestoreFollowsPutsTheSessionBackInItsOwnRoundTrip) {
  VESK_REQUIRE_POSTGRES(settings);
  auto opened = run(PgConnection::connect(test::pg_options(settings)));
  ASSERT_TRUE(opened) << opened.error().display;
  conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false, true, "Pacific/Chatham");
  ASSERT_TRUE(run(conn_->restore_session()));
  // A second session is needed to look at the first. Asked on `conn_` itself, the query would
  // report its own text as the latest.
  auto watcher = run(PgConnection::connect(test::pg_options(settings)));
  ASSERT_TRUE(watcher) << watcher.error().display;
  const std::string last_query = "SELECT query FROM pg_stat_activity WHERE pid = " +
                                 std::to_string(PQbackendPID(conn_->connection().native()));
  auto value = [&](const std::string& sql) {
    const StatementOutcome outcome = ok(sql);
    const RowsOutcome& rows = rows_of(outcome);
    return rows.rows.empty() ? std::optional<std::string>() : rows.rows.front().front();
  };
  auto read_before_restore = [&](std::string text) {
    // Must be called before each read that is to carry the reset, so the helper pairs the two
    // calls.
    conn_->restore_with_next_read();
    return run([](PgRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      co_return co_await c.execute_read_only(s);
    }(*conn_, ScriptStatement{std::move(text), 1, 1}));
  };
  const auto locks = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()";
  // Both passes use the same connection. The second can start from a known state because the first
  // ends with the session restored.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a read that fails" : "a read");
    ok("SELECT pg_advisory_lock(424242)");
    exec("SET work_mem = '7MB'; SET TimeZone TO 'UTC'");

    auto read = read_before_restore(fails ? "SELECT 1 / 0" : "SELECT 41 + 1 AS answer");
    ASSERT_EQ(read.has_value(), !fails);
    if (!fails) {
      const RowsOutcome& rows = rows_of(*read);
      ASSERT_EQ(rows.rows, (std::vector<Row>{Row{std::string("42")}}));
      ASSERT_TRUE(rows.text_settings);
      // The rows were written while the session was still on UTC, so that zone is reported
      // although the reset has since moved the session to Pacific/Chatham.
      EXPECT_EQ(rows.text_settings->time_zone, std::optional<std::string>("UTC"));
    }
    // As the run ends: the failed read's transaction is rolled back first.
    run(conn_->rollback());
    ASSERT_TRUE(run(conn_->restore_session()));
    // Has to come before the `value` calls below, since those send queries on `conn_` and would
    // replace the text being looked for.
    auto last = run(pg_fetch_value(*watcher, last_query));
    ASSERT_TRUE(last) << last.error().display;
    // After a successful read its text is still the latest, so neither the rollback nor the
    // restore sent anything. After a failed one the text has been replaced, because the cleanup
    // had to be sent separately.
    EXPECT_EQ(last->find("SELECT 41 + 1 AS answer") != std::string::npos, !fails) << *last;

    EXPECT_EQ(value(locks), "0");
    EXPECT_EQ(value("SELECT setting = reset_val FROM pg_settings WHERE name = 'work_mem'"), "t");
    EXPECT_EQ(value("SELECT current_setting('TimeZone')"), "Pacific/Chatham");
    EXPECT_EQ(value("SELECT current_setting('default_transaction_read_only')"), "on");
    EXPECT_EQ(probe(), TransactionState::NoTransaction);
  }
}

}  // namespace
}  // namespace vesk::core
