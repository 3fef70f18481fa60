// How MySQL connections are prepared: the SQL mode's lexing flags, the
// MariaDB mark of a version text, the settings of pooled and run
// connections, read-only engines, and the session places run connections
// and their cancels hold.

#include "core/engines/mysql/mysql_session_setup.h"

#include <gtest/gtest.h>

#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

TEST(MySqlSqlModeFlags, NamesAreFoundInAnyCaseWithBlanksAround) {
  struct Case {
    const char* sql_mode;
    bool backslash_escapes;
    bool ansi_quotes;
  };
  // An empty mode leaves backslash escapes on and ANSI quotes off. Either ANSI or ANSI_QUOTES
  // turns the quotes on. NO_BACKSLASH_ESCAPES_X and ANSI_QUOTESX change nothing, so a name has to
  // match from comma to comma and not just at its start.
  const Case cases[] = {
      {"", true, false},
      {"ANSI", true, true},
      {"STRICT_TRANS_TABLES,ansi_quotes", true, true},
      {"STRICT_TRANS_TABLES, ANSI_QUOTES ,NO_ZERO_DATE", true, true},
      {"PIPES_AS_CONCAT,NO_BACKSLASH_ESCAPES", false, false},
      {"NO_BACKSLASH_ESCAPES_X,ANSI_QUOTESX", true, false},
      {"REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ONLY_FULL_GROUP_BY,ANSI,no_backslash_escapes", false,
       true},
  };
  for (const auto& c : cases) {
    const SessionFlags flags = sql_mode_flags(c.sql_mode);
    EXPECT_EQ(flags.backslash_escapes, c.backslash_escapes) << c.sql_mode;
    EXPECT_EQ(flags.ansi_quotes, c.ansi_quotes) << c.sql_mode;
  }
}

TEST(MySqlSqlModeFlags, AModeIsNamedOnlyByItsWholeName) {
  struct Case {
    const char* sql_mode;
    bool named;
  };
  // Longer names that start or end with the wanted one don't count, and the empty items left by
  // trailing commas match nothing.
  const Case cases[] = {
      {"EMPTY_STRING_IS_NULL", true},
      {"STRICT_TRANS_TABLES, empty_string_is_null ,NO_ZERO_DATE", true},
      {"", false},
      {"EMPTY_STRING_IS_NULLX,X_EMPTY_STRING_IS_NULL", false},
      {"STRICT_TRANS_TABLES,,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_mode_names(c.sql_mode, "EMPTY_STRING_IS_NULL"), c.named) << c.sql_mode;
}

TEST(MySqlVersionText, MariaDbIsNamedInItsOwnLetterCase) {
  EXPECT_TRUE(is_mariadb_version("10.11.6-MariaDB-0+deb12u1"));
  EXPECT_FALSE(is_mariadb_version("8.0.36"));
  // Unlike the mode names, this match depends on case: the lower-case spelling isn't taken for
  // MariaDB.
  EXPECT_FALSE(is_mariadb_version("10.11.6-mariadb"));
}

using MySqlSessionSetupTest = test_mysql::MySqlDatabaseTest;

TEST_F(MySqlSessionSetupTest, PooledConnectionsGetLimitsAndRunConnectionsKeepTheServersOwn) {
  // The values come back as text so they compare exactly: max_statement_time is in seconds with
  // six decimals, so five minutes reads "300.000000".
  auto rows = run(engine().query_rows(
      "SELECT CAST(@@innodb_lock_wait_timeout AS CHAR), CAST(@@max_statement_time AS CHAR), "
      "IF(@@tx_read_only, 'on', 'off')",
      {}));
  ASSERT_TRUE(rows) << debug_string(rows.error());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], "10");
  EXPECT_EQ((*rows)[0][1], "300.000000");
  EXPECT_EQ((*rows)[0][2], "off");

  auto opened = run(open_mysql_run_connection(options(), false));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  EXPECT_TRUE(opened->connection->is_mariadb());
  // A cancel has to reach this very session, so the canceller must hold the id the server gave the
  // connection it was opened with.
  EXPECT_EQ(opened->canceller->connection_id(), opened->connection->connection().connection_id());
  auto limit = run(mysql_fetch_text(opened->connection->connection(), "SELECT CAST(@@max_statement_time AS CHAR)"));
  ASSERT_TRUE(limit);
  // Zero means no limit in MariaDB. It is the server's default, so this holds only on a server
  // whose own setting was left alone.
  EXPECT_EQ(*limit, "0.000000");
  run(opened->connection->close());
}

TEST_F(MySqlSessionSetupTest, AReadOnlyEngineRefusesWritesBeforeAndOnTheServer) {
  exec({"CREATE TABLE t (a INT) ENGINE=InnoDB"});
  MySqlEngine& read_only = engine(true);
  auto refused = run(read_only.execute_cancelable("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);

  // The refusal above comes from the engine; this shows the server session is read only too, so a
  // write that got past the engine's check would still fail.
  auto flag = run(read_only.query_rows("SELECT IF(@@tx_read_only, 'on', 'off')", {}));
  ASSERT_TRUE(flag) << debug_string(flag.error());
  EXPECT_EQ((*flag)[0][0], "on");

  // A script on a read-only engine runs read only even when writing is allowed.
  auto script = run_script("INSERT INTO t VALUES (1)", 1);
  // A refused script still ends with a summary. Its only statement has index 0, so that is where
  // it stopped.
  ASSERT_TRUE(script.summary);
  EXPECT_EQ(script.summary->stopped_at, std::optional<std::size_t>(0));
  // Neither the direct insert nor the script left a row.
  EXPECT_EQ(value("SELECT COUNT(*) FROM t"), "0");
}

TEST_F(MySqlSessionSetupTest, RunConnectionsAndCancelsHoldTheirPlacesOnlyWhileTheyLast) {
  // Both connections draw on this one budget, so the permit counts below show the sum of what they
  // hold.
  auto budget = std::make_shared<ServerSessionBudget>();
  auto first = run(open_mysql_run_connection(options(), false, budget));
  ASSERT_TRUE(first) << debug_string(first.error());
  auto second = run(open_mysql_run_connection(options(), false, budget));
  ASSERT_TRUE(second) << debug_string(second.error());
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit - 2);

  // The cancel's own login has given its place back by the time the cancel returns, so the count
  // is full again.
  run(first->canceller->cancel());
  EXPECT_EQ(budget->cancel_logins.available_permits(), cancel_login_limit);

  run(first->connection->close());
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit - 1);
  // Dropping a connection without closing it frees its place as well. With the closed one already
  // counted back, the total returns to the limit exactly, so no place is given back twice.
  second->connection.reset();
  EXPECT_EQ(budget->run_sessions.available_permits(), run_session_limit);

  // Once the places are closed, opening fails with an error even though all permits are free.
  budget->run_sessions.close();
  auto refused = run(open_mysql_run_connection(options(), false, budget));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "That connection is closed");
}

}  // namespace
}  // namespace vesk::core
