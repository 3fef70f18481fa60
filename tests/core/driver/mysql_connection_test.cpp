// The Connector/C connection against the real MariaDB test server.

#include "core/driver/mysql_connection.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/async/watch.h"
#include "core/driver/mysql_error_adapter.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"
#include "support/peak_memory.h"

namespace vesk::core {
namespace {

using test::mysql_options;
using test::run;

// Reads one statement to its End item, which is what leaves the connection ready for the next one.
// Items other than rows are skipped, so the first cells of several results would run together in
// one list. An error at any point drops the values gathered so far and is returned alone.
base::Async<DbResult<std::vector<std::string>>> first_column(MySqlConnection& conn, std::string sql) {
  if (auto sent = co_await conn.send_query(std::move(sql)); !sent) co_return db_fail(sent.error());
  std::vector<std::string> values;
  for (;;) {
    auto item = co_await conn.next();
    if (!item) co_return db_fail(item.error());
    if (item->kind == MySqlItemKind::End) co_return values;
    // Cells are copied into owned strings, so the list does not depend on the item once the next
    // one is read. SQL NULL becomes the text "<null>", which keeps one entry per row.
    if (item->kind == MySqlItemKind::Row) values.emplace_back(item->cells[0] ? std::string(*item->cells[0]) : "<null>");
  }
}

MySqlConnection connect_or_fail(const test::ServerSettings& my) {
  auto conn = run(MySqlConnection::connect(mysql_options(my)));
  if (!conn) ADD_FAILURE() << conn.error().display;
  return std::move(*conn);
}

// Leaves an answer of 25000 rows after 100 and then sends another statement on the same
// connection. The leftover rows must neither block that statement nor show up in its answer.
TEST(MySqlConnection, StreamsRowsAndStaysUsableAfterAnEarlyStop) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // The connection comes in as a parameter because a coroutine lambda keeps its parameters in its
  // own frame, while captures stay in the closure object and are gone when that object is.
  const int seen = run([](MySqlConnection& conn) -> base::Async<int> {
    EXPECT_TRUE(co_await conn.send_query("SELECT seq, REPEAT('x', 50) FROM seq_1_to_25000"));
    int rows = 0;
    // Ends at 100 rows, or earlier on an error or any other kind of item. A short answer therefore
    // shows up as a count below 100 in the check after the run instead of looping on.
    while (rows < 100) {
      auto item = co_await conn.next();
      if (!item || item->kind != MySqlItemKind::Row) break;
      // The sequence starts at 1 and the counter at 0, so the first row read is compared with "1"
      // and the last, at counter 99, with "100".
      EXPECT_EQ(*item->cells[0], std::to_string(rows + 1));
      ++rows;
    }
    co_return rows;
  }(conn));
  EXPECT_EQ(seen, 100);
  // The column descriptions outlive the early stop: the sequence number and the repeated text are
  // still described although most rows are unread.
  EXPECT_EQ(conn.columns().size(), 2u);
  // Rows are still waiting, so the connection may not be handed to another user yet. Sending a
  // further statement on it directly is allowed, and reading that one to its End turns this flag
  // true again.
  EXPECT_FALSE(conn.reusable());
  auto after = run(first_column(conn, "SELECT 'next'"));
  ASSERT_TRUE(after) << after.error().display;
  EXPECT_EQ(*after, std::vector<std::string>{"next"});
  EXPECT_TRUE(conn.reusable());
}

// What a sink that pauses after every `pause_every` rows sees of an answer:
// each row as its first cells joined, "pause" where a call returned for the
// pause, "end" for a finished result; the answer's error, if any, last.
base::Async<std::vector<std::string>> sink_items(MySqlConnection& conn, std::string sql, std::size_t pause_every) {
  std::vector<std::string> seen;
  // EXPECT rather than ASSERT, here and in the other coroutines: a fatal assertion expands to a
  // plain return statement, which a coroutine may not contain.
  EXPECT_TRUE(co_await conn.send_query(std::move(sql)));
  // Counts rows over the whole answer and is not set back between results. With a pause every 2
  // rows, a first result of 3 rows pauses after row 2, and the first row of the next result is row
  // 4, so it pauses again.
  std::size_t since_pause = 0;
  // Called once for each row while next_rows runs. The cells are views, so their text is joined
  // into an owned string before the sink returns.
  const MySqlConnection::RowsSink sink = [&](std::span<const std::optional<std::string_view>> cells) {
    std::string row;
    for (const auto& cell : cells) row += cell ? std::string(*cell) : "<null>";
    seen.push_back(row);
    // False asks next_rows to return to its caller, true asks for the next row. The row just
    // handed over is already recorded, so a pause does not lose it.
    return ++since_pause % pause_every != 0;
  };
  for (;;) {
    auto item = co_await conn.next_rows(sink);
    // An error ends the answer, so nothing more is asked for. The server's number goes in as the
    // last entry, after the rows that arrived before it.
    if (!item) {
      seen.push_back("error " + std::to_string(item.error().mysql_number));
      break;
    }
    // End closes the whole answer and adds no entry. CommandEnd closes one result and can come
    // several times before it.
    if (item->kind == MySqlItemKind::End) break;
    if (item->kind == MySqlItemKind::Rows) seen.push_back("pause");
    if (item->kind == MySqlItemKind::CommandEnd) seen.push_back("end");
    // Rows never come one item each to a sink's reader.
    EXPECT_NE(item->kind, MySqlItemKind::Row);
  }
  co_return seen;
}

TEST(MySqlConnection, HandsRowsToASinkInOrderPausingWhereItAsks) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);

  // Enough rows that the client's buffer runs dry many times over.
  const auto many = run(sink_items(conn, "SELECT seq, REPEAT('x', 200) FROM seq_1_to_30000", 7000));
  // Pauses fall after rows 7000, 14000, 21000 and 28000, and the last 2000 rows run to the end
  // without one. That makes 30000 rows, 4 pauses and one end: 30005 entries, compared in order.
  std::vector<std::string> expected;
  for (int i = 1; i <= 30000; ++i) {
    expected.push_back(std::to_string(i) + std::string(200, 'x'));
    if (i % 7000 == 0) expected.push_back("pause");
  }
  expected.push_back("end");
  EXPECT_EQ(many, expected);
  EXPECT_TRUE(conn.reusable());

  // A procedure is stored in the database and outlives the session, so one left by an earlier run
  // would make the CREATE below fail.
  ASSERT_TRUE(run(conn.execute("DROP PROCEDURE IF EXISTS vesk_sink_results")));
  ASSERT_TRUE(run(conn.execute(
      "CREATE PROCEDURE vesk_sink_results() BEGIN SELECT seq FROM seq_1_to_3; SELECT 'b', NULL; END")));
  // The three ends are the two SELECTs and the closing status of the CALL itself, which has no
  // rows. The second pause comes after "b<null>" because the row count carries over from the first
  // result.
  EXPECT_EQ(run(sink_items(conn, "CALL vesk_sink_results()", 2)),
            (std::vector<std::string>{"1", "2", "pause", "3", "end", "b<null>", "pause", "end", "end"}));

  // A row that fails half-way: the rows before it, then the server's error.
  const auto failing = run(sink_items(
      conn, "SELECT IF(seq = 20000, (SELECT 1 UNION SELECT 2), seq) FROM seq_1_to_25000", 100000));
  // The pause interval of 100000 is larger than the 25000 rows, so no pause entries mix in here.
  // The check has to be fatal, since back() and front() below are undefined on an empty list.
  ASSERT_FALSE(failing.empty());
  EXPECT_EQ(failing.back(), "error 1242");
  // Row 20000 is the one that fails, so at most 19999 rows and the error entry can be present,
  // 20000 in all.
  EXPECT_LT(failing.size(), 20001u);
  EXPECT_EQ(failing.front(), "1");
  // The error closed the failing answer, so the connection takes the next statement without being
  // reopened.
  auto after = run(first_column(conn, "SELECT 'next'"));
  ASSERT_TRUE(after) << after.error().display;
  EXPECT_EQ(*after, std::vector<std::string>{"next"});
}

TEST(MySqlConnection, CountsFoundRowsAndRefusesSeveralStatements) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // Temporary tables belong to the session: nothing has to be dropped afterwards, and runs against
  // the same server do not meet each other's rows.
  ASSERT_TRUE(run(conn.execute("CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, v INT)")));
  ASSERT_TRUE(run(conn.execute("INSERT INTO t VALUES (1, 5), (2, 6)")));
  // Writing the value a row already holds still counts the row.
  auto same = run(conn.execute("UPDATE t SET v = 5 WHERE id = 1"));
  // Row 1 already holds 5. The server's usual count is of rows changed, which would be 0; the
  // expected 1 is the count of rows matched by the WHERE.
  ASSERT_TRUE(same) << same.error().display;
  EXPECT_EQ(*same, 1u);

  // The server takes one statement per command here, so the text after the semicolon is a syntax
  // error, 1064, and the first SELECT does not run either.
  auto several = run(conn.execute("SELECT 1; SELECT 2"));
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().error_class, DbErrorClass::Database);
  EXPECT_EQ(several.error().mysql_number, 1064);
  auto after = run(first_column(conn, "SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(after);
  // Both inserted rows are counted, which also shows that the refused text left no stray answer
  // behind to be read in place of this one.
  EXPECT_EQ(*after, std::vector<std::string>{"2"});
}

TEST(MySqlConnection, ReadsEveryResultOfAProcedure) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  ASSERT_TRUE(run(conn.execute("DROP PROCEDURE IF EXISTS vesk_two_results")));
  ASSERT_TRUE(run(conn.execute("CREATE PROCEDURE vesk_two_results() BEGIN SELECT 'a'; SELECT 'b', NULL; END")));
  auto items = run([](MySqlConnection& conn) -> base::Async<std::vector<std::string>> {
    std::vector<std::string> seen;
    EXPECT_TRUE(co_await conn.send_query("CALL vesk_two_results()"));
    for (;;) {
      auto item = co_await conn.next();
      EXPECT_TRUE(item);
      // The failed expectation above does not stop the loop, so an error has to break out here
      // before the item is dereferenced.
      if (!item || item->kind == MySqlItemKind::End) break;
      if (item->kind == MySqlItemKind::Row) {
        std::string row;
        for (const auto& cell : item->cells) row += cell ? std::string(*cell) : "<null>";
        seen.push_back(row);
      } else {
        // Both kinds of ending arrive as items that are not rows. has_rows tells the end of a
        // SELECT's rows from the closing status of the CALL, which never had any.
        seen.push_back(item->has_rows ? "end of rows" : "done");
      }
    }
    co_return seen;
  }(conn));
  EXPECT_EQ(items, (std::vector<std::string>{"a", "end of rows", "b<null>", "end of rows", "done"}));
}

TEST(MySqlConnection, BindsTextParametersWithoutSplicingThem) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  ASSERT_TRUE(run(conn.execute("CREATE TEMPORARY TABLE p (id INT PRIMARY KEY, name MEDIUMTEXT, born DATE, data BLOB)")));
  // The second value holds a quote, a backslash and a semicolon, which would end the literal early
  // if it were pasted into the text. The missing fourth value is stored as NULL.
  auto inserted = run(conn.query_params("INSERT INTO p VALUES (?, ?, ?, ?)",
                                        {std::string("1"), std::string("it's \\ 'quoted'; DROP"),
                                         std::string("2024-02-29"), std::nullopt}));
  ASSERT_TRUE(inserted) << inserted.error().display;
  EXPECT_EQ(inserted->affected_rows, 1u);
  // 70000 characters are more than the 65535 bytes a TEXT column holds, hence MEDIUMTEXT. The row
  // is written by plain SQL, so reading it back tests the bound read alone.
  ASSERT_TRUE(run(conn.execute("INSERT INTO p VALUES (2, REPEAT('y', 70000), NULL, x'00ff')")));

  auto rows = run(conn.query_params("SELECT id, name, born, data FROM p WHERE id >= ? ORDER BY id", {std::string("1")}));
  ASSERT_TRUE(rows) << rows.error().display;
  ASSERT_EQ(rows->columns.size(), 4u);
  // The answer names the table a column really comes from.
  EXPECT_EQ(rows->columns[1].original_table, "p");
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0][0], "1");
  EXPECT_EQ(rows->rows[0][1], "it's \\ 'quoted'; DROP");
  EXPECT_EQ(rows->rows[0][2], "2024-02-29");
  EXPECT_FALSE(rows->rows[0][3].has_value());
  EXPECT_EQ(rows->rows[1][1], std::string(70000, 'y'));
  // The length is given because the value begins with a zero byte: built from the bare literal,
  // the string would stop there and be empty.
  EXPECT_EQ(rows->rows[1][3], std::string("\x00\xff", 2));

  // One placeholder and no values must fail the call. Together with the missing table below it
  // gives two failures in a row, after which the ping and the count show the connection still in
  // step.
  auto wrong_count = run(conn.query_params("SELECT ?", {}));
  ASSERT_FALSE(wrong_count);
  auto failed = run(conn.query_params("SELECT * FROM no_such_table WHERE id = ?", {std::string("1")}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().mysql_number, 1146);
  EXPECT_TRUE(run(conn.ping()));
  auto after = run(first_column(conn, "SELECT COUNT(*) FROM p"));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::vector<std::string>{"2"});
}

// Walks one connection through alternating texts, a duplicate key, texts that cannot be prepared
// and a failure in the second row, then reads the table once to see that just the successful runs
// left rows.
TEST(MySqlConnection, KeepsABoundStatementPreparedAndInStepThroughItsFailures) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  ASSERT_TRUE(run(conn.execute("CREATE TEMPORARY TABLE b (id INT PRIMARY KEY, v LONGTEXT CHARACTER SET utf8mb4)")));
  using Value = std::optional<std::string>;
  const std::string two = "INSERT INTO b (id, v) VALUES (?, ?), (?, ?)";
  const std::string one = "INSERT INTO b (id, v) VALUES (?, ?)";
  const Value ids[] = {"1", "2", "3", "4", "5"};
  // The zero byte is added as a character of its own, because a string literal would be cut off at
  // it. The last character takes four bytes in UTF-8, which is why the column is declared utf8mb4.
  const Value hostile = std::string("it's \\ ? \"q\" ") + '\0' + "\x01\x1f caf\xc3\xa9 \xf0\x9f\x98\x80";
  // 4 shifted left by 20 is 4194304 bytes, a value far larger than the others sent through the
  // same statement.
  const Value big = std::string(std::size_t{4} << 20, 'x');
  const Value empty = "";
  const Value null;
  // Takes pointers so that the large value is not copied for each call. The views point into the
  // caller's values, which stay alive because run returns only when the call has finished.
  const auto bound = [&conn](const std::string& sql, std::vector<const Value*> values) {
    std::vector<std::optional<std::string_view>> views;
    for (const Value* value : values) views.push_back(*value ? std::optional<std::string_view>(**value) : std::nullopt);
    return run(conn.execute_bound(sql, views));
  };

  // Texts in turn: the one kept is prepared again when it comes back.
  auto first = bound(two, {&ids[0], &hostile, &ids[1], &null});
  ASSERT_TRUE(first) << first.error().display;
  // The count is wrapped in an optional because execute_bound has three outcomes: an error, a
  // count of affected rows, or nothing when the statement was not run.
  EXPECT_EQ(*first, std::optional<std::uint64_t>(2));
  auto second = bound(one, {&ids[2], &big});
  ASSERT_TRUE(second) << second.error().display;
  EXPECT_EQ(*second, std::optional<std::uint64_t>(1));
  // A failed run leaves the statement prepared and the connection in step.
  auto duplicate = bound(one, {&ids[2], &null});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().mysql_number, 1062);
  EXPECT_TRUE(run(conn.ping()));
  // An empty string is a value and not NULL. The read at the end tells the two apart: row 4 comes
  // back as "" and row 2 as no value.
  auto after_failure = bound(one, {&ids[3], &empty});
  ASSERT_TRUE(after_failure) << after_failure.error().display;
  EXPECT_EQ(*after_failure, std::optional<std::uint64_t>(1));

  // A text the server will not prepare, or whose placeholders the values do
  // not match, is left for the caller to run otherwise.
  for (const std::string& refused : {one, std::string("INSERT INTO no_such_table (a) VALUES (?)"),
                                     std::string("INSERT INTO b (id, v) VALUES (?, ?"), one}) {
    // Each text gets a single value. The two-placeholder insert fails on the count, the second
    // text on its missing table, the third on its missing bracket, and the last repeats the first
    // to show that the refusals in between changed nothing.
    auto none = bound(refused, {&ids[4]});
    ASSERT_TRUE(none) << refused << ": " << none.error().display;
    EXPECT_EQ(*none, std::nullopt) << refused;
  }
  // The first row, id 5, is new, but the second repeats id 1, so the whole statement fails with
  // 1062. The read below expects no row 5.
  auto last = bound(two, {&ids[4], &hostile, &ids[0], &null});
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().mysql_number, 1062);

  auto stored = run(conn.query_params("SELECT id, v FROM b ORDER BY id", {}));
  ASSERT_TRUE(stored) << stored.error().display;
  EXPECT_EQ(stored->rows, (std::vector<std::vector<Value>>{{"1", hostile}, {"2", null}, {"3", big}, {"4", empty}}));
}

TEST(MySqlConnection, ReadsTheSetsOfABoundCompoundStatementUpToTheFirstThatFailsOrIsCut) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // BEGIN NOT ATOMIC outside a stored program is MariaDB syntax, so another server could not run a
  // single case.
  if (conn.server_version().find("MariaDB") == std::string::npos) GTEST_SKIP() << "compound statements are MariaDB's";
  ASSERT_TRUE(run(conn.execute("CREATE TEMPORARY TABLE s (id INT PRIMARY KEY, v LONGTEXT, d DATETIME(3))")));
  ASSERT_TRUE(run(conn.execute("INSERT INTO s VALUES (1, REPEAT('z', 5000), '2024-02-29 01:02:03.5'), (2, NULL, NULL),"
                               " (3, 'three', NULL)")));
  using Value = std::optional<std::string>;
  using Sets = std::vector<std::vector<std::vector<Value>>>;
  const std::string hostile = std::string("it's \\ ? \"q\"; END ") + '\0' + " caf\xc3\xa9";
  // Read as text, which prepares nothing.
  const auto prepares = [&conn] {
    auto values = run(first_column(conn, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                                         " WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'"));
    return values && values->size() == 1 ? values->front() : std::string("?");
  };
  // One compound statement, its values and what reading it should give. The values fill the
  // placeholders in order across all the statements, not separately for each.
  struct Case {
    const char* what;
    std::vector<std::string> statements;
    std::vector<Value> values;
    // The most rows one set may hold. With 2, a set of 2 rows passes and a set of 3 is cut.
    std::size_t at_most;
    Sets sets;
    bool usable_after;
    int failure;  // the error that ends the answer early: its number, -1 for a cut, 0 for none
  };
  // In the first case four values cover three statements: 2 for the first, the hostile text for
  // the second, and the text with a NULL for the third. The second and third cases both fail in
  // their middle statement, so the last SELECT must add no set.
  const std::vector<Case> cases = {
      {"every set, an empty one too",
       {"SELECT id, v, d FROM s WHERE id <= ? ORDER BY id", "SELECT id FROM s WHERE v = ?", "SELECT ?, ? IS NULL"},
       {"2", hostile, hostile, std::nullopt},
       2,
       {{{"1", std::string(5000, 'z'), "2024-02-29 01:02:03.500"}, {"2", std::nullopt, std::nullopt}},
        {},
        {{hostile, "1"}}},
       true,
       0},
      {"a failing statement ends the sets",
       {"SELECT id FROM s WHERE id = ?", "SELECT id FROM no_such_table WHERE id = ?", "SELECT ?"},
       {"3", "1", "x"},
       5,
       {{{"3"}}},
       true,
       1146},
      {"a set past its bound is cut with the connection",
       {"SELECT ?", "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT ?", "SELECT ?"},
       {"1", "1", "x"},
       2,
       {{{"1"}}},
       false,
       -1},
  };
  // The same statement read to its end: the sets, then what ended them.
  const auto read_whole = [](MySqlConnection& on, const Case& c, const std::string& sql,
                             std::span<const std::optional<std::string_view>> views) {
    // run_sets_bound also reports why the sets ended, which query_sets_bound does not. Both must
    // return the same sets for the same case.
    auto whole = run(on.run_sets_bound(sql, views, c.at_most));
    ASSERT_TRUE(whole) << c.what << ": " << whole.error().display;
    // An empty optional would mean that the server did not prepare the text. It is checked before
    // the sets behind it are read.
    ASSERT_TRUE(*whole) << c.what;
    Sets sets;
    for (const MySqlRows& set : (*whole)->sets) sets.push_back(set.rows);
    EXPECT_EQ(sets, c.sets) << c.what;
    // A cut is marked -1 and must carry a failure too, but it has no server number to compare, so
    // the number is looked at only for positive values.
    EXPECT_EQ((*whole)->failure.has_value(), c.failure != 0) << c.what;
    if (c.failure > 0 && (*whole)->failure) {
      EXPECT_EQ((*whole)->failure->mysql_number, c.failure) << c.what;
    }
    EXPECT_EQ(on.reusable(), c.usable_after) << c.what;
  };
  for (const Case& c : cases) {
    MySqlConnection fresh = connect_or_fail(my);
    // The cut case spoils its connection, so it runs on the fresh one and the shared connection
    // survives for the checks after the loop. It can do so because its statements use no table:
    // the temporary table exists only in the shared session.
    MySqlConnection& used = c.usable_after ? conn : fresh;
    // Two statements A and B become "BEGIN NOT ATOMIC", "A;", "B;" and "END", each on its own
    // line, sent as one text with one list of values.
    std::string sql = "BEGIN NOT ATOMIC\n";
    for (const std::string& statement : c.statements) sql += statement + ";\n";
    sql += "END";
    std::vector<std::optional<std::string_view>> views;
    for (const Value& value : c.values) views.push_back(value ? std::optional<std::string_view>(*value) : std::nullopt);
    auto read = run(used.query_sets_bound(sql, views, c.at_most));
    // The call succeeds even when a statement inside fails: for the case with the missing table it
    // returns the one set read before it, and no error.
    ASSERT_TRUE(read) << c.what << ": " << read.error().display;
    Sets sets;
    for (const MySqlRows& set : *read) sets.push_back(set.rows);
    EXPECT_EQ(sets, c.sets) << c.what;
    EXPECT_EQ(used.reusable(), c.usable_after) << c.what;
    // The cut has used up the fresh connection, so the second reading needs another. The check for
    // a repeated prepare is skipped, since there is no usable session left to ask.
    if (!c.usable_after) {
      MySqlConnection other = connect_or_fail(my);
      read_whole(other, c, sql, views);
      continue;
    }
    read_whole(used, c, sql, views);
    // In step, and the statement stays prepared: the same text again is
    // only run.
    const std::string before = prepares();
    auto again = run(used.query_sets_bound(sql, views, c.at_most));
    ASSERT_TRUE(again) << c.what << ": " << again.error().display;
    EXPECT_EQ(again->size(), c.sets.size()) << c.what;
    // The session's count of prepares is the same before and after the repeated call, so the
    // second run reused the statement already prepared.
    EXPECT_EQ(prepares(), before) << c.what;
  }

  // A text the server will not prepare, or values that do not match its
  // placeholders, fail the call and leave the connection in step; so does a
  // reset, after which the statement is prepared anew.
  const std::vector<std::optional<std::string_view>> one{std::string_view("1")};
  auto unparsed = run(conn.query_sets_bound("BEGIN NOT ATOMIC SELECT ?; EN", one, 5));
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().mysql_number, 1064);
  // The text is valid but has two placeholders for one value, so this fails on the count and not
  // on the syntax.
  EXPECT_FALSE(run(conn.query_sets_bound("BEGIN NOT ATOMIC SELECT ?, ?; END", one, 5)));
  // Read to its end, a text the server will not prepare ran nothing.
  auto refused = run(conn.run_sets_bound("BEGIN NOT ATOMIC SELECT ?; EN", one, 5));
  ASSERT_TRUE(refused) << refused.error().display;
  // The same unfinished text that query_sets_bound reports as error 1064 is here a success holding
  // nothing, so a caller can tell that it may still run the text another way.
  EXPECT_FALSE(*refused);
  EXPECT_TRUE(conn.reusable());
  ASSERT_TRUE(run(conn.reset_session()));
  // No values for two placeholders still has to fail after the reset. The call after it, with the
  // right two values, must then work on the same text.
  auto after_reset = run(conn.query_sets_bound("BEGIN NOT ATOMIC SELECT ?, ?; END", {}, 5));
  EXPECT_FALSE(after_reset);
  const std::vector<std::optional<std::string_view>> two{std::string_view("a"), std::nullopt};
  auto reprepared = run(conn.query_sets_bound("BEGIN NOT ATOMIC SELECT ?, ?; END", two, 5));
  ASSERT_TRUE(reprepared) << reprepared.error().display;
  ASSERT_EQ(reprepared->size(), 1u);
  EXPECT_EQ((*reprepared)[0].rows, (std::vector<std::vector<Value>>{{"a", std::nullopt}}));
}

TEST(MySqlConnection, ABoundStatementWhoseSessionIsKilledLeavesAConnectionThatOnlyCloses) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // The first connection is busy with its own statement, so a second one has to look for that
  // session and kill it.
  MySqlConnection watcher = connect_or_fail(my);
  ASSERT_TRUE(run(conn.execute("CREATE TEMPORARY TABLE k (id INT PRIMARY KEY, v INT)")));
  const std::optional<std::string> id = "1";
  auto killed = run([](MySqlConnection& conn, MySqlConnection& watcher,
                       const std::optional<std::string>& id) -> base::Async<DbResult<std::optional<std::uint64_t>>> {
    // Named locals, never temporaries of an awaiting expression: GCC 12
    // may destroy such a temporary twice.
    const std::vector<std::optional<std::string_view>> values{std::string_view(*id)};
    // The sleep of 600 seconds is far longer than the 60 second wait below, so the statement
    // cannot finish by itself before the kill.
    const std::string sleeping = "INSERT INTO k (id, v) SELECT ?, SLEEP(600)";
    const auto executor = co_await boost::asio::this_coro::executor;
    // Runs beside this coroutine. The text and the values are locals of this frame, which stays
    // until the join below, so the running call can refer to them throughout.
    auto running = base::spawn(executor, conn.execute_bound(sleeping, values));
    const std::string session = std::to_string(conn.connection_id());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // The command reads 'Execute' only while a prepared statement runs, so the kill hits the
      // execution and not the prepare before it.
      std::string sql = "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = ? AND COMMAND = 'Execute'";
      std::vector<std::optional<std::string>> params{session};
      auto found = co_await watcher.query_params(std::move(sql), std::move(params));
      if (found && !found->rows.empty()) break;
      // Gives the other call time to get going and keeps the watcher from flooding the server with
      // queries.
      co_await base::sleep_for(std::chrono::milliseconds(20));
    }
    std::string kill = "KILL CONNECTION " + session;
    const auto killing = co_await watcher.execute(std::move(kill));
    EXPECT_TRUE(killing);
    auto joined = co_await std::move(running).join();
    // The join has its own outcome around that of the call. A dropped task is given the class
    // Other, so it cannot pass for the Io error the test expects.
    if (!joined) co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "the call was dropped"));
    co_return std::move(*joined);
  }(conn, watcher, id));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().error_class, DbErrorClass::Io) << killed.error().display;
  EXPECT_FALSE(conn.reusable());
  // A dead session must fail at once on further use and must not reconnect quietly: the temporary
  // table and the prepared statement would be gone. Closing it still has to return.
  EXPECT_FALSE(run(conn.ping()));
  conn.close();
}

TEST(MySqlConnection, ReadsLongColumnsIntoBuffersOfTheirValuesNotTheirDeclaredSize) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // Declared sizes of 4 GB (LONGTEXT, LONGBLOB, JSON) and 64 MB (MEDIUMTEXT);
  // the values beside them are small or exceed the first buffer of a stream.
  ASSERT_TRUE(run(conn.execute(
      "CREATE TEMPORARY TABLE wide (id INT PRIMARY KEY, doc JSON, body LONGTEXT, note MEDIUMTEXT, data LONGBLOB, "
      "amount DECIMAL(65,30), ratio DOUBLE, at DATETIME(6))")));
  // The amount has 35 digits before the point and 30 after it, the full 65 of its column and far
  // more than a double keeps, so it has to travel as text. The second row is NULL or short where
  // the first is long, and the other way round.
  ASSERT_TRUE(run(conn.execute("INSERT INTO wide VALUES (1, '{\"a\": [1, 2]}', REPEAT('b', 5000), 'n', x'00ff', "
                               "-12345678901234567890123456789012345.123456789012345678901234567890, "
                               "-1.2345678901234568e-300, '2024-02-29 23:59:59.123456'), "
                               "(2, NULL, 'short', NULL, REPEAT('d', 300), NULL, NULL, NULL)")));
  const std::string sql = "SELECT doc, body, note, data, amount, ratio, at FROM wide WHERE id >= ? ORDER BY id";
  const std::vector<std::optional<std::string>> first = {
      "{\"a\": [1, 2]}", std::string(5000, 'b'), "n", std::string("\x00\xff", 2),
      "-12345678901234567890123456789012345.123456789012345678901234567890", "-1.2345678901234568e-300",
      "2024-02-29 23:59:59.123456"};
  const std::vector<std::optional<std::string>> second = {
      std::nullopt, "short", std::nullopt, std::string(300, 'd'), std::nullopt, std::nullopt, std::nullopt};

  // Taken after the table is filled, so the check at the end covers what the two reads add. Its
  // limit of 32 MiB is half of a single 64 MB buffer.
  const std::size_t peak_before = vesk::test::peak_resident_bytes();
  auto rows = run(conn.query_params(sql, {std::string("1")}));
  ASSERT_TRUE(rows) << rows.error().display;
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0], first);
  EXPECT_EQ(rows->rows[1], second);

  std::vector<std::vector<std::optional<std::string>>> streamed;
  // A sink that is itself a coroutine. The cells are copied at once, as they are views, and the
  // row reference stays good because nothing is awaited before the row is complete.
  auto sink = [&streamed](std::vector<std::optional<std::string_view>> cells) -> base::Async<bool> {
    auto& row = streamed.emplace_back();
    for (const auto& cell : cells) row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    // True asks for the next row. With false after the first, the check for two streamed rows
    // below would fail.
    co_return true;
  };
  ASSERT_TRUE(run(conn.stream_params(sql, {std::string("1")}, sink)));
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_EQ(streamed[0], first);
  EXPECT_EQ(streamed[1], second);
  // One buffer of a declared size would be 64 MB at least, zero-filled, so
  // resident; the values themselves are a few kilobytes.
  EXPECT_LT(vesk::test::peak_resident_bytes() - peak_before, std::size_t{32} << 20);
}

TEST(MySqlConnection, AStreamDroppedWhileItsSinkWaitsLeavesTheRestUnread) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  // Starts as false and turns true when the sink gets its first row, so the test can abort the
  // stream at a moment when the sink is known to be waiting.
  auto first_row = base::watch_channel<bool>(false);
  // Holds the stream inside its first row for an hour, far beyond the 60 seconds the test allows,
  // so only the abort can end it.
  auto waits_for_ever = [&first_row](std::vector<std::optional<std::string_view>>) -> base::Async<bool> {
    first_row.first.send(true);
    co_await base::sleep_for(std::chrono::hours(1));
    co_return true;
  };
  // Far more rows than any test could read: a close that read the rest would
  // never end.
  auto streaming = base::spawn(test::driver_runtime().executor(),
                               conn.stream_params("SELECT seq FROM seq_1_to_100000000000 WHERE seq > ?",
                                                  {std::string("0")}, waits_for_ever));
  run(first_row.second.wait_for([](const bool& arrived) { return arrived; }));
  streaming.abort();
  // If dropping the stream did read on, the join would hang. The timeout turns that into a failed
  // test instead.
  auto ended = run(base::with_timeout(std::chrono::seconds(60), std::move(streaming).join()));
  ASSERT_TRUE(ended) << "dropping the stream read the rest of its rows";
  // The outer result says that the join ended in time. The inner one holds no value, because the
  // task was aborted and did not finish.
  EXPECT_FALSE(*ended);
  // With rows left unread in the middle of an answer the connection is given up: it is neither
  // reusable nor able to answer a ping.
  EXPECT_FALSE(conn.reusable());
  EXPECT_FALSE(run(conn.ping()));
}

TEST(MySqlConnection, ServerErrorsKeepTheirNumberAndLeaveTheConnectionUsable) {
  VESK_REQUIRE_MYSQL(my);
  MySqlConnection conn = connect_or_fail(my);
  EXPECT_GT(conn.connection_id(), 0u);
  auto failed = run(conn.execute("SELECT * FROM no_such_table"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().mysql_number, 1146);
  // The SQLSTATE is kept beside the number, and the mapping turns the pair into the sentence a
  // user sees.
  EXPECT_EQ(failed.error().code, "42S02");
  EXPECT_EQ(map_db_error(failed.error()).message, "That table does not exist");
  EXPECT_TRUE(run(conn.ping()));
}

TEST(MySqlConnection, StartsTheSessionAsAsked) {
  VESK_REQUIRE_MYSQL(my);
  auto options = mysql_options(my);
  options.time_zone = "+02:00";
  auto conn = run(MySqlConnection::connect(options));
  ASSERT_TRUE(conn) << conn.error().display;
  auto settings = run(first_column(*conn, "SELECT CONCAT(@@session.time_zone, ' ', @@character_set_client, ' ', "
                                          "FIND_IN_SET('NO_ENGINE_SUBSTITUTION', @@sql_mode) > 0, ' ', "
                                          "FIND_IN_SET('PIPES_AS_CONCAT', @@sql_mode) > 0)"));
  ASSERT_TRUE(settings);
  // FIND_IN_SET gives a position, or 0 when the mode is absent, so the comparison yields 1 or 0.
  // The last two figures mean that NO_ENGINE_SUBSTITUTION is set and PIPES_AS_CONCAT is not.
  EXPECT_EQ(*settings, std::vector<std::string>{"+02:00 utf8mb4 1 0"});
  // MariaDB gives the session's facts with its start: the id a cancel
  // names, the version and the SQL mode the start left, as a reading after
  // it finds them; handed out once.
  auto facts = run(first_column(*conn, "SELECT CONCAT(CONNECTION_ID(), ' ', VERSION(), ' ', @@sql_mode)"));
  ASSERT_TRUE(facts);
  if (conn->server_version().find("MariaDB") != std::string::npos) {
    ASSERT_TRUE(conn->kept_session_id());
    auto kept = conn->take_start_facts();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, *conn->kept_session_id());
    EXPECT_EQ(std::to_string(kept->id) + ' ' + kept->version + ' ' + kept->sql_mode, facts->front());
    EXPECT_NE(kept->sql_mode.find("NO_ENGINE_SUBSTITUTION"), std::string::npos) << kept->sql_mode;
    // Taking the facts empties them, so a second call finds nothing.
    EXPECT_FALSE(conn->take_start_facts());
  }

  options.time_zone = "Nowhere/Else";
  // A time zone the server does not know fails the whole connect with 1298, so no session opens
  // that silently runs in another zone.
  auto refused = run(MySqlConnection::connect(options));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().mysql_number, 1298) << refused.error().display;
}

// Settings made with the start: each on its own, a failing value dropped;
// a variable the server does not know leaves them all unmade, and says so,
// while the start itself still holds.
TEST(MySqlConnection, StartSettingsAreMadeWithTheStartOrNotAtAll) {
  VESK_REQUIRE_MYSQL(my);
  struct Case {
    std::vector<std::string> settings;
    // Whether MariaDB should report the settings as made. In the second case this is true although
    // the value 'never' is refused: it does not promise that each setting took effect.
    bool applied;
  };
  const Case cases[] = {
      {{"SET SESSION lock_wait_timeout = 7"}, true},
      {{"SET SESSION max_statement_time = 'never'", "SET SESSION lock_wait_timeout = 7"}, true},
      {{"SET SESSION lock_wait_timeout = 7", "SET SESSION vesk_no_such_variable = 1"}, false},
  };
  for (const Case& c : cases) {
    auto options = mysql_options(my);
    options.time_zone = "+02:00";
    options.start_settings = c.settings;
    auto conn = run(MySqlConnection::connect(options));
    ASSERT_TRUE(conn) << conn.error().display;
    const bool mariadb = conn->server_version().find("MariaDB") != std::string::npos;
    // On a server other than MariaDB the flag is expected to be false in all three cases, and the
    // lock wait read below is expected not to be 7.
    EXPECT_EQ(conn->start_settings_applied(), mariadb && c.applied) << c.settings.back();
    auto read = run(first_column(*conn, "SELECT CONCAT(@@session.time_zone, ' ', @@session.lock_wait_timeout = 7)"));
    ASSERT_TRUE(read);
    const bool made = mariadb && c.applied;
    // The time zone is expected in each case, also where the settings were dropped, so a bad
    // setting does not undo the rest of the start.
    EXPECT_EQ(*read, std::vector<std::string>{std::string("+02:00 ") + (made ? "1" : "0")}) << c.settings.back();
    if (mariadb) {
      EXPECT_TRUE(conn->kept_session_id()) << c.settings.back();
    }
  }
}

TEST(MySqlConnection, ConnectFailuresAreSortedForTheOwner) {
  VESK_REQUIRE_MYSQL(my);
  auto wrong = mysql_options(my);
  wrong.password = "wrong";
  auto refused_login = run(MySqlConnection::connect(wrong));
  ASSERT_FALSE(refused_login);
  EXPECT_EQ(map_db_error(refused_login.error()).message, "The password was not accepted");

  auto closed_port = mysql_options(my);
  closed_port.port = 1;
  auto refused = run(MySqlConnection::connect(closed_port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_kind, IoErrorKind::ConnectionRefused) << refused.error().display;
  // The mapped hint depends on the kind of the I/O error, so a refused connection gets advice
  // about the port and the server.
  EXPECT_EQ(map_db_error(refused.error()).hint,
            "Nothing is listening on that port. Check the port and that the server is running.");
}

TEST(MySqlErrorAdapter, SortsClientErrors) {
  struct Case {
    unsigned number;
    const char* text;
    DbErrorClass error_class;
    IoErrorKind io_kind;
    // A null pointer means that the mapped error must carry no hint; it is compared as an empty
    // string below.
    const char* hint;
  };
  // The number alone does not decide. The three 2026 texts lead to two certificate hints and a Tls
  // error without one, and the 2013 texts are told apart by the system error at their end: 104 is
  // a reset, 110 a timeout, 32 a broken pipe and 0 an end of the stream.
  const Case cases[] = {
      {2002, "Can't connect to local server through socket '/x.sock' (2)", DbErrorClass::Io, IoErrorKind::NotFound,
       "Check the host name."},
      {2003, "Can't connect to server on '10.1.1.1' (113)", DbErrorClass::Io, IoErrorKind::HostUnreachable,
       "This Mac has no route to that host. Check the network or VPN."},
      {2005, "Unknown server host 'nope.invalid' (-2)", DbErrorClass::Io, IoErrorKind::NotFound,
       "Check the host name."},
      {2013, "Lost connection to server during query", DbErrorClass::Io, IoErrorKind::UnexpectedEof,
       "The server closed the connection."},
      {2026, "SSL connection error: unable to get local issuer certificate", DbErrorClass::Io, IoErrorKind::Other,
       "The certificate is not signed by an authority this Mac trusts. Choose the server's CA file, or use Require "
       "to encrypt without verifying."},
      {2026, "SSL connection error: Validation of SSL server certificate failed: hostname mismatch",
       DbErrorClass::Io, IoErrorKind::Other,
       "The certificate does not name this host. Set the certificate's server name, or use Verify CA."},
      {2026, "SSL connection error: SSL is required, but the server does not support it", DbErrorClass::Tls,
       IoErrorKind::Other, nullptr},
      {2014, "Commands out of sync; you can't run this command now", DbErrorClass::Other, IoErrorKind::Other, nullptr},
      // A plain TCP loss names the protocol step ("handshake") and its errno:
      // it reads by the errno, never as a certificate problem.
      {2013, "Lost connection to server at 'handshake: reading initial communication packet', system error: 104",
       DbErrorClass::Io, IoErrorKind::ConnectionReset, "The server closed the connection."},
      {2013, "Lost connection to server at 'handshake: reading initial communication packet', system error: 110",
       DbErrorClass::Io, IoErrorKind::TimedOut,
       "The server did not answer in time. Check the host, the port and any firewall."},
      {2013, "Lost connection to server at 'handshake: reading authorization packet', system error: 0",
       DbErrorClass::Io, IoErrorKind::UnexpectedEof, "The server closed the connection."},
      {2013, "Lost connection to server at 'handshake: certificate exchange', system error: 32", DbErrorClass::Io,
       IoErrorKind::BrokenPipe, "The server closed the connection."},
  };
  for (const Case& c : cases) {
    // The SQLSTATE is the same for each case, so any difference in the outcome comes from the
    // number and the text.
    const DbClientError error = mysql_client_error(c.number, "HY000", c.text);
    EXPECT_EQ(error.error_class, c.error_class) << c.text;
    // The I/O kind has a meaning only in the Io class; for the others the table just fills the
    // field.
    if (c.error_class == DbErrorClass::Io) {
      EXPECT_EQ(error.io_kind, c.io_kind) << c.text;
    }
    const VeskError mapped = map_db_error(error);
    EXPECT_EQ(mapped.hint.value_or(""), c.hint == nullptr ? "" : c.hint) << c.text;
    // The client library's own words are kept unchanged as the detail, whatever hint is chosen.
    EXPECT_EQ(mapped.detail, c.text);
  }
  // A call that failed with no error set is the session lost under it: the
  // same kind as 2006 and 2013, never a server error with no words.
  const DbClientError empty = mysql_client_error(0, "00000", "");
  EXPECT_EQ(empty.error_class, DbErrorClass::Io);
  EXPECT_EQ(empty.io_kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(map_db_error(empty).kind, ErrorKind::Unreachable);
  EXPECT_EQ(map_db_error(mysql_client_error(2006, "HY000", "Server has gone away")).kind, ErrorKind::Unreachable);
  // A number from the server's own range is a Database error, and its text goes into the server
  // field.
  const DbClientError server = mysql_client_error(1062, "23000", "Duplicate entry '1' for key 'PRIMARY'");
  EXPECT_EQ(server.error_class, DbErrorClass::Database);
  EXPECT_EQ(map_db_error(server).server, "Duplicate entry '1' for key 'PRIMARY'");
}

}  // namespace
}  // namespace vesk::core
