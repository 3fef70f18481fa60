// The libpq connection against the real test server: streaming, early stop,
// parameters, description, errors, and that the connection stays usable.

#include "core/driver/pg_connection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"
#include "support/fake_pg_server.h"

namespace vesk::core {
namespace {

using test::pg_options;
using test::run;

base::Async<DbResult<std::vector<std::string>>> first_column(PgConnection& conn, std::string sql) {
  if (auto sent = co_await conn.send_query(std::move(sql)); !sent) co_return db_fail(sent.error());
  std::vector<std::string> values;
  for (;;) {
    auto item = co_await conn.next();
    if (!item) co_return db_fail(item.error());
    if (item->kind == PgItemKind::End) co_return values;
    if (item->kind == PgItemKind::Row) {
      values.emplace_back(item->result.is_null(0, 0) ? "<null>" : std::string(item->result.value(0, 0)));
    }
  }
}

PgConnection connect_or_fail(const test::ServerSettings& pg) {
  auto conn = run(PgConnection::connect(pg_options(pg)));
  if (!conn) ADD_FAILURE() << conn.error().display;
  return std::move(*conn);
}

TEST(PgConnection, StreamsRowsAndStaysUsableAfterAnEarlyStop) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  int seen = run([](PgConnection& conn) -> base::Async<int> {
    auto s0 = co_await conn.send_query("SELECT g, repeat('x', 50) FROM generate_series(1, 25000) g");
    EXPECT_TRUE(s0) << (s0 ? "" : s0.error().display);
    int rows = 0;
    while (rows < 100) {
      auto item = co_await conn.next();
      EXPECT_TRUE(item);
      if (!item || item->kind != PgItemKind::Row) break;
      EXPECT_EQ(item->result.value(0, 0), std::to_string(rows + 1));
      ++rows;
    }
    co_return rows;
  }(conn));
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(conn.answer_pending());
  EXPECT_FALSE(conn.reusable());

  // The next command reads and drops the rest of the first answer.
  auto after = run(first_column(conn, "SELECT 'next'"));
  ASSERT_TRUE(after) << after.error().display;
  EXPECT_EQ(*after, std::vector<std::string>{"next"});
  EXPECT_TRUE(conn.reusable());

  auto count = run(first_column(conn, "SELECT count(*) FROM generate_series(1, 25000)"));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, std::vector<std::string>{"25000"});
}

// While an answer keeps coming the socket is always ready, so the read
// never has to wait for it; a limit must still end the read there. The
// limit starts once the rows flow, however long a loaded server takes to
// send the first.
TEST(PgConnection, ALimitEndsTheReadOfAnAnswerThatKeepsComing) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  constexpr long total = 50'000'000;
  long rows = 0;
  const auto next_row = [](PgConnection& conn, long& rows) -> base::Async<bool> {
    auto item = co_await conn.next();
    if (!item || item->kind == PgItemKind::End) co_return false;
    if (item->kind == PgItemKind::Row) ++rows;
    co_return true;
  };
  const auto read_rest = [next_row](PgConnection& conn, long& rows) -> base::Async<void> {
    while (co_await next_row(conn, rows)) {
    }
  };
  ASSERT_TRUE(run(conn.send_query("SELECT generate_series(1, " + std::to_string(total) + ")")));
  while (rows == 0) ASSERT_TRUE(run(next_row(conn, rows)));
  const auto ended = run(base::with_timeout(std::chrono::milliseconds(300), read_rest(conn, rows)));
  EXPECT_FALSE(ended.has_value());
  EXPECT_LT(rows, total);
  EXPECT_FALSE(conn.reusable());
}

TEST(PgConnection, ReportsEachCommandOfOneText) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  auto items = run([](PgConnection& conn) -> base::Async<std::vector<std::string>> {
    std::vector<std::string> seen;
    EXPECT_TRUE(co_await conn.send_query(
        "CREATE TEMP TABLE t(a int); INSERT INTO t VALUES (1), (2), (3); SELECT a FROM t WHERE a > 1; "
        "SELECT a FROM t WHERE false"));
    for (;;) {
      auto item = co_await conn.next();
      EXPECT_TRUE(item);
      if (!item || item->kind == PgItemKind::End) break;
      if (item->kind == PgItemKind::Row) {
        seen.push_back("row " + std::string(item->result.value(0, 0)));
      } else {
        seen.push_back(std::string(item->result.command_tag()) + " cols=" + std::to_string(item->result.columns()));
      }
    }
    co_return seen;
  }(conn));
  EXPECT_EQ(items, (std::vector<std::string>{"CREATE TABLE cols=0", "INSERT 0 3 cols=0", "row 2", "row 3",
                                             "SELECT 2 cols=1", "SELECT 0 cols=1"}));
}

// Reads a whole answer as items, or its error; with `buffered`, rows libpq
// already holds are taken without waiting and counted in `taken`.
base::Async<std::vector<std::string>> answer_items(PgConnection& conn, std::string sql, bool buffered, int& taken) {
  std::vector<std::string> seen;
  if (auto sent = co_await conn.send_query(std::move(sql)); !sent) co_return std::vector<std::string>{"send failed"};
  for (;;) {
    std::optional<PgItem> row;
    if (buffered) row = conn.buffered_row();
    if (row) {
      ++taken;
      seen.push_back("row " + std::string(row->result.value(0, 0)));
      continue;
    }
    auto item = co_await conn.next();
    if (!item) {
      seen.push_back("error " + item.error().code);
      continue;
    }
    if (item->kind == PgItemKind::End) break;
    if (item->kind == PgItemKind::Row) {
      seen.push_back("row " + std::string(item->result.value(0, 0)));
    } else {
      seen.push_back(std::string(item->result.command_tag()));
    }
  }
  co_return seen;
}

// Rows taken straight from libpq's buffer keep the answer's order with the
// command ends, errors and the answer's end that only `next` gives.
TEST(PgConnection, RowsAlreadyReadComeInTheAnswersOrder) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  const char* texts[] = {
      "SELECT g FROM generate_series(1, 3000) g",
      "SELECT 1; SELECT g FROM generate_series(1, 5) g; SELECT 'last'",
      "SELECT 10 / (2000 - g) FROM generate_series(1, 3000) g",  // fails part-way
      "SELECT g FROM generate_series(1, 0) g",
  };
  int taken = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    int unused = 0;
    const auto plain = run(answer_items(conn, text, false, unused));
    const auto mixed = run(answer_items(conn, text, true, taken));
    EXPECT_EQ(mixed, plain);
    EXPECT_TRUE(conn.reusable());
  }
  EXPECT_GT(taken, 0);

  // A non-row result taken out of the buffer is still read and dropped
  // when the next command goes out early.
  run([](PgConnection& conn) -> base::Async<void> {
    EXPECT_TRUE(co_await conn.send_query("SELECT 1; SELECT 2"));
    auto first = co_await conn.next();
    EXPECT_TRUE(first && first->kind == PgItemKind::Row);
    while (conn.buffered_row()) {
    }
  }(conn));
  auto after = run(first_column(conn, "SELECT 'next'"));
  ASSERT_TRUE(after) << after.error().display;
  EXPECT_EQ(*after, std::vector<std::string>{"next"});
}

TEST(PgConnection, BindsTextParametersAndNulls) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  auto row = run([](PgConnection& conn) -> base::Async<std::vector<std::string>> {
    std::vector<std::string> values;
    std::vector<std::optional<std::string>> params{std::string("it's \"quoted\"; DROP"), std::string("41"),
                                                   std::nullopt};
    EXPECT_TRUE(co_await conn.send_query_params("SELECT $1::text || '!', $2::int + 1, $3::text IS NULL",
                                                std::move(params)));
    auto item = co_await conn.next();
    EXPECT_TRUE(item && item->kind == PgItemKind::Row);
    if (item && item->kind == PgItemKind::Row) {
      for (int i = 0; i < item->result.columns(); ++i) values.emplace_back(item->result.value(0, i));
    }
    co_await conn.discard_rest();
    co_return values;
  }(conn));
  EXPECT_EQ(row, (std::vector<std::string>{"it's \"quoted\"; DROP!", "42", "t"}));
}

TEST(PgConnection, DescribesWithoutRunning) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  ASSERT_TRUE(run(conn.execute("CREATE TEMP TABLE d(id int, name text)")));
  auto described = run(conn.describe("INSERT INTO d VALUES (7, 'x') RETURNING id, name, 1 AS one"));
  ASSERT_TRUE(described) << described.error().display;
  ASSERT_EQ(described->columns(), 3);
  EXPECT_EQ(described->column_name(1), "name");
  EXPECT_NE(described->column_table(0), 0u);
  EXPECT_EQ(described->column_table_number(1), 2);
  EXPECT_EQ(described->column_table(2), 0u);
  auto count = run(first_column(conn, "SELECT count(*) FROM d"));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, std::vector<std::string>{"0"});

  auto several = run(conn.describe("SELECT 1; SELECT 2"));
  ASSERT_FALSE(several);
  EXPECT_NE(several.error().message.find("cannot insert multiple commands into a prepared statement"),
            std::string::npos);
  EXPECT_TRUE(conn.reusable());
}

TEST(PgConnection, ServerErrorsCarryCodeAndPositionAndLeaveTheConnectionUsable) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  auto failed = run(first_column(conn, "SELECT 1;\nSELECT nope FROM\n  missing_table"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error_class, DbErrorClass::Database);
  EXPECT_EQ(failed.error().code, "42P01");
  EXPECT_EQ(failed.error().position, 30u);
  EXPECT_EQ(map_db_error(failed.error()).message, "That table does not exist");
  auto after = run(first_column(conn, "SELECT 'ok'"));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::vector<std::string>{"ok"});
}

// A backend ended by another session (pg_terminate_backend) reports the end
// as an ordinary error first, and only then closes the socket: either way
// the command fails as a lost connection, with the server's words kept.
TEST(PgConnection, ABackendEndedFromAnotherSessionFailsAsALostConnection) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection killer = connect_or_fail(pg);
  const auto rows_of = [&](const std::string& sql) {
    auto rows = run(first_column(killer, sql));
    EXPECT_TRUE(rows) << sql;
    return rows ? *rows : std::vector<std::string>{};
  };
  // Polls until `sql` answers a row.
  const auto wait_for = [&](const std::string& sql, std::string_view what) {
    for (int attempt = 0; attempt < 1200; ++attempt) {
      if (!rows_of(sql).empty()) return true;
      run(base::sleep_for(std::chrono::milliseconds(25)));
    }
    ADD_FAILURE() << what;
    return false;
  };
  for (const bool mid_statement : {true, false}) {
    SCOPED_TRACE(mid_statement ? "ended while its statement runs" : "ended while idle");
    PgConnection victim = connect_or_fail(pg);
    const std::string pid = std::to_string(victim.backend_pid());
    std::optional<DbClientError> failure;
    if (mid_statement) {
      ASSERT_TRUE(run(victim.send_query("SELECT pg_sleep(300)")));
      ASSERT_TRUE(wait_for("SELECT 1 FROM pg_stat_activity WHERE pid = " + pid + " AND wait_event = 'PgSleep'",
                           "the statement never started"));
      ASSERT_EQ(rows_of("SELECT pg_terminate_backend(" + pid + ")"), std::vector<std::string>{"t"});
      auto item = run(victim.next());
      while (item && item->kind != PgItemKind::End) item = run(victim.next());
      if (!item) failure = item.error();
    } else {
      ASSERT_EQ(rows_of("SELECT pg_terminate_backend(" + pid + ")"), std::vector<std::string>{"t"});
      ASSERT_TRUE(wait_for("SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = " + pid + ")",
                           "the backend never ended"));
      auto rows = run(first_column(victim, "SELECT 1"));
      if (!rows) failure = rows.error();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error_class, DbErrorClass::Io) << failure->display;
    EXPECT_EQ(failure->io_kind, IoErrorKind::UnexpectedEof) << failure->display;
    const VeskError mapped = map_db_error(*failure);
    EXPECT_EQ(mapped.kind, ErrorKind::Unreachable);
    EXPECT_EQ(mapped.hint, "The server closed the connection.");
    if (mid_statement) {
      EXPECT_NE(failure->display.find("terminating connection due to administrator command"), std::string::npos)
          << failure->display;
    }
    EXPECT_FALSE(victim.reusable());
  }
}

TEST(PgConnection, PipelinedStatementsAnswerInOrderAndStopAtTheFirstFailure) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  auto answers = run([](PgConnection& conn) -> base::Async<std::vector<std::string>> {
    std::vector<std::string> seen;
    EXPECT_TRUE(co_await conn.execute("CREATE TEMP TABLE p(a int PRIMARY KEY)"));
    EXPECT_TRUE(co_await conn.execute("BEGIN"));
    const std::vector<std::string> statements = {"INSERT INTO p VALUES (1), (2)", "INSERT INTO p VALUES (3)",
                                                 "INSERT INTO p VALUES (1)", "INSERT INTO p VALUES (4)"};
    // Every statement goes out before the first answer is read.
    for (const std::string& sql : statements) EXPECT_TRUE(co_await conn.pipeline_send(sql));
    for (std::size_t i = 0; i < statements.size(); ++i) {
      auto answer = co_await conn.pipeline_result();
      if (answer) {
        seen.push_back(std::to_string(*answer));
      } else {
        seen.push_back(answer.error().code.empty() ? "no code" : answer.error().code);
      }
    }
    co_return seen;
  }(conn));
  EXPECT_EQ(answers, (std::vector<std::string>{"2", "1", "23505", "no code"}));

  // A plain command ends the pipeline; the failed transaction is still there
  // to roll back, and the connection is in step again.
  auto rolled_back = run(conn.execute("ROLLBACK"));
  ASSERT_TRUE(rolled_back) << rolled_back.error().display;
  auto count = run(first_column(conn, "SELECT count(*) FROM p"));
  ASSERT_TRUE(count) << count.error().display;
  EXPECT_EQ(*count, std::vector<std::string>{"0"});
  EXPECT_TRUE(conn.reusable());

  // Nothing sent: an error rather than a wait for ever.
  EXPECT_FALSE(run(conn.pipeline_result()));
}

// A pipelined statement's answer is a count: a row is read and counted, and
// a peer that sends rows without end is cut at the second, the connection
// closed, never the answer held whole.
TEST(PgConnection, APipelinedAnswerOfRowsWithoutEndIsCutAtItsSecondRow) {
  test::FakePgServer server([](const std::string& sql) {
    test::FakePgServer::Answer answer;
    answer.columns = {"x"};
    answer.rows = {{"1"}};
    answer.tag = "SELECT 1";
    answer.endless = sql.find("endless") != std::string::npos;
    return answer;
  });
  PgConnectOptions options;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.user = "owner";
  options.database = "shop";
  options.ssl_mode = PgSslMode::Disable;
  auto conn = run(PgConnection::connect(options));
  ASSERT_TRUE(conn) << conn.error().display;
  auto answers = run([](PgConnection& conn) -> base::Async<std::vector<std::string>> {
    std::vector<std::string> seen;
    EXPECT_TRUE(co_await conn.pipeline_send("SELECT 'one row'"));
    EXPECT_TRUE(co_await conn.pipeline_send("SELECT 'endless'"));
    EXPECT_TRUE(co_await conn.pipeline_sync());
    for (int i = 0; i < 2; ++i) {
      auto answer = co_await conn.pipeline_result();
      seen.push_back(answer ? std::to_string(*answer) : map_db_error(answer.error()).message);
    }
    co_return seen;
  }(*conn));
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "1", "The server sent more rows than the statement can give, so VESK closed the connection"}));
  EXPECT_FALSE(conn->reusable());
  conn->close();
  ASSERT_TRUE(server.wait_endless_end());
  EXPECT_EQ(server.endless_cut_by_client(), 1);
  EXPECT_EQ(server.endless_ran_out(), 0);
}

// A pipeline that opens a transaction, sent with its sync: the answers come
// in turn, nothing more can join it, and the transaction stays open (failed
// after a failure) until the next command ends it.
TEST(PgConnection, ATransactionPipelinedWithItsSyncStaysOpenUntilItsEnd) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  ASSERT_TRUE(run(conn.execute("CREATE TEMP TABLE s(a int PRIMARY KEY)")));
  struct Case {
    const char* second;
    std::vector<std::string> answers;
    PGTransactionStatusType after;
    const char* end;
    const char* count;
  };
  const Case cases[] = {
      {"INSERT INTO s VALUES (2)", {"0", "1", "1", "1"}, PQTRANS_INTRANS, "COMMIT", "3"},
      {"INSERT INTO s VALUES (1)", {"0", "1", "23505", "no code"}, PQTRANS_INERROR, "ROLLBACK", "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run(conn.execute("DELETE FROM s")));
    const std::vector<std::string> statements = {"BEGIN", "INSERT INTO s VALUES (1)", c.second,
                                                 "INSERT INTO s VALUES (3)"};
    auto answers = run([](PgConnection& conn, const std::vector<std::string>& statements)
                           -> base::Async<std::vector<std::string>> {
      std::vector<std::string> seen;
      for (const std::string& sql : statements) EXPECT_TRUE(co_await conn.pipeline_send(sql));
      EXPECT_TRUE(co_await conn.pipeline_sync());
      EXPECT_FALSE(co_await conn.pipeline_sync());
      EXPECT_FALSE(co_await conn.pipeline_send("INSERT INTO s VALUES (9)"));
      for (std::size_t i = 0; i < statements.size(); ++i) {
        auto answer = co_await conn.pipeline_result();
        seen.push_back(answer ? std::to_string(*answer) : answer.error().code.empty() ? "no code" : answer.error().code);
      }
      // Past the last answer: an error, not a wait for ever.
      EXPECT_FALSE(co_await conn.pipeline_result());
      co_return seen;
    }(conn, statements));
    EXPECT_EQ(answers, c.answers) << c.second;
    ASSERT_TRUE(run(conn.ping())) << c.second;
    EXPECT_EQ(PQtransactionStatus(conn.native()), c.after) << c.second;
    ASSERT_TRUE(run(conn.execute(c.end))) << c.second;
    auto count = run(first_column(conn, "SELECT count(*) FROM s"));
    ASSERT_TRUE(count) << count.error().display;
    EXPECT_EQ(*count, std::vector<std::string>{c.count}) << c.second;
    EXPECT_TRUE(conn.reusable());
  }
}

// Reads the answer to `first` then `sql`, sent in one pipeline: for each
// command end, its first cell (" +n" for n more rows), or the error's code.
// With `buffered`, rows libpq already holds are taken without waiting and
// counted in `taken`.
base::Async<std::vector<std::string>> answer_after(PgConnection& conn, std::string first, std::string sql,
                                                   std::vector<std::optional<std::string>> params, bool buffered,
                                                   int& taken) {
  std::vector<std::string> seen;
  auto sent = co_await conn.send_query_params_after(std::move(first), std::move(sql), std::move(params));
  if (!sent) {
    seen.push_back(sent.error().code.empty() ? "no code" : sent.error().code);
    co_return seen;
  }
  std::optional<std::string> cell;
  int rows = 0;
  for (;;) {
    std::optional<PgItem> item;
    if (buffered) item = conn.buffered_row();
    if (item) {
      ++taken;
    } else {
      auto next = co_await conn.next();
      if (!next) {
        seen.push_back(next.error().code);
        break;
      }
      item = std::move(*next);
    }
    if (item->kind == PgItemKind::End) break;
    // `first` may inherit single rows from the command before it; `sql`'s
    // come one at a time, its command end holding none.
    if (!seen.empty() && item->kind == PgItemKind::CommandEnd) {
      EXPECT_EQ(item->result.rows(), 0);
    }
    const PgResult& result = item->result;
    if (!cell && result.rows() > 0) cell = result.is_null(0, 0) ? "<null>" : std::string(result.value(0, 0));
    rows += result.rows();
    if (item->kind != PgItemKind::CommandEnd) continue;
    seen.push_back(cell.value_or("no rows") + (rows > 1 ? " +" + std::to_string(rows - 1) : ""));
    cell.reset();
    rows = 0;
  }
  co_return seen;
}

// Two statements in one pipeline, read as one answer: the first's command
// end, then the second's rows one at a time and its command end; after
// either one fails the connection is back in its ordinary mode and in step.
// Rows taken straight from libpq's buffer keep the same order with the ends
// and errors that only `next` gives.
TEST(PgConnection, AStatementSentAfterAnotherAnswersInOrderAndLeavesTheConnectionInStep) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  struct Case {
    const char* first;
    const char* sql;
    std::vector<std::optional<std::string>> params;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"SELECT pg_backend_pid()::text", "SELECT g::text FROM generate_series(1, $1::int) g", {"3"},
       {std::to_string(conn.backend_pid()), "1 +2"}},
      {"SELECT g FROM generate_series(1, 2000) g", "SELECT g::text FROM generate_series(1, $1::int) g", {"3000"},
       {"1 +1999", "1 +2999"}},
      {"SELECT 'first'", "SELECT (10 / (2000 - g))::text FROM generate_series(1, $1::int) g", {"3000"},
       {"first", "22012"}},
      {"SELECT 1/0", "SELECT $1::text", {"never"}, {"22012"}},
      {"SELECT 'first'", "SELECT $1::int", {"not a number"}, {"first", "22P02"}},
      {"SELECT 'first'", "SELECT $1::text", {std::nullopt}, {"first", "<null>"}},
      {"SELECT 'first'", "SELECT $1::text", {std::string("a\0b", 3)}, {"no code"}},
  };
  int taken = 0;
  for (const Case& c : cases) {
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.first) + " / " + c.sql + (buffered ? " (buffered)" : ""));
      const auto items = run(answer_after(conn, c.first, c.sql, c.params, buffered, taken));
      EXPECT_EQ(items, c.items);
      EXPECT_TRUE(conn.reusable());
      EXPECT_EQ(PQpipelineStatus(conn.native()), PQ_PIPELINE_OFF);
      auto after = run(first_column(conn, "SELECT 'next'"));
      ASSERT_TRUE(after) << after.error().display;
      EXPECT_EQ(*after, std::vector<std::string>{"next"});
    }
  }
  EXPECT_GT(taken, 0);

  // An answer left unread is dropped, sync and all, by the next command.
  ASSERT_TRUE(run(conn.send_query_params_after("SELECT 1", "SELECT 2", {})));
  EXPECT_FALSE(conn.reusable());
  auto after = run(first_column(conn, "SELECT 'next'"));
  ASSERT_TRUE(after) << after.error().display;
  EXPECT_EQ(*after, std::vector<std::string>{"next"});
  EXPECT_TRUE(conn.reusable());
}

TEST(PgConnection, RefusesCopyWithTheClientAndStaysInStep) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  ASSERT_TRUE(run(conn.execute("CREATE TEMP TABLE c(a int)")));
  for (const char* sql : {"COPY c FROM STDIN", "COPY (SELECT generate_series(1, 5000)) TO STDOUT"}) {
    auto copied = run(conn.execute(sql));
    ASSERT_FALSE(copied) << sql;
    EXPECT_TRUE(copied.error().display.find("CopyInResponse") != std::string::npos ||
                copied.error().display.find("CopyOutResponse") != std::string::npos)
        << copied.error().display;
    auto after = run(first_column(conn, "SELECT 'in step'"));
    ASSERT_TRUE(after) << sql;
    EXPECT_EQ(*after, std::vector<std::string>{"in step"});
  }
}

TEST(PgConnection, AbandonedAndClosedConnectionsRefuseWork) {
  VESK_REQUIRE_POSTGRES(pg);
  PgConnection conn = connect_or_fail(pg);
  EXPECT_GT(conn.backend_pid(), 0);
  ASSERT_TRUE(run(conn.ping()));
  conn.abandon();
  EXPECT_FALSE(conn.reusable());
  auto refused = run(conn.ping());
  ASSERT_FALSE(refused);
  EXPECT_EQ(map_db_error(refused.error()).message, "That connection is closed");
  conn.close();
  EXPECT_FALSE(run(conn.ping()));
}

TEST(PgConnection, ConnectFailuresAreSortedForTheOwner) {
  VESK_REQUIRE_POSTGRES(pg);
  {
    auto options = pg_options(pg);
    options.password = "wrong";
    auto conn = run(PgConnection::connect(options));
    ASSERT_FALSE(conn);
    EXPECT_EQ(map_db_error(conn.error()).message, "The password was not accepted");
  }
  {
    auto options = pg_options(pg);
    options.port = 1;
    auto conn = run(PgConnection::connect(options));
    ASSERT_FALSE(conn);
    const VeskError mapped = map_db_error(conn.error());
    EXPECT_EQ(mapped.kind, ErrorKind::Unreachable);
    EXPECT_EQ(mapped.hint, "Nothing is listening on that port. Check the port and that the server is running.");
  }
}

TEST(PgConnection, TlsFailuresGiveCertificateAdvice) {
  VESK_REQUIRE_POSTGRES(pg);
  ASSERT_FALSE(pg.ca_file.empty());
  struct Case {
    const char* name;
    const char* host;
    PgSslMode mode;
    bool right_ca;
    const char* hint;
  };
  const Case cases[] = {
      {"verified", "localhost", PgSslMode::VerifyFull, true, nullptr},
      {"another CA", "localhost", PgSslMode::VerifyCa, false, "Check the TLS mode and the certificate files."},
      {"another name", "not-the-server", PgSslMode::VerifyFull, true,
       "The certificate does not name this host. Set the certificate's server name, or use Verify CA."},
  };
  // A CA the server's certificate does not come from: the server's own
  // certificate is not a CA.
  const std::string other_ca = pg.ca_file.substr(0, pg.ca_file.rfind('/')) + "/server.pem";
  for (const Case& c : cases) {
    auto options = pg_options(pg);
    options.host = c.host;
    options.hostaddr = pg.host;
    options.ssl_mode = c.mode;
    options.root_cert = c.right_ca ? pg.ca_file : other_ca;
    auto conn = run(PgConnection::connect(options));
    if (c.hint == nullptr) {
      ASSERT_TRUE(conn) << c.name << ": " << conn.error().display;
      EXPECT_TRUE(conn->tls_in_use());
      continue;
    }
    ASSERT_FALSE(conn) << c.name;
    const VeskError mapped = map_db_error(conn.error());
    EXPECT_EQ(mapped.kind, ErrorKind::Tls) << c.name << ": " << conn.error().display;
    EXPECT_EQ(mapped.message, "Could not verify the server's certificate") << c.name;
    EXPECT_EQ(mapped.hint, c.hint) << c.name;
  }
}

}  // namespace
}  // namespace vesk::core
