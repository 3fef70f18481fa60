// Readings the app keeps whole stop at their bound while the rows arrive,
// on the real servers made to answer past it (as a server that sends
// without end does); readings that asked for a number of rows take no more;
// a server's huge error text is kept as its head.

#include "core/driver/kept_answer.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <string>

#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/error/db_error_mapping.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

constexpr const char* too_large_message =
    "The server sent more than one reading may hold (4,000,000 rows or 256 MiB). The reading was stopped.";

TEST(KeptAnswer, AMySqlAnswerPastTheBoundFailsAndTheConnectionGoes) {
  VESK_REQUIRE_MYSQL(my);
  // 300 rows of 1 MiB: past the bytes held, long before the rows.
  const std::string sql = "SELECT REPEAT('x', 1048576) AS v FROM seq_1_to_300";
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "as text");
    auto connection = run(MySqlConnection::connect(test::mysql_options(my)));
    ASSERT_TRUE(connection) << connection.error().display;
    std::vector<std::optional<std::string>> params;
    if (prepared) params = {"1"};
    auto rows = run(mysql_fetch_rows(*connection, prepared ? sql + " WHERE ? = 1" : sql, params));
    ASSERT_FALSE(rows);
    EXPECT_EQ(map_db_error(rows.error()).message, too_large_message);
    EXPECT_FALSE(connection->reusable());
    connection->close();
  }
}

TEST(KeptAnswer, APostgresAnswerPastTheBoundFailsAndTheConnectionGoes) {
  VESK_REQUIRE_POSTGRES(pg);
  auto connection = run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(connection) << connection.error().display;
  auto rows = run(pg_fetch_rows(*connection, "SELECT repeat('x', 1048576) FROM generate_series(1, 300)"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(map_db_error(rows.error()).message, too_large_message);
  EXPECT_FALSE(connection->reusable());
  connection->close();
}

TEST(KeptAnswer, AReadingOfSomeRowsTakesNoMoreThanItAskedFor) {
  VESK_REQUIRE_MYSQL(my);
  VESK_REQUIRE_POSTGRES(pg);
  struct Case {
    std::size_t asked;
    std::size_t got;
    bool reusable;  // the answer ended where the reading did
  };
  // Ten rows come, as a server that ignores the statement's LIMIT sends them.
  const Case cases[] = {{3, 3, false}, {10, 10, true}, {20, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    for (const bool prepared : {false, true}) {
      auto my_connection = run(MySqlConnection::connect(test::mysql_options(my)));
      ASSERT_TRUE(my_connection) << my_connection.error().display;
      std::vector<std::optional<std::string>> params;
      if (prepared) params = {"1"};
      auto my_rows = run(mysql_fetch_rows(*my_connection,
                                          prepared ? "SELECT seq FROM seq_1_to_10 WHERE ? = 1" : "SELECT seq FROM seq_1_to_10",
                                          params, c.asked));
      ASSERT_TRUE(my_rows) << my_rows.error().display;
      EXPECT_EQ(my_rows->rows.size(), c.got);
      EXPECT_EQ(my_connection->reusable(), c.reusable);
      my_connection->close();
    }
    auto pg_connection = run(PgConnection::connect(test::pg_options(pg)));
    ASSERT_TRUE(pg_connection) << pg_connection.error().display;
    auto pg_rows = run(pg_fetch_rows(*pg_connection, "SELECT generate_series(1, 10)", {}, c.asked));
    ASSERT_TRUE(pg_rows) << pg_rows.error().display;
    EXPECT_EQ(pg_rows->size(), c.got);
    EXPECT_EQ(pg_connection->reusable(), c.reusable);
    pg_connection->close();
  }
}

TEST(KeptAnswer, AHugePostgresErrorIsKeptAsItsHead) {
  VESK_REQUIRE_POSTGRES(pg);
  auto connection = run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(connection) << connection.error().display;
  auto done = run(pg_execute_params(
      *connection, "DO $$ BEGIN RAISE EXCEPTION '%', repeat('x', 4000000) USING DETAIL = repeat('y', 4000000); END $$",
      {}));
  ASSERT_FALSE(done);
  const DbClientError& error = done.error();
  EXPECT_EQ(error.code, "P0001");
  for (const std::string* text : {&error.message, &error.display}) {
    EXPECT_LT(text->size(), 64 * 1024 + 100);
    EXPECT_NE(text->find("bytes in all)"), std::string::npos) << text->substr(text->size() - 100);
  }
  EXPECT_TRUE(error.message.starts_with("xxxx"));
  // The connection stays fit for use.
  auto value = run(pg_fetch_value(*connection, "SELECT 1"));
  ASSERT_TRUE(value) << value.error().display;
  connection->close();
}

}  // namespace
}  // namespace vesk::core
