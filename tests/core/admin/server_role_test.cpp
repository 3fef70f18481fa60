// Roles and accounts from recorded rows: PostgreSQL's attributes and
// memberships, MySQL's account table and, when that fails, its privilege
// view. MariaDB 10.11's mysql.user has no account_locked column, so the
// account-table mapping is covered here rather than on the live server.

#include "core/admin/server_role.h"

#include <gtest/gtest.h>

#include "core/admin/recorded_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::RecordedEngine;
using test::row;
using Words = std::vector<std::string>;

TEST(ServerRoles, PostgresAttributesComeInTheirOrder) {
  // The cells are name, superuser, login, four further rights, connection limit, password expiry
  // and memberships joined by the character 0x1F. Seven rows give five roles, because the row with
  // a NULL name and the row without cells are skipped.
  const std::vector<RawRow> rows{
      row({"admin", "true", "true", "true", "true", "true", "true", "5", "2030-01-01 00:00:00+00",
           "app\x1fpg_monitor"}),
      row({"app", "false", "true", "false", "false", "false", "false", "-1", std::nullopt, ""}),
      row({"closed", "false", "false", "false", "false", "false", "false", "0", std::nullopt, std::nullopt}),
      row({"pgadmin", "false", "true"}),  // short row: the rest absent
      row({std::nullopt, "true"}),
      RawRow{},
      row({"spaced", "f", "f", "f", "f", "f", "f", " -1", std::nullopt, "\x1f\x1f" "b\x1f" "a\x1f"}),
  };
  const auto roles = pg_roles_from_rows(rows);
  ASSERT_EQ(roles.size(), 5u);
  // Attributes follow the order of the cells, and each right adds its words only when true. The
  // limit and the expiry date are worked into a phrase.
  EXPECT_EQ(roles[0], (ServerRole{"admin", true, true,
                                  Words{"create databases", "create roles", "replication", "bypass row security",
                                        "at most 5 connections", "password valid until 2030-01-01 00:00:00+00"},
                                  Words{"app", "pg_monitor"}}));
  EXPECT_EQ(roles[1], (ServerRole{"app", false, true, Words{}, Words{}}));
  // A limit of "0" is a real limit and is shown, while the "-1" of the role before means no limit
  // and adds nothing.
  EXPECT_EQ(roles[2], (ServerRole{"closed", false, false, Words{"at most 0 connections"}, Words{}}));
  EXPECT_EQ(roles[3], (ServerRole{"pgadmin", false, true, Words{}, Words{}}));
  // "-1" is compared untrimmed; members keep the server's order, empty pieces go.
  EXPECT_EQ(roles[4].attributes, Words{"at most  -1 connections"});
  EXPECT_EQ(roles[4].member_of, (Words{"b", "a"}));
}

TEST(ServerRoles, MySqlAccountTable) {
  // After the account come the flags for superuser, locked, create, grant and expired password.
  // The locked flag counts twice: it clears the login right and adds "locked" as the last
  // attribute, after the others. A NULL or missing flag reads as not set, so such an account can
  // still log in.
  const std::vector<RawRow> rows{
      row({"'app'@'%'", "N", "N", "Y", "N", "N"}),
      row({"'locked'@'localhost'", "N", "Y", "Y", "Y", "Y"}),
      row({"'root'@'localhost'", "Y", "N", "Y", "Y", "N"}),
      row({"'o\\'brien'@'%'", "N", std::nullopt, "N", "N", "N"}),  // QUOTE wrote a backslash before the quote
      row({"'short'@'h'", "N"}),
      row({std::nullopt, "Y"}),
  };
  const auto roles = mysql_accounts_from_rows(rows);
  ASSERT_EQ(roles.size(), 5u);
  EXPECT_EQ(roles[0], (ServerRole{"app@%", false, true, Words{"create"}, Words{}}));
  EXPECT_EQ(roles[1],
            (ServerRole{"locked@localhost", false, false, Words{"create", "grant", "password expired", "locked"},
                        Words{}}));
  EXPECT_EQ(roles[2], (ServerRole{"root@localhost", true, true, Words{"create", "grant"}, Words{}}));
  EXPECT_EQ(roles[3], (ServerRole{"o\\brien@%", false, true, Words{}, Words{}}));
  EXPECT_EQ(roles[4], (ServerRole{"short@h", false, true, Words{}, Words{}}));
}

TEST(ServerRoles, MySqlPrivilegeView) {
  // The second cell is a comma-separated list that goes to member_of, leaving the attributes
  // empty. An account is a superuser only if one piece is exactly SUPER, so "SUPERVISE", "super"
  // and " SUPER" do not qualify. Empty pieces are dropped: ",SELECT,," leaves just SELECT.
  const std::vector<RawRow> rows{
      row({"'app'@'%'", "INSERT,SELECT,UPDATE"}),
      row({"'boss'@'%'", "PROCESS,SUPER"}),
      row({"'nearly'@'%'", "SUPERVISE,super, SUPER"}),  // pieces are not trimmed
      row({"'none'@'%'", std::nullopt}),
      row({"'gaps'@'%'", ",SELECT,,"}),
  };
  const auto roles = mysql_privileges_from_rows(rows);
  ASSERT_EQ(roles.size(), 5u);
  // The view has no cell for a locked account, so login is expected to be allowed.
  EXPECT_EQ(roles[0], (ServerRole{"app@%", false, true, Words{}, Words{"INSERT", "SELECT", "UPDATE"}}));
  EXPECT_EQ(roles[1], (ServerRole{"boss@%", true, true, Words{}, Words{"PROCESS", "SUPER"}}));
  EXPECT_FALSE(roles[2].superuser);
  EXPECT_EQ(roles[2].member_of, (Words{"SUPERVISE", "super", " SUPER"}));
  EXPECT_EQ(roles[3], (ServerRole{"none@%", false, true, Words{}, Words{}}));
  EXPECT_EQ(roles[4].member_of, Words{"SELECT"});
}

TEST(ServerRoles, MySqlFallsBackToThePrivilegeViewAndReportsOnlyItsError) {
  RecordedEngine engine(EngineKind::MySql);
  // The failed account query must not surface: the privilege view is asked next, and its rows
  // alone make up the list.
  engine.answer("FROM mysql.user", fail(VeskError(ErrorKind::Other, "Unknown column 'account_locked'")));
  engine.answer("USER_PRIVILEGES", std::vector<RawRow>{row({"'app'@'%'", "SELECT"})});
  auto roles = vesk::test::run(list_roles(engine));
  ASSERT_TRUE(roles) << roles.error().message;
  EXPECT_EQ(*roles, (std::vector<ServerRole>{{"app@%", false, true, Words{}, Words{"SELECT"}}}));
  ASSERT_EQ(engine.queries.size(), 2u);
  EXPECT_EQ(engine.queries[0].sql, mysql_accounts_sql);
  EXPECT_EQ(engine.queries[1].sql, mysql_privileges_sql);

  // Both statements fail with different kinds and messages, so the result shows that the second
  // error replaces the first.
  RecordedEngine both_fail(EngineKind::MySql);
  both_fail.answer("FROM mysql.user", fail(VeskError(ErrorKind::Other, "first")));
  both_fail.answer("USER_PRIVILEGES", fail(VeskError(ErrorKind::Unreachable, "second")));
  auto failed = vesk::test::run(list_roles(both_fail));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "second");

  RecordedEngine accounts(EngineKind::MySql);
  accounts.answer("FROM mysql.user", std::vector<RawRow>{row({"'a'@'%'", "N", "Y", "N", "N", "N"})});
  auto listed = vesk::test::run(list_roles(accounts));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<ServerRole>{{"a@%", false, false, Words{"locked"}, Words{}}}));
  // A readable account table is enough; the privilege view is not queried on top of it, even for a
  // locked account.
  EXPECT_EQ(accounts.queries.size(), 1u);
}

TEST(ServerRoles, PostgresRunsOneStatementAndSqliteNone) {
  RecordedEngine pg(EngineKind::Postgres);
  // Nothing is recorded, so no rows come back, and that is a successful empty list.
  auto roles = vesk::test::run(list_roles(pg));
  ASSERT_TRUE(roles);
  ASSERT_EQ(pg.queries.size(), 1u);
  EXPECT_EQ(pg.queries[0].sql, pg_roles_sql);
  // In LIKE a bare underscore matches any character, so without the backslash the filter would
  // also hide a role such as pgadmin. The doubled backslash here is C++ spelling for one.
  EXPECT_NE(pg.queries[0].sql.find("NOT LIKE 'pg\\_%'"), std::string::npos);
  // chr(31) is the 0x1F separator at which the row mapping splits memberships; the statement and
  // the mapping have to change together.
  EXPECT_NE(pg.queries[0].sql.find("chr(31)"), std::string::npos);

  RecordedEngine failing(EngineKind::Postgres);
  failing.answer("", fail(VeskError(ErrorKind::Tls, "tls broke")));
  auto failed = vesk::test::run(list_roles(failing));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "tls broke");

  RecordedEngine sqlite(EngineKind::Sqlite);
  auto refused = vesk::test::run(list_roles(sqlite));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Other);
  EXPECT_EQ(refused.error().message, "A role list is not available for SQLite");
  // SQLite is refused before any statement is sent.
  EXPECT_TRUE(sqlite.queries.empty());
}

}  // namespace
}  // namespace vesk::core
