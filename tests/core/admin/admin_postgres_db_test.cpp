// Server administration on the real PostgreSQL server: the session list with
// another backend that is cancelled, then terminated; refused session ids;
// roles with their attributes and memberships; statistics; the database list,
// also while someone else drops a database; and re-reading a cell by its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/admin/admin_expectations.h"
#include "core/admin/database_list.h"
#include "core/admin/end_server_session.h"
#include "core/admin/server_role.h"
#include "core/admin/server_session.h"
#include "core/admin/server_stats.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::run;

// Runs its clean-up when the test ends, whichever way it ends.
struct Cleanup {
  // Must hold a callable, because the destructor calls it unconditionally.
  std::function<void()> action;
  // A failed ASSERT returns from the test body, and this destructor still runs then. Actions that
  // capture by reference need their variables declared before the Cleanup, so that they are
  // destroyed after it.
  ~Cleanup() { action(); }
};

// Statements and lists go through engine_, while other_session() gives connections whose rows must
// not count as own.
class AdminPostgresTest : public PgSchemaTest {
 protected:
  // A failed ASSERT_TRUE returns only from this helper: the test is marked as failed but goes on
  // with its next statement.
  void admin(const std::string& statement) const {
    auto done = run(engine_->execute_cancelable(statement));
    ASSERT_TRUE(done) << statement << ": " << debug_string(done.error());
  }

  // On failure the list is empty, which a polling loop reads as "gone"; the test has failed by
  // then anyway.
  std::vector<ServerSession> sessions() const {
    auto listed = run(list_server_sessions(*engine_));
    EXPECT_TRUE(listed) << debug_string(listed.error());
    return listed ? *listed : std::vector<ServerSession>{};
  }

  // Points into the given vector, so callers that use the row keep the list in a variable.
  static const ServerSession* find_session(const std::vector<ServerSession>& sessions, const std::string& id) {
    auto found = std::find_if(sessions.begin(), sessions.end(), [&](const ServerSession& s) { return s.id == id; });
    return found == sessions.end() ? nullptr : &*found;
  }

  // Roles and databases are shared by the whole server, not confined to the test's schema, so the
  // process id keeps parallel runs apart. In process 812, "sleep" becomes vesk_adm812_sleep.
  std::string unique(const std::string& what) const { return fmt::format("vesk_adm{}_{}", ::getpid(), what); }
};

TEST_F(AdminPostgresTest, AnotherBackendIsListedCancelledThenTerminated) {
  // This session must be opened before the watcher, because the order of the list is checked
  // against it below.
  PgConnection other = other_session();
  PgConnection watcher = other_session();
  const std::string pid = std::to_string(other.backend_pid());
  const std::string marker = unique("sleep");
  // The marker sits in an SQL comment: it does not change the statement but lets the watcher
  // recognise it by its text.
  const std::string sleep_sql = "SELECT pg_sleep(600) /* " + marker + " */";

  // Started as a task so that this thread can list and cancel it meanwhile. The connection may not
  // be used again until the join.
  auto sleeping = base::spawn(test::driver_runtime().executor(), other.execute(sleep_sql));
  run(wait_until_running(watcher, marker));
  // Taken once the sleep is known to run, so a slow start does not count towards the limit checked
  // below.
  const auto started = std::chrono::steady_clock::now();

  const auto listed = sessions();
  const ServerSession* sleeper = find_session(listed, pid);
  ASSERT_NE(sleeper, nullptr);
  EXPECT_FALSE(sleeper->own);
  EXPECT_EQ(sleeper->state, std::optional<std::string>("active"));
  EXPECT_EQ(sleeper->query, std::optional<std::string>(sleep_sql));
  EXPECT_EQ(sleeper->user, std::optional<std::string>(pg_.user));
  EXPECT_EQ(sleeper->database, std::optional<std::string>(pg_.database));
  EXPECT_EQ(sleeper->client, std::optional<std::string>("127.0.0.1"));
  EXPECT_TRUE(sleeper->seconds);
  // Both extra sessions were opened outside the pool, which leaves the listing session as the only
  // own row.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const ServerSession& s) { return s.own; }), 1);
  // Oldest session first: the sleeper connected before the watcher.
  const ServerSession* watching = find_session(listed, std::to_string(watcher.backend_pid()));
  ASSERT_NE(watching, nullptr);
  // Both pointers lead into the same vector, so the lower address is the earlier row.
  EXPECT_LT(sleeper, watching);

  // The blanks around the process id must be trimmed, and true cancels the statement without
  // ending its session.
  EXPECT_EQ(run(end_server_session(*engine_, " " + pid + " ", true)), Result<bool>(true));
  auto slept = run(std::move(sleeping).join());
  // Two levels: the task itself finished, but the statement it ran returned an error.
  ASSERT_TRUE(slept);
  ASSERT_FALSE(*slept);  // the statement was cancelled
  // Far less than the sleep's ten minutes, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
  // Only the statement ended: the session goes on.
  ASSERT_TRUE(run(other.execute("SELECT 1")));

  EXPECT_EQ(run(end_server_session(*engine_, pid, false)), Result<bool>(true));
  bool gone = false;
  // Termination is only a signal to the backend, which may stay listed for a moment; hence the
  // polling.
  for (const auto until = std::chrono::steady_clock::now() + 60s; !gone && std::chrono::steady_clock::now() < until;) {
    gone = find_session(sessions(), pid) == nullptr;
    if (!gone) run(base::sleep_for(20ms));
  }
  EXPECT_TRUE(gone);
  // Fails only if the connection does not silently open a new session.
  EXPECT_FALSE(run(other.execute("SELECT 1")));

  // A process that is not a backend: the server answers false, not an error.
  EXPECT_EQ(run(end_server_session(*engine_, "2147483647", false)), Result<bool>(false));
  // 2147483647 is the largest value of a 32-bit integer, so it passes the server's cast and merely
  // matches no backend.
  EXPECT_EQ(run(end_server_session(*engine_, "2147483647", true)), Result<bool>(false));
  // Beyond the integer range the server's cast fails, and that is the answer.
  auto too_big = run(end_server_session(*engine_, "99999999999", false));
  ASSERT_FALSE(too_big);
  ASSERT_TRUE(too_big.error().server) << debug_string(too_big.error());
  // The match is on English text, so the server must send its messages in English.
  EXPECT_NE(too_big.error().server->find("out of range"), std::string::npos) << debug_string(too_big.error());
  watcher.close();
}

TEST_F(AdminPostgresTest, EverySessionOfThePoolIsListedAsOwn) { expect_every_pooled_session_own(*engine_); }

TEST_F(AdminPostgresTest, RefusedSessionIdsChangeNothing) {
  sql("CREATE TABLE t (id int); INSERT INTO t VALUES (1)");
  // The last id has its blank inside: trimming the ends leaves "12 34", which is still refused.
  for (const char* id : {"1; DROP TABLE t", "-1", "", "+1", "12 34"}) {
    for (bool cancel : {false, true}) {
      auto refused = run(end_server_session(*engine_, id, cancel));
      ASSERT_FALSE(refused) << id;
      EXPECT_EQ(refused.error().kind, ErrorKind::Other);
      EXPECT_EQ(refused.error().message, "That is not a session id");
    }
  }
  // The table is named with its schema, so the result does not depend on a pooled connection's
  // search path.
  auto rows = run(engine_->query_rows(fmt::format("SELECT count(*)::text FROM \"{}\".t", schema_), {}));
  ASSERT_TRUE(rows) << debug_string(rows.error());
  // One row left means that the DROP TABLE in the first id never ran.
  EXPECT_EQ(*rows, (std::vector<RawRow>{{std::string("1")}}));

  // Needs an engine of its own, whose pool the helper closes.
  expect_read_only_refusal(open_engine(true));
}

TEST_F(AdminPostgresTest, RolesCarryTheirAttributesAndMemberships) {
  const std::string limited = unique("limited");
  const std::string alpha = unique("alpha");
  const std::string zeta = unique("zeta");
  // In a LIKE pattern an unescaped _ matches any one character, so 'pg_%' would wrongly hide a
  // name such as pgvesk812.
  const std::string pgish = fmt::format("pgvesk{}", ::getpid());  // begins with pg but not pg_
  // Set up before the first CREATE, so a failure halfway is cleaned up too; IF EXISTS covers roles
  // not yet created.
  Cleanup drop{[&] {
    for (const auto& role : {limited, alpha, zeta, pgish}) {
      (void)run(engine_->execute_cancelable(fmt::format("DROP ROLE IF EXISTS \"{}\"", role)));
    }
  }};
  // Zeta is created and granted before alpha, so the order alpha, zeta expected below cannot come
  // from the order of creation.
  admin(fmt::format("CREATE ROLE \"{}\" NOLOGIN", zeta));
  admin(fmt::format("CREATE ROLE \"{}\" NOLOGIN", alpha));
  // Zero is a real limit here, not the absence of one (which PostgreSQL stores as -1), so it must
  // be shown.
  admin(fmt::format("CREATE ROLE \"{}\" LOGIN CONNECTION LIMIT 0 CREATEDB", limited));
  admin(fmt::format("GRANT \"{}\" TO \"{}\"", zeta, limited));
  admin(fmt::format("GRANT \"{}\" TO \"{}\"", alpha, limited));
  admin(fmt::format("CREATE ROLE \"{}\" NOLOGIN VALID UNTIL '2031-02-03 04:05:06+00'", pgish));

  auto roles = run(list_roles(*engine_));
  ASSERT_TRUE(roles) << debug_string(roles.error());
  auto find = [&](const std::string& name) -> const ServerRole* {
    auto found = std::find_if(roles->begin(), roles->end(), [&](const ServerRole& r) { return r.name == name; });
    return found == roles->end() ? nullptr : &*found;
  };
  using Words = std::vector<std::string>;
  ASSERT_NE(find(limited), nullptr);
  // LOGIN alone decides can_login, even though a limit of 0 connections lets no session in.
  EXPECT_EQ(*find(limited), (ServerRole{limited, false, true, Words{"create databases", "at most 0 connections"},
                                        Words{alpha, zeta}}));
  ASSERT_NE(find(alpha), nullptr);
  // Memberships run one way: alpha was granted to another role but is a member of none itself.
  EXPECT_EQ(*find(alpha), (ServerRole{alpha, false, false, Words{}, Words{}}));
  ASSERT_NE(find(pgish), nullptr);
  // Asserted first because the next check reads element 0.
  ASSERT_EQ(find(pgish)->attributes.size(), 1u);
  // Only the start is compared; whatever follows the seconds, such as a zone, is left open.
  EXPECT_TRUE(find(pgish)->attributes[0].starts_with("password valid until 2031-02-03 04:05:06"))
      << find(pgish)->attributes[0];
  ASSERT_NE(find(pg_.user), nullptr);
  EXPECT_TRUE(find(pg_.user)->superuser);
  EXPECT_TRUE(find(pg_.user)->can_login);
  for (const auto& role : *roles) EXPECT_FALSE(role.name.starts_with("pg_")) << role.name;
  EXPECT_TRUE(std::is_sorted(roles->begin(), roles->end(),
                             [](const ServerRole& a, const ServerRole& b) { return a.name < b.name; }));
}

TEST_F(AdminPostgresTest, StatisticsDescribeTheServer) {
  auto stats = run(server_statistics(*engine_));
  ASSERT_TRUE(stats) << debug_string(stats.error());
  // Ties the test to a server of major version 15.
  EXPECT_TRUE(stats->version.starts_with("PostgreSQL 15")) << stats->version;
  expect_every_server_figure(*stats);
}

TEST_F(AdminPostgresTest, DatabaseListMarksTheCurrentOneAndHidesWhatCannotBeUsed) {
  const std::string closed_db = unique("closed");
  const std::string login = unique("login");
  const std::string password = "pw-" + unique("x");
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  Cleanup drop{[&] {
    (void)run(engine_->execute_cancelable(fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", closed_db)));
    (void)run(engine_->execute_cancelable(fmt::format("DROP ROLE IF EXISTS \"{}\"", login)));
  }};
  // PostgreSQL refuses CREATE DATABASE inside a transaction block, so it is sent as a statement of
  // its own.
  admin(fmt::format("CREATE DATABASE \"{}\"", closed_db));
  // A new database lets every role connect through PUBLIC. Taking that away shuts out the plain
  // role created next, but not a superuser, who bypasses the check.
  admin(fmt::format("REVOKE CONNECT ON DATABASE \"{}\" FROM PUBLIC", closed_db));
  admin(fmt::format("CREATE ROLE \"{}\" LOGIN PASSWORD '{}'", login, password));

  auto listed = run(database_list(engine_));
  ASSERT_TRUE(listed) << debug_string(listed.error());
  // Takes the list as a parameter because it searches both the superuser's list and the plain
  // role's.
  auto find = [](const std::vector<DatabaseEntry>& entries, const std::string& name) -> const DatabaseEntry* {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const DatabaseEntry& e) { return e.name == name; });
    return found == entries.end() ? nullptr : &*found;
  };
  const DatabaseEntry* current = find(*listed, pg_.database);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->current);
  EXPECT_TRUE(current->can_connect);
  ASSERT_TRUE(current->size_bytes);
  EXPECT_GT(*current->size_bytes, 0u);
  EXPECT_FALSE(current->file);
  // Requires that the tests run in a database other than "postgres", which must be listed without
  // being current.
  ASSERT_NE(find(*listed, "postgres"), nullptr);
  EXPECT_FALSE(find(*listed, "postgres")->current);
  EXPECT_EQ(find(*listed, "template0"), nullptr);
  EXPECT_EQ(find(*listed, "template1"), nullptr);
  EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const DatabaseEntry& e) { return e.current; }), 1);
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                             [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.name < b.name; }));
  // The superuser may connect anywhere; a plain role may not connect here.
  ASSERT_NE(find(*listed, closed_db), nullptr);
  EXPECT_TRUE(find(*listed, closed_db)->can_connect);

  // Same server and database as the fixture's, with only the user and password exchanged.
  ConnectionSpec plain = spec(false);
  plain.user = login;
  auto as_plain = run(open_postgres_connection(plain, password));
  ASSERT_TRUE(as_plain) << debug_string(as_plain.error());
  EngineHandle plain_engine = *as_plain;
  auto seen = run(database_list(plain_engine));
  // Closed before the assertions, so a failing one cannot leave sessions of the role open while
  // the clean-up drops it.
  run(plain_engine->close_pool());
  ASSERT_TRUE(seen) << debug_string(seen.error());
  const DatabaseEntry* refused = find(*seen, closed_db);
  ASSERT_NE(refused, nullptr);
  // The database stays in the list but is marked as closed to this role. Its size is absent, since
  // PostgreSQL does not give it to a role without the right to connect.
  EXPECT_EQ(*refused, (DatabaseEntry{closed_db, false, std::nullopt, std::nullopt, false}));
  EXPECT_TRUE(find(*seen, pg_.database)->can_connect);
}

// The list's catalog rows are read as of its snapshot; a database dropped
// after that by someone else is left out instead of failing the list. A
// repeatable-read transaction whose snapshot was taken before the drop puts
// the list's statement exactly in that window, every time.
TEST_F(AdminPostgresTest, ADatabaseDroppedWhileTheListIsReadIsLeftOut) {
  const std::string gone = unique("gone");
  Cleanup drop{[&] {
    (void)run(engine_->execute_cancelable(fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", gone)));
  }};
  admin(fmt::format("CREATE DATABASE \"{}\"", gone));
  // The transaction must stay on one session, which the pool does not promise from call to call.
  PgConnection reader = other_session();
  // BEGIN takes no snapshot yet; the first query after it does.
  ASSERT_TRUE(run(reader.execute("BEGIN ISOLATION LEVEL REPEATABLE READ")));
  const std::string count_sql = fmt::format("SELECT count(*)::text FROM pg_database WHERE datname = '{}'", gone);
  const PgRows one{{std::string("1")}};
  // Besides checking that the database is there, this query fixes the snapshot, so it has to run
  // before the drop.
  ASSERT_EQ(run(pg_fetch_rows(reader, count_sql)).value_or(PgRows{}), one);
  admin(fmt::format("DROP DATABASE \"{}\"", gone));
  // The snapshot still holds the dropped database's catalog row.
  ASSERT_EQ(run(pg_fetch_rows(reader, count_sql)).value_or(PgRows{}), one);

  // The list's SQL is run on the reader directly. Going through database_list would use another
  // session, whose fresh snapshot no longer has the dropped row.
  auto rows = run(pg_fetch_rows(reader, database_list_sql(EngineKind::Postgres)));
  ASSERT_TRUE(rows) << debug_string(map_db_error(rows.error()));
  const std::vector<DatabaseEntry> listed = database_entries_from_rows(EngineKind::Postgres, *rows);
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const DatabaseEntry& e) { return e.name == gone; }));
  auto current =
      std::find_if(listed.begin(), listed.end(), [&](const DatabaseEntry& e) { return e.name == pg_.database; });
  // The dropped database may cost only its own row: the current one must still come with all its
  // details.
  ASSERT_NE(current, listed.end());
  EXPECT_TRUE(current->current);
  EXPECT_TRUE(current->can_connect);
  EXPECT_TRUE(current->size_bytes);
  ASSERT_TRUE(run(reader.execute("ROLLBACK")));
}

TEST_F(AdminPostgresTest, AReadOnlyConnectionStillDescribesTheServer) {
  auto read_only = open_engine(true);
  ASSERT_TRUE(read_only);
  // Listings only read, so they must all work on a connection that refuses changes.
  auto listed = run(list_server_sessions(*read_only));
  EXPECT_TRUE(listed) << debug_string(listed.error());
  auto roles = run(list_roles(*read_only));
  EXPECT_TRUE(roles) << debug_string(roles.error());
  auto stats = run(server_statistics(*read_only));
  EXPECT_TRUE(stats) << debug_string(stats.error());
  auto databases = run(database_list(read_only));
  EXPECT_TRUE(databases) << debug_string(databases.error());
  run(read_only->close_pool());
}

TEST_F(AdminPostgresTest, ACellIsReadByItsKeyUntilTheRowIsDeleted) {
  sql("CREATE TABLE r (k text PRIMARY KEY, v text); INSERT INTO r VALUES ('it''s', 'quoted'), ('n', NULL)");
  // The last field gives the key position, so k is the whole key and v is not part of it.
  const std::vector<GridColumn> columns{GridColumn{"k", "text", ValueClass::Text, false, false, 1},
                                        GridColumn{"v", "text", ValueClass::Text, true, false, std::nullopt}};
  // The key value holds a bare quote, so it must reach the server as a value and not break the
  // statement.
  auto quoted = run(engine_->reread_row(table("r"), columns, {"it's"}, "v"));
  ASSERT_TRUE(quoted) << debug_string(quoted.error());
  EXPECT_EQ(*quoted, std::optional<std::string>("quoted"));
  auto null_cell = run(engine_->reread_row(table("r"), columns, {"n"}, "v"));
  ASSERT_TRUE(null_cell);
  // A NULL cell is a success with no value, unlike the deleted row below.
  EXPECT_EQ(*null_cell, std::nullopt);

  sql("DELETE FROM r WHERE k = 'it''s'");
  auto gone = run(engine_->reread_row(table("r"), columns, {"it's"}, "v"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "That row is no longer there");
  // The hint tells the user how to go on, as the grid still shows a row that is gone.
  EXPECT_EQ(gone.error().hint, std::optional<std::string>("Reload the table."));

  // No column has a key position and no key value is passed. The counts agree at zero, yet the
  // call must be refused, because without a key no single row is identified.
  const std::vector<GridColumn> keyless{GridColumn{"k", "text", ValueClass::Text, false, false, std::nullopt},
                                        GridColumn{"v", "text", ValueClass::Text, true, false, std::nullopt}};
  auto no_key = run(engine_->reread_row(table("r"), keyless, {}, "v"));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().kind, ErrorKind::Other);
  EXPECT_EQ(no_key.error().message, "The row key does not match the table's key");
}

}  // namespace
}  // namespace vesk::core
