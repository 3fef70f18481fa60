// Server administration on the real MariaDB server: KILL QUERY of a running
// SLEEP from another connection (which stays usable), KILL, refused session
// ids, accounts, statistics, the database list and re-reading a cell.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/admin/admin_expectations.h"
#include "core/admin/database_list.h"
#include "core/admin/end_server_session.h"
#include "core/admin/server_role.h"
#include "core/admin/server_session.h"
#include "core/admin/server_stats.h"
#include "core/engines/mysql/mysql_test_database.h"

namespace vesk::core::test_mysql {
namespace {

using namespace std::chrono_literals;
using test::run;

// Tests reach the server in two ways: the program's own calls go through the engine's pool, while
// connect() opens sessions outside it. That split is what lets the session list be checked for
// both own and foreign rows.
class AdminMariaDbTest : public MySqlDatabaseTest {
 protected:
  // A failed listing marks the test as failed and yields an empty list, so a polling caller ends
  // its loop instead of dereferencing an error.
  std::vector<ServerSession> sessions() {
    auto listed = run(list_server_sessions(engine()));
    EXPECT_TRUE(listed) << debug_string(listed.error());
    return listed ? *listed : std::vector<ServerSession>{};
  }

  // The result points into the vector passed in, so that vector must outlive it. With a temporary
  // list, only the comparison with nullptr is meaningful.
  static const ServerSession* find_session(const std::vector<ServerSession>& sessions, const std::string& id) {
    auto found = std::find_if(sessions.begin(), sessions.end(), [&](const ServerSession& s) { return s.id == id; });
    return found == sessions.end() ? nullptr : &*found;
  }

  MySqlConnection connect() {
    auto connection = run(MySqlConnection::connect(options()));
    EXPECT_TRUE(connection) << connection.error().display;
    return std::move(*connection);
  }
};

// Until connection `id` runs a statement holding `fragment`, or a minute
// passes: a loaded server may take its time to start the statement.
base::Async<bool> wait_until_running(MySqlConnection& watcher, std::string id, std::string fragment) {
  // The coroutine takes id and fragment by value, so its frame keeps them across each suspension.
  // The watcher is only referenced and must outlive the task.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // An idle connection has a NULL INFO, for which INSTR gives NULL and the row is dropped. The
    // ID condition keeps out the watcher's own row.
    std::string sql = "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = ? AND INSTR(INFO, ?) > 0";
    // Statement and parameters are built anew in each round because the call below moves from
    // both.
    std::vector<std::optional<std::string>> params{id, fragment};
    auto found = co_await mysql_fetch_rows(watcher, std::move(sql), std::move(params));
    // A failed look-up counts as not running yet and is tried again until the deadline.
    if (found && !found->rows.empty()) co_return true;
    co_await base::sleep_for(20ms);
  }
  co_return false;
}

TEST_F(AdminMariaDbTest, KillQueryStopsAnotherConnectionsSleepAndKillEndsIt) {
  MySqlConnection other = connect();
  MySqlConnection watcher = connect();
  const std::string id = std::to_string(other.connection_id());
  const std::string watcher_id = std::to_string(watcher.connection_id());

  // The sleep runs as a task on the driver's executor while this thread goes on. Until it is
  // joined, the connection is busy and must not be given another statement.
  auto sleeping = base::spawn(test::driver_runtime().executor(), other.execute("SELECT SLEEP(600)"));
  // A cancel sent before the statement has started would find nothing to stop, and the join below
  // would then last the full ten minutes.
  ASSERT_TRUE(run(wait_until_running(watcher, id, "SLEEP(600)")));

  const auto listed = sessions();
  const ServerSession* sleeper = find_session(listed, id);
  ASSERT_NE(sleeper, nullptr);
  EXPECT_FALSE(sleeper->own);
  EXPECT_EQ(sleeper->query, std::optional<std::string>("SELECT SLEEP(600)"));
  EXPECT_EQ(sleeper->database, std::optional<std::string>(database_));
  EXPECT_EQ(sleeper->user, std::optional<std::string>(my_.user));
  ASSERT_TRUE(sleeper->state);
  // The state is the command, a colon and the thread state. Only the command is pinned, since the
  // thread state's wording belongs to the server.
  EXPECT_TRUE(sleeper->state->starts_with("Query: ")) << *sleeper->state;
  // An idle connection has no thread state: only its command shows.
  const ServerSession* idle = find_session(listed, watcher_id);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->state, std::optional<std::string>("Sleep"));
  // The sleeper and the watcher were opened outside the pool, so the session that ran the list is
  // the one own row.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const ServerSession& s) { return s.own; }), 1);
  // Ids are compared as numbers because text order would put "10" before "9".
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const ServerSession& a, const ServerSession& b) {
    return std::stoull(a.id) < std::stoull(b.id);
  }));

  // Taken before the cancel is sent, so the span measured below covers both the cancel and the end
  // of the sleep.
  const auto killed = std::chrono::steady_clock::now();
  // With true only the running statement is stopped; the call with false further down ends the
  // whole session.
  EXPECT_EQ(run(end_server_session(engine(), id, true)), Result<bool>(true));
  // The join must come before the next use of this connection. Its outer result tells whether the
  // task finished, the inner one how the statement ended, which is left open here.
  auto slept = run(std::move(sleeping).join());
  ASSERT_TRUE(slept);  // an interrupted SLEEP may end as a result or as an error
  // Far less than the sleep's ten minutes, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 300s);
  // Getting the old id back shows that the same session survived, not a new one opened in its
  // place.
  auto usable = run(mysql_fetch_rows(other, "SELECT CAST(CONNECTION_ID() AS CHAR)"));
  ASSERT_TRUE(usable) << usable.error().display;
  EXPECT_EQ(usable->rows, (std::vector<std::vector<std::optional<std::string>>>{{id}}));

  // Blanks around the id are accepted, though blanks and words within it are not.
  EXPECT_EQ(run(end_server_session(engine(), " " + id + " ", false)), Result<bool>(true));
  // KILL returns before the server has necessarily removed the thread, so the list is polled until
  // the id disappears.
  bool gone = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; !gone && std::chrono::steady_clock::now() < until;) {
    gone = find_session(sessions(), id) == nullptr;
    if (!gone) run(base::sleep_for(20ms));
  }
  EXPECT_TRUE(gone);
  // This would succeed if the connection quietly reconnected after the KILL.
  EXPECT_FALSE(run(other.execute("SELECT 1")));

  // KILL of an id that does not exist is the server's error.
  auto unknown = run(end_server_session(engine(), "4000000000", false));
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(unknown.error().server) << debug_string(unknown.error());
  // Only the number is looked for, so the test does not depend on the rest of the server's
  // wording.
  EXPECT_NE(unknown.error().server->find("4000000000"), std::string::npos) << debug_string(unknown.error());
  watcher.close();
}

// The helper holds three pooled connections at the same time, so the pool must allow at least
// three.
TEST_F(AdminMariaDbTest, EverySessionOfThePoolIsListedAsOwn) { expect_every_pooled_session_own(engine()); }

TEST_F(AdminMariaDbTest, RefusedSessionIdsLeaveTheTableInPlace) {
  // The table is the witness: had the first id below reached the server as SQL, it would be
  // dropped.
  exec({"CREATE TABLE t (id INT)", "INSERT INTO t VALUES (1)"});
  for (const char* id : {"1; DROP TABLE t", "-1", "", "1 OR 1=1", "+1"}) {
    // Cancelling and ending must both refuse the id, so each one is tried both ways.
    for (bool cancel : {false, true}) {
      auto refused = run(end_server_session(engine(), id, cancel));
      ASSERT_FALSE(refused) << id;
      EXPECT_EQ(refused.error().kind, ErrorKind::Other);
      EXPECT_EQ(refused.error().message, "That is not a session id");
    }
  }
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS CHAR) FROM t"), "1");
}

TEST_F(AdminMariaDbTest, AccountsComeFromTheAccountTableOrThePrivilegeView) {
  // Accounts belong to the whole server, not to the test's database; the process id keeps runs at
  // the same time apart.
  const std::string plain = "vesk_adm" + std::to_string(::getpid()) + "_plain";
  const std::string watcher = "vesk_adm" + std::to_string(::getpid()) + "_watch";
  admin({"DROP USER IF EXISTS '" + plain + "'@'localhost'", "DROP USER IF EXISTS '" + watcher + "'@'%'",
         "CREATE USER '" + plain + "'@'localhost'", "CREATE USER '" + watcher + "'@'%'",
         "GRANT PROCESS, RELOAD ON *.* TO '" + watcher + "'@'%'"});
  auto roles = run(list_roles(engine()));
  // The accounts are dropped before the first assertion, since a failed ASSERT leaves the test at
  // once. The roles are already fetched by then.
  admin({"DROP USER IF EXISTS '" + plain + "'@'localhost'", "DROP USER IF EXISTS '" + watcher + "'@'%'"});
  ASSERT_TRUE(roles) << debug_string(roles.error());
  auto find = [&](const std::string& name) -> const ServerRole* {
    auto found = std::find_if(roles->begin(), roles->end(), [&](const ServerRole& r) { return r.name == name; });
    return found == roles->end() ? nullptr : &*found;
  };
  using Words = std::vector<std::string>;
  ASSERT_NE(find(plain + "@localhost"), nullptr);
  ASSERT_NE(find(watcher + "@%"), nullptr);
  ASSERT_NE(find(my_.user + "@%"), nullptr);
  EXPECT_TRUE(find(my_.user + "@%")->superuser);
  EXPECT_TRUE(find(my_.user + "@%")->can_login);

  std::vector<std::string> no_params;
  // The test runs the account query itself to learn which source the list could use, as the two
  // sources give different results for the same accounts.
  auto account_table = run(engine().query_rows(mysql_accounts_sql, no_params));
  if (!account_table) {
    // MariaDB 10.11's mysql.user has no account_locked: the privilege view answers.
    EXPECT_EQ(*find(plain + "@localhost"), (ServerRole{plain + "@localhost", false, true, Words{}, Words{"USAGE"}}));
    // The privilege view reports privileges in member_of, and USAGE stands for an account that has
    // none.
    EXPECT_EQ(*find(watcher + "@%"), (ServerRole{watcher + "@%", false, true, Words{}, Words{"PROCESS", "RELOAD"}}));
    const auto& mine = find(my_.user + "@%")->member_of;
    EXPECT_NE(std::find(mine.begin(), mine.end(), "SELECT"), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), "SUPER"), mine.end());
    EXPECT_TRUE(std::is_sorted(roles->begin(), roles->end(),
                               [](const ServerRole& a, const ServerRole& b) { return a.name < b.name; }));
  } else {
    // The account table's answer carries no privileges, so even the account granted PROCESS and
    // RELOAD has two empty lists.
    EXPECT_EQ(*find(plain + "@localhost"), (ServerRole{plain + "@localhost", false, true, Words{}, Words{}}));
    EXPECT_EQ(*find(watcher + "@%"), (ServerRole{watcher + "@%", false, true, Words{}, Words{}}));
  }
}

TEST_F(AdminMariaDbTest, StatisticsDescribeTheServer) {
  // A table with a row makes the summed size greater than zero, as the shared check demands.
  exec({"CREATE TABLE sized (id INT PRIMARY KEY, note TEXT)", "INSERT INTO sized VALUES (1, 'x')"});
  auto stats = run(server_statistics(engine()));
  ASSERT_TRUE(stats) << debug_string(stats.error());
  EXPECT_TRUE(stats->version.starts_with("MariaDB ")) << stats->version;
  expect_every_server_figure(*stats);

  // Without a current database there is nothing to sum.
  ConnectionSpec nowhere = spec();
  nowhere.database.reset();
  auto opened = run(open_mysql_connection(nowhere, my_.password));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  auto unsized = run(server_statistics(**opened));
  // Closed before the assertions, so that a failing one does not leave the second pool open.
  run((*opened)->close_pool());
  ASSERT_TRUE(unsized) << debug_string(unsized.error());
  // An unknown size is absent rather than zero, and the other figures are still reported.
  EXPECT_EQ(unsized->database_size, std::nullopt);
  EXPECT_TRUE(unsized->connections);
}

TEST_F(AdminMariaDbTest, DatabaseListShowsSchemasButNotTheServersOwn) {
  // The returned reference is dropped: database_list takes the handle engine_ instead.
  engine();
  auto listed = run(database_list(engine_));
  ASSERT_TRUE(listed) << debug_string(listed.error());
  auto find = [&](const std::string& name) -> const DatabaseEntry* {
    auto found = std::find_if(listed->begin(), listed->end(), [&](const DatabaseEntry& e) { return e.name == name; });
    return found == listed->end() ? nullptr : &*found;
  };
  ASSERT_NE(find(database_), nullptr);
  // For this server an entry has neither a size nor a file.
  EXPECT_EQ(*find(database_), (DatabaseEntry{database_, true, std::nullopt, std::nullopt, true}));
  for (const char* hidden : {"information_schema", "performance_schema", "sys", "mysql"}) {
    EXPECT_EQ(find(hidden), nullptr) << hidden;
  }
  EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const DatabaseEntry& e) { return e.current; }), 1);
}

TEST_F(AdminMariaDbTest, AReadOnlyConnectionStillDescribesTheServer) {
  MySqlEngine& read_only = engine(true);
  auto listed = run(list_server_sessions(read_only));
  EXPECT_TRUE(listed) << debug_string(listed.error());
  auto roles = run(list_roles(read_only));
  EXPECT_TRUE(roles) << debug_string(roles.error());
  auto stats = run(server_statistics(read_only));
  EXPECT_TRUE(stats) << debug_string(stats.error());
  auto databases = run(database_list(engine_));
  EXPECT_TRUE(databases) << debug_string(databases.error());
  // The id is well formed, so the refusal can only come from the connection being read only, and
  // it holds for a mere cancel too.
  auto refused = run(end_server_session(read_only, "1", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
}

TEST_F(AdminMariaDbTest, ACellIsReadByItsKeyUntilTheRowIsDeleted) {
  exec({"CREATE TABLE r (k VARCHAR(20) PRIMARY KEY, v TEXT)", "INSERT INTO r VALUES ('it''s', 'quoted'), ('n', NULL)"});
  // The last field is the column's place in the key: 1 for k, none for v.
  const std::vector<GridColumn> columns{GridColumn{"k", "varchar", ValueClass::Text, false, false, 1},
                                        GridColumn{"v", "text", ValueClass::Text, true, false, std::nullopt}};
  const TableRef r{database_, "r"};
  // The key is passed as plain text with a single quote; making it fit for SQL is reread_row's
  // task.
  auto quoted = run(engine().reread_row(r, columns, {"it's"}, "v"));
  ASSERT_TRUE(quoted) << debug_string(quoted.error());
  EXPECT_EQ(*quoted, std::optional<std::string>("quoted"));
  auto null_cell = run(engine().reread_row(r, columns, {"n"}, "v"));
  ASSERT_TRUE(null_cell);
  // The call succeeded and the cell is NULL, which must stay distinct from the missing row below,
  // an error.
  EXPECT_EQ(*null_cell, std::nullopt);
  exec({"DELETE FROM r WHERE k = 'it''s'"});
  auto gone = run(engine().reread_row(r, columns, {"it's"}, "v"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "That row is no longer there");
}

}  // namespace
}  // namespace vesk::core::test_mysql
