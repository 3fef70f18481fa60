/*
 * Tests estimate_agent_write, which turns an UPDATE, DELETE, TRUNCATE or DROP TABLE into a SELECT
 * count(*) over the same rows, or refuses with a text. One table of cases feeds all the checks:
 * the plans are compared exactly, each built count is assessed again as SQL, and the counts are
 * then run on real servers where settings for one exist. A new case therefore also has to work
 * with the temporary tables that the server tests create.
 */
#include "engine/agents/write_estimate.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <string>
#include <vector>

#include "core/sql/script_assessment.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

using core::EngineKind;

// Covers both ways to send two statements: two strings in the list, or one string with a semicolon
// between them.
constexpr std::string_view one_statement = "VESK can only estimate a request of one statement.";
// Given where servers or modes could read the text differently: a comment in the middle of the
// statement, a backslash before a quote, or a lone carriage return. A trailing line comment is
// simply dropped, and a carriage return followed by a newline counts as white space.
constexpr std::string_view unsafe = "VESK could not build a safe count for this statement.";
constexpr std::string_view parameters = "VESK cannot estimate a statement with parameters.";
// Also the answer for statements of another kind, such as INSERT, and for a WHERE that is empty or
// continues with UNION or FOR UPDATE.
constexpr std::string_view single_table = "VESK can only estimate a single UPDATE or DELETE on one table.";
constexpr std::string_view drop_or_truncate = "VESK can only estimate a DROP TABLE or TRUNCATE of one table.";
// Applies to the WHERE alone, since that is the part copied into the count. The call in "SET a =
// lower(b)" is accepted because the SET list is left out, while nextval('s') in a WHERE would run
// and advance the sequence.
constexpr std::string_view function_calls = "VESK only estimates a WHERE without function calls.";
// "LIMIT 10 OFFSET 5" gets this text too, although both parts are numbers.
constexpr std::string_view limit_number = "VESK can only estimate a LIMIT written as a number.";

using Estimate = std::variant<EstimatePlan, std::string>;

// Sends the SQL as a list of one string, so a semicolon inside it is left for the estimator to
// find.
Estimate estimate(std::string_view sql, EngineKind dialect) {
  const std::vector<std::string> statements{std::string(sql)};
  return estimate_agent_write(statements, dialect, dialect == EngineKind::MySql, false);
}

// The limit is kept apart from the count: "DELETE FROM t WHERE id > 5 LIMIT 10" counts every row
// with id > 5 and carries 10 beside it. The qualified names are listed once each in order of first
// use, so t.Note_Row, t."Id" and t.note_row give note_row and Id: unquoted names are folded to
// lower case and quoted ones are not.
EstimatePlan plan(std::string count_sql, std::string table, std::string verb,
                  std::optional<std::uint64_t> limit = std::nullopt, std::vector<std::string> qualified = {}) {
  return EstimatePlan{std::move(count_sql), std::move(table), std::move(verb), limit, std::move(qualified)};
}

// The expected value is either a plan or a refusal text. Comparing the variants also compares
// which of the two they hold, so a refusal can never pass for a plan.
struct EstimateCase {
  std::string_view sql;
  EngineKind dialect;
  Estimate expected;
};

// Plans and refusals; the adversarial rows try to smuggle a write, a second
// statement or a side effect into the rebuilt count.
const EstimateCase estimate_cases[] = {
    {"UPDATE t SET a = lower(b) WHERE id = 1", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE id = 1", "t", "UPDATE")},
    {"DELETE FROM t AS x WHERE x.id > 5 ORDER BY x.id LIMIT 10", EngineKind::MySql,
     plan("SELECT count(*) FROM t x WHERE x.id > 5", "t", "DELETE", 10, {"id"})},
    // Names after a "." are kept as the server reads them, for the column
    // check that attribute notation needs on PostgreSQL.
    {"DELETE FROM t WHERE t.Note_Row > 100 AND t.\"Id\" = 1 AND t.note_row < 9", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE t.Note_Row > 100 AND t.\"Id\" = 1 AND t.note_row < 9", "t", "DELETE",
          std::nullopt, {"note_row", "Id"})},
    {"DELETE FROM t WHERE id > 5 LIMIT 10;", EngineKind::MySql,
     plan("SELECT count(*) FROM t WHERE id > 5", "t", "DELETE", 10)},
    {"TRUNCATE TABLE ONLY t", EngineKind::Postgres, plan("SELECT count(*) FROM ONLY t", "t", "TRUNCATE")},
    {"DROP TABLE IF EXISTS t", EngineKind::Postgres, plan("SELECT count(*) FROM t", "t", "DROP TABLE")},
    {"DELETE FROM t", EngineKind::Postgres, plan("SELECT count(*) FROM t", "t", "DELETE")},
    {"UPDATE t SET a = 1 WHERE name LIKE ('a%')", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE name LIKE ('a%')", "t", "UPDATE")},
    {"DELETE FROM t WHERE id IN (SELECT id FROM u WHERE a > 1)", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE id IN (SELECT id FROM u WHERE a > 1)", "t", "DELETE")},
    {"DELETE FROM t WHERE id IN (SELECT id FROM u WHERE a > 1)", EngineKind::MySql,
     plan("SELECT count(*) FROM t WHERE id IN (SELECT id FROM u WHERE a > 1)", "t", "DELETE")},
    {"DELETE FROM t WHERE id = 1 -- the rest of the line", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE id = 1", "t", "DELETE")},
    {"DELETE FROM t WHERE id = 1 /* a note */ OR a = 2", EngineKind::Postgres, std::string(unsafe)},
    {"DELETE FROM t WHERE id = 1 /*!50000 OR 1 = 1 */", EngineKind::MySql, std::string(unsafe)},
    {"DELETE FROM t WHERE name = 'a\\' OR 1 = 1 -- '", EngineKind::MySql, std::string(unsafe)},
    {"DELETE FROM t\rWHERE id = 1", EngineKind::Postgres, std::string(unsafe)},
    {"DELETE FROM t\r\nWHERE id = 1", EngineKind::Postgres,
     plan("SELECT count(*) FROM t WHERE id = 1", "t", "DELETE")},
    {"DELETE FROM t WHERE id = nextval('s')", EngineKind::Postgres, std::string(function_calls)},
    {"DELETE FROM t WHERE f(x) = 1", EngineKind::Postgres, std::string(function_calls)},
    {"DELETE FROM t WHERE a.\"f\"(x) = 1", EngineKind::Postgres, std::string(function_calls)},
    {"DELETE FROM t WHERE name NOT LIKE ('a')", EngineKind::Postgres, std::string(function_calls)},
    {"DELETE FROM t WHERE id IN (SELECT id INTO x FROM u)", EngineKind::Postgres, std::string(single_table)},
    {"DELETE FROM t WHERE id = 1 UNION SELECT 1", EngineKind::Postgres, std::string(single_table)},
    {"DELETE FROM t WHERE id = 1 FOR UPDATE", EngineKind::Postgres, std::string(single_table)},
    {"DELETE FROM t WHERE", EngineKind::Postgres, std::string(single_table)},
    {"DELETE FROM t AS x WHERE x.id > 5 ORDER BY x.id LIMIT 10 OFFSET 5", EngineKind::MySql,
     std::string(limit_number)},
    {"DELETE FROM t ORDER BY id WHERE id = 1", EngineKind::MySql, std::string(single_table)},
    {"UPDATE a SET x = 1 FROM b WHERE a.id = b.id", EngineKind::Postgres, std::string(single_table)},
    {"DELETE t FROM t JOIN u ON t.id = u.id", EngineKind::MySql, std::string(single_table)},
    {"DELETE FROM t USING u WHERE t.id = u.id", EngineKind::Postgres, std::string(single_table)},
    {"DROP TABLE a, b", EngineKind::Postgres, std::string(drop_or_truncate)},
    {"DROP VIEW v", EngineKind::Postgres, std::string(drop_or_truncate)},
    {"DELETE FROM t WHERE id = $1", EngineKind::Postgres, std::string(parameters)},
    {"DELETE FROM t WHERE id = ?", EngineKind::MySql, std::string(parameters)},
    {"DELETE FROM t; DELETE FROM u", EngineKind::Postgres, std::string(one_statement)},
    {"INSERT INTO t VALUES (1)", EngineKind::Postgres, std::string(single_table)},
    {"(DELETE FROM t", EngineKind::Postgres, std::string(single_table)},
};

TEST(WriteEstimate, PlansAndRefusals) {
  for (const auto& c : estimate_cases) {
    EXPECT_EQ(estimate(c.sql, c.dialect), c.expected) << c.sql;
  }
  // Each string is a valid DELETE on its own, so it is the length of the list that causes the
  // refusal.
  const std::vector<std::string> two{"DELETE FROM t", "DELETE FROM u"};
  EXPECT_EQ(estimate_agent_write(two, EngineKind::Postgres, false, false), Estimate(std::string(one_statement)));
  // A count that is present passes through unchanged, and a missing one becomes an error text
  // instead of a zero.
  EXPECT_EQ(no_row_count_error(7), (std::variant<std::uint64_t, std::string>(std::uint64_t{7})));
  EXPECT_EQ(no_row_count_error(std::nullopt),
            (std::variant<std::uint64_t, std::string>(std::string("The database did not return a row count."))));
}

// Reads each built count back through the script assessment, independently of the expected
// strings. A count must be one statement that changes nothing, has no effects and takes no
// parameters, whatever the input tried to carry along.
TEST(WriteEstimate, EveryCountIsOnePlainRead) {
  for (const auto& c : estimate_cases) {
    const Estimate made = estimate(c.sql, c.dialect);
    const auto* built = std::get_if<EstimatePlan>(&made);
    // Refusals hold no SQL, so there is nothing to assess.
    if (!built) continue;
    const auto again = core::assess_script(built->count_sql, c.dialect, c.dialect == EngineKind::MySql, false);
    EXPECT_EQ(again.statements.size(), 1u) << built->count_sql;
    EXPECT_FALSE(again.changes_data) << built->count_sql;
    EXPECT_TRUE(again.effects.empty()) << built->count_sql;
    EXPECT_TRUE(again.parameters.empty()) << built->count_sql;
  }
}

// Builds the counts afresh from the cases of one dialect, because quoting and keywords differ
// between the servers.
std::vector<std::string> counts_for(EngineKind dialect) {
  std::vector<std::string> sql;
  for (const auto& c : estimate_cases) {
    if (c.dialect != dialect) continue;
    const Estimate made = estimate(c.sql, c.dialect);
    if (const auto* built = std::get_if<EstimatePlan>(&made)) sql.push_back(built->count_sql);
  }
  return sql;
}

TEST(WriteEstimate, CountsRunOnPostgres) {
  // Without configured settings the test is skipped rather than failed, so the suite also runs on
  // a machine with no server.
  auto pg = test::postgres_settings();
  if (!pg) GTEST_SKIP() << "no PostgreSQL server";
  PGconn* conn = PQconnectdb(pg->libpq_conninfo().c_str());
  // PQconnectdb normally returns a connection object even when connecting fails, so the status has
  // to be checked before it is used.
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  // The table needs every column that the PostgreSQL cases name. Unquoted Note_Row folds to
  // note_row, while the quoted "Id" is a separate column from id. Temporary tables belong to this
  // connection and go away with it.
  PQclear(PQexec(conn, "CREATE TEMP TABLE t (id int, a int, b text, name text, note_row int, \"Id\" int)"));
  PQclear(PQexec(conn, "CREATE TEMP TABLE u (id int, a int)"));
  for (const auto& sql : counts_for(EngineKind::Postgres)) {
    PGresult* result = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn);
    // count(*) without GROUP BY returns one row even from an empty table, so no data has to be
    // inserted.
    EXPECT_EQ(PQntuples(result), 1) << sql;
    // Every result from PQexec has to be freed by the caller, including a failed one.
    PQclear(result);
  }
  PQfinish(conn);
}

TEST(WriteEstimate, CountsRunOnMariaDb) {
  auto my = test::mysql_settings();
  if (!my) GTEST_SKIP() << "no MySQL server";
  MYSQL* conn = mysql_init(nullptr);
  // Returns null on failure, and the test must stop then, as the queries below need an open
  // connection.
  ASSERT_NE(mysql_real_connect(conn, my->host.c_str(), my->user.c_str(), my->password.c_str(), my->database.c_str(),
                               my->port, nullptr, 0),
            nullptr)
      << mysql_error(conn);
  // Only the columns used by the MySQL cases are needed, so note_row and "Id" are absent.
  ASSERT_EQ(mysql_query(conn, "CREATE TEMPORARY TABLE t (id int, a int, b text, name text)"), 0) << mysql_error(conn);
  ASSERT_EQ(mysql_query(conn, "CREATE TEMPORARY TABLE u (id int, a int)"), 0) << mysql_error(conn);
  for (const auto& sql : counts_for(EngineKind::MySql)) {
    EXPECT_EQ(mysql_query(conn, sql.c_str()), 0) << sql << ": " << mysql_error(conn);
    // The result must be fetched before the next query, or the client library reports commands out
    // of sync.
    MYSQL_RES* result = mysql_store_result(conn);
    // A failed query leaves no result, and mysql_num_rows must not be given null, so this check
    // ends the test instead of going on.
    ASSERT_NE(result, nullptr) << sql;
    EXPECT_EQ(mysql_num_rows(result), 1u) << sql;
    mysql_free_result(result);
  }
  mysql_close(conn);
}

}  // namespace
}  // namespace vesk::engine
