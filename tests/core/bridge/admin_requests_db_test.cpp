// The administration requests through the core bridge, one round trip each,
// on real PostgreSQL, MariaDB and SQLite connections.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/live_core_test.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/driver/sqlite_connection.h"
#include "support/sqlite_file.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;

// Runs administration requests against live servers by keeping two views of the same data. A
// connection opened through the bridge sends each request. In the two server tests a second,
// direct driver connection prepares a table and later deletes its row behind the bridge's back, so
// a reply can be checked against a state the bridge did not cause. The SQLite test writes its file
// before opening it. Each test opens, asks, checks typed replies and expected errors, then closes
// the bridge connection.
class AdminRequestsDbTest : public LiveCoreTest {
 protected:
  // Returns a pointer into the caller's vector, so it is valid only while that vector lives
  // unchanged. No match gives null, which is why the tests assert on the pointer before they read
  // current through it.
  static const DatabaseEntry* find(const std::vector<DatabaseEntry>& entries, const std::string& name) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const DatabaseEntry& e) { return e.name == name; });
    return found == entries.end() ? nullptr : &*found;
  }

  // Exactly one session has to be marked as the bridge's own: a list with none fails, and so does
  // a list that marks two.
  static bool has_own(const std::vector<ServerSession>& sessions) {
    return std::count_if(sessions.begin(), sessions.end(), [](const ServerSession& s) { return s.own; }) == 1;
  }
};

// Shared by all three tests, because each creates its table with k as the primary key and v as
// nullable text. Only k carries the 1 in the last field, so the single key value in a ReadCell,
// such as {"a"}, belongs to k.
const std::vector<GridColumn> keyed_columns{GridColumn{"k", "text", ValueClass::Text, false, false, 1},
                                            GridColumn{"v", "text", ValueClass::Text, true, false, std::nullopt}};

TEST_F(AdminRequestsDbTest, PostgresAnswersEveryAdministrationRequest) {
  VESK_REQUIRE_POSTGRES(pg);
  // The process id keeps test processes running at once on the same server from using each other's
  // table.
  const std::string table = "vesk_admin_bridge_" + std::to_string(::getpid());
  auto direct = test::run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(direct);
  // The drop comes first so that a table left behind under the same name does not fail the CREATE.
  // Here the three statements go in one call; the MariaDB test sends them one by one.
  ASSERT_TRUE(test::run(direct->execute("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                                        " (k text PRIMARY KEY, v text); INSERT INTO " + table + " VALUES ('a', 'b')")));

  ConnectionSpec spec;
  spec.engine = EngineKind::Postgres;
  spec.host = pg.host;
  spec.port = pg.port;
  spec.user = pg.user;
  spec.database = pg.database;
  spec.ssl = SslMode::Off;
  const std::uint64_t connection = open(spec, pg.password);

  auto databases = reply_as<std::vector<DatabaseEntry>>(ask(requests::ListDatabases{connection}));
  ASSERT_TRUE(databases) << databases.error().message;
  ASSERT_NE(find(*databases, pg.database), nullptr);
  EXPECT_TRUE(find(*databases, pg.database)->current);
  // This form carries the spec and password instead of an open connection's handle, and still has
  // to mark the spec's database as current.
  requests::ListDatabasesForSpec for_spec;
  for_spec.open.spec = spec;
  for_spec.open.password = pg.password;
  auto listed_for_spec = reply_as<std::vector<DatabaseEntry>>(ask(std::move(for_spec)));
  ASSERT_TRUE(listed_for_spec) << listed_for_spec.error().message;
  ASSERT_NE(find(*listed_for_spec, pg.database), nullptr);
  EXPECT_TRUE(find(*listed_for_spec, pg.database)->current);

  auto sessions = reply_as<std::vector<ServerSession>>(ask(requests::ListServerSessions{connection}));
  ASSERT_TRUE(sessions) << sessions.error().message;
  EXPECT_TRUE(has_own(*sessions));
  // A session id must be nothing but an id: a number followed by more text is refused as a whole.
  // The ReadCell further down also relies on the table still being there.
  expect_error(ask(requests::EndServerSession{connection, "1; DROP TABLE " + table, false}), ErrorKind::Other,
               "That is not a session id");
  // An id that is well formed but that no session holds is not an error. The request succeeds and
  // its value is false.
  EXPECT_EQ(reply_as<bool>(ask(requests::EndServerSession{connection, "2147483647", true})), Result<bool>(false));

  // The role list is asked for as a cancellable run under a fresh run id, and the reply reads the
  // same as that of an unwrapped request.
  auto roles = reply_as<std::vector<ServerRole>>(ask(cancellable(client_->next_run_id(), requests::ListRoles{connection})));
  ASSERT_TRUE(roles) << roles.error().message;
  auto me = std::find_if(roles->begin(), roles->end(), [&](const ServerRole& r) { return r.name == pg.user; });
  ASSERT_NE(me, roles->end());
  // This holds only if the configured test user is a superuser on the server.
  EXPECT_TRUE(me->superuser);

  auto stats = reply_as<ServerStats>(ask(requests::ServerStatistics{connection}));
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_TRUE(stats->version.starts_with("PostgreSQL ")) << stats->version;
  EXPECT_TRUE(stats->connections);

  const TableRef ref{"public", table};
  // The reply has two layers: the Result says whether the row could be read, and the optional
  // inside tells a NULL value from text.
  auto cell = reply_as<std::optional<std::string>>(ask(requests::ReadCell{connection, ref, keyed_columns, {"a"}, "v"}));
  ASSERT_TRUE(cell) << cell.error().message;
  EXPECT_EQ(*cell, std::optional<std::string>("b"));
  // Deleting over the direct connection leaves the bridge with a key that was valid a moment ago,
  // the case of a grid showing a stale row.
  ASSERT_TRUE(test::run(direct->execute("DELETE FROM " + table)));
  auto gone = ask(requests::ReadCell{connection, ref, keyed_columns, {"a"}, "v"});
  expect_error(gone, ErrorKind::NotFound, "That row is no longer there");
  EXPECT_EQ(gone.error().hint, std::optional<std::string>("Reload the table."));

  ASSERT_TRUE(ask(requests::CloseConnection{connection}));
  // With the connection closed the handle is still a number, but requests that name it answer
  // Lost.
  expect_error(ask(requests::ListRoles{connection}), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(requests::EndServerSession{connection, "1", false}), ErrorKind::Lost, "That connection is closed");
  // The bridge connection is already closed, so the direct one has to remove the table.
  ASSERT_TRUE(test::run(direct->execute("DROP TABLE " + table)));
  direct->close();
}

TEST_F(AdminRequestsDbTest, MariaDbAnswersEveryAdministrationRequest) {
  VESK_REQUIRE_MYSQL(my);
  const std::string table = "vesk_admin_bridge_" + std::to_string(::getpid());
  auto direct = test::run(MySqlConnection::connect(test::mysql_options(my)));
  ASSERT_TRUE(direct);
  ASSERT_TRUE(test::run(direct->execute("DROP TABLE IF EXISTS " + table)));
  ASSERT_TRUE(test::run(direct->execute("CREATE TABLE " + table + " (k VARCHAR(10) PRIMARY KEY, v TEXT)")));
  ASSERT_TRUE(test::run(direct->execute("INSERT INTO " + table + " VALUES ('a', 'b')")));

  ConnectionSpec spec;
  spec.engine = EngineKind::MySql;
  spec.host = my.host;
  spec.port = my.port;
  spec.user = my.user;
  spec.database = my.database;
  spec.ssl = SslMode::Off;
  const std::uint64_t connection = open(spec, my.password);

  auto databases = reply_as<std::vector<DatabaseEntry>>(ask(requests::ListDatabases{connection}));
  ASSERT_TRUE(databases) << databases.error().message;
  ASSERT_NE(find(*databases, my.database), nullptr);
  EXPECT_TRUE(find(*databases, my.database)->current);
  // The server's own mysql database is left out of the list, while the configured one is in it.
  EXPECT_EQ(find(*databases, "mysql"), nullptr);

  auto sessions = reply_as<std::vector<ServerSession>>(ask(requests::ListServerSessions{connection}));
  ASSERT_TRUE(sessions) << sessions.error().message;
  EXPECT_TRUE(has_own(*sessions));
  // The direct connection doubles as a known foreign session: its id must be listed, and not as
  // the bridge's own.
  const std::string other = std::to_string(direct->connection_id());
  EXPECT_NE(std::find_if(sessions->begin(), sessions->end(),
                         [&](const ServerSession& s) { return s.id == other && !s.own; }),
            sessions->end());
  expect_error(ask(requests::EndServerSession{connection, "1 OR 1=1", true}), ErrorKind::Other,
               "That is not a session id");
  // Cancelling the idle connection's (absent) statement succeeds and leaves it open.
  EXPECT_EQ(reply_as<bool>(ask(requests::EndServerSession{connection, other, true})), Result<bool>(true));
  // Proves that the cancel above spared the session itself: a statement still runs on the direct
  // connection.
  ASSERT_TRUE(test::run(direct->execute("SELECT 1")));

  auto roles = reply_as<std::vector<ServerRole>>(ask(requests::ListRoles{connection}));
  ASSERT_TRUE(roles) << roles.error().message;
  // MariaDB accounts are a user and a host, and the role name joins both. A configured user app
  // must appear as app@%, so the account has to exist for any host.
  EXPECT_NE(std::find_if(roles->begin(), roles->end(), [&](const ServerRole& r) { return r.name == my.user + "@%"; }),
            roles->end());

  auto stats = reply_as<ServerStats>(ask(requests::ServerStatistics{connection}));
  ASSERT_TRUE(stats) << stats.error().message;
  // The engine kind is MySql for this server too; the version text is what tells MariaDB apart.
  EXPECT_TRUE(stats->version.starts_with("MariaDB ")) << stats->version;
  EXPECT_TRUE(stats->uptime_seconds);

  // The first part of a TableRef differs by engine: the database name here, the schema public for
  // PostgreSQL, and main for SQLite.
  const TableRef ref{my.database, table};
  auto cell = reply_as<std::optional<std::string>>(ask(requests::ReadCell{connection, ref, keyed_columns, {"a"}, "v"}));
  ASSERT_TRUE(cell) << cell.error().message;
  EXPECT_EQ(*cell, std::optional<std::string>("b"));
  ASSERT_TRUE(test::run(direct->execute("DELETE FROM " + table)));
  expect_error(ask(requests::ReadCell{connection, ref, keyed_columns, {"a"}, "v"}), ErrorKind::NotFound,
               "That row is no longer there");

  ASSERT_TRUE(ask(requests::CloseConnection{connection}));
  ASSERT_TRUE(test::run(direct->execute("DROP TABLE " + table)));
  direct->close();
}

TEST_F(AdminRequestsDbTest, SqliteRefusesWhatItHasNoFormOfAndAnswersTheRest) {
  test::TempDir dir;
  const std::string path = (dir.path() / "app.db").string();
  // Row n holds a NULL, so that a NULL cell and a missing row can be told apart below.
  test::make_sqlite_file(path, "CREATE TABLE r (k TEXT PRIMARY KEY, v TEXT); "
                               "INSERT INTO r VALUES ('a', 'b'), ('n', NULL)");
  ConnectionSpec spec;
  spec.engine = EngineKind::Sqlite;
  spec.file = path;
  const std::uint64_t connection = open(spec, std::nullopt);

  // The connection is open and working, so these refusals have kind Other and name the engine, not
  // Lost.
  expect_error(ask(requests::ListServerSessions{connection}), ErrorKind::Other,
               "A session list is not available for SQLite");
  expect_error(ask(requests::EndServerSession{connection, "1", false}), ErrorKind::Other,
               "Ending a session is not available for SQLite");
  expect_error(ask(requests::ListRoles{connection}), ErrorKind::Other, "A role list is not available for SQLite");

  auto databases = reply_as<std::vector<DatabaseEntry>>(ask(requests::ListDatabases{connection}));
  ASSERT_TRUE(databases) << databases.error().message;
  ASSERT_EQ(databases->size(), 1u);
  EXPECT_EQ(databases->front().name, "main");
  EXPECT_TRUE(databases->front().current);
  EXPECT_TRUE(databases->front().file);
  requests::ListDatabasesForSpec for_spec;
  for_spec.open.spec = spec;
  auto listed_for_spec = reply_as<std::vector<DatabaseEntry>>(ask(std::move(for_spec)));
  ASSERT_TRUE(listed_for_spec) << listed_for_spec.error().message;
  // Compares whole entries, so listing by spec and listing over the open connection must agree in
  // every field the comparison covers.
  EXPECT_EQ(*listed_for_spec, *databases);

  auto stats = reply_as<ServerStats>(ask(requests::ServerStatistics{connection}));
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_TRUE(stats->database_size);
  // Statistics the engine has no value for are left empty and do not fail the request: a file has
  // a size but no connection count.
  EXPECT_FALSE(stats->connections);

  const TableRef ref{"main", "r"};
  auto null_cell = reply_as<std::optional<std::string>>(ask(requests::ReadCell{connection, ref, keyed_columns, {"n"}, "v"}));
  ASSERT_TRUE(null_cell) << null_cell.error().message;
  // A NULL cell is a successful read with an empty value, whereas the missing key gone below is a
  // NotFound error.
  EXPECT_EQ(*null_cell, std::nullopt);
  expect_error(ask(requests::ReadCell{connection, ref, keyed_columns, {"gone"}, "v"}), ErrorKind::NotFound,
               "That row is no longer there");
  ASSERT_TRUE(ask(requests::CloseConnection{connection}));

  spec.read_only = true;
  const std::uint64_t read_only = open(spec, std::nullopt);
  // The same request on the writable connection above was refused as not available for SQLite.
  // Here the answer is ReadOnly, so the read-only check comes before the one for the engine.
  expect_error(ask(requests::EndServerSession{read_only, "1", false}), ErrorKind::ReadOnly,
               "This connection is read only");
  ASSERT_TRUE(ask(requests::CloseConnection{read_only}));
}

}  // namespace
}  // namespace vesk::core
