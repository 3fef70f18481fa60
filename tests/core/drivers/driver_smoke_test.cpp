// The test servers that scripts/test starts answer through both client
// libraries, and TLS verification against the test CA works.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <memory>
#include <string>

#include "support/test_servers.h"

namespace {

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// On failure this returns the server's error text in place of the value, so a caller's comparison
// with "2" fails and prints the reason. PQgetvalue points into the result, and the returned
// std::string is copied from it before PQclear frees it.
std::string pg_select_one(PGconn* conn) {
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, "SELECT 1 + 1"), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return PQerrorMessage(conn);
  return PQgetvalue(result.get(), 0, 0);
}

TEST(TestServers, PostgresAnswersAQuery) {
  VESK_REQUIRE_POSTGRES(pg);
  // libpq hands back a connection object even when connecting failed, and it must still go to
  // PQfinish. A non-null pointer therefore proves nothing; the status has to be asked for.
  PgConn conn(PQconnectdb(pg.libpq_conninfo().c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  EXPECT_EQ(pg_select_one(conn.get()), "2");
}

TEST(TestServers, PostgresTlsVerifiesAgainstTheTestCa) {
  VESK_REQUIRE_POSTGRES(pg);
  ASSERT_FALSE(pg.ca_file.empty()) << "VESK_TEST_PG_CA is not set";
  // The certificate names "localhost"; the address is given apart so that the
  // name checked is the one asked for.
  const std::string base = "host=localhost hostaddr=" + pg.host + " port=" + std::to_string(pg.port) + " user=" +
                           pg.user + " password=" + pg.password + " dbname=" + pg.database;
  PgConn verified(PQconnectdb((base + " sslmode=verify-full sslrootcert=" + pg.ca_file).c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(verified.get()), CONNECTION_OK) << PQerrorMessage(verified.get());
  // The status alone does not say that the session is encrypted, so this asks libpq directly.
  EXPECT_EQ(PQsslInUse(verified.get()), 1);
  EXPECT_EQ(pg_select_one(verified.get()), "2");

  // The wrong name must fail verification.
  const std::string wrong_name = "host=not-the-server hostaddr=" + pg.host + " port=" + std::to_string(pg.port) +
                                 " user=" + pg.user + " password=" + pg.password + " dbname=" + pg.database +
                                 " sslmode=verify-full sslrootcert=" + pg.ca_file;
  // Apart from the host name, the settings are those that connected above, so a refusal here comes
  // from the name check and not from the address, the login or the CA.
  PgConn refused(PQconnectdb(wrong_name.c_str()), &PQfinish);
  EXPECT_NE(PQstatus(refused.get()), CONNECTION_OK);
}

TEST(TestServers, MariaDbAnswersAQuery) {
  VESK_REQUIRE_MYSQL(my);
  // mysql_init(nullptr) allocates the handle, and mysql_close frees it whether or not the
  // connection was made.
  std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
  ASSERT_NE(conn, nullptr);
  ASSERT_NE(mysql_real_connect(conn.get(), my.host.c_str(), my.user.c_str(), my.password.c_str(),
                               my.database.c_str(), my.port, nullptr, 0),
            nullptr)
      << mysql_error(conn.get());
  ASSERT_EQ(mysql_query(conn.get(), "SELECT 1 + 1"), 0) << mysql_error(conn.get());
  // The result is declared after the connection, so it is freed first when the test ends.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(conn.get()), &mysql_free_result);
  ASSERT_NE(result, nullptr);
  MYSQL_ROW row = mysql_fetch_row(result.get());
  ASSERT_NE(row, nullptr);
  // The text protocol delivers numbers as strings, hence "2".
  EXPECT_STREQ(row[0], "2");
}

}  // namespace
