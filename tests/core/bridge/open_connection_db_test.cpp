// Opening real databases through the core: the facts an open reports, and
// that a closed connection refuses further requests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/live_core_test.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/driver/sqlite_connection.h"
#include "core/bridge/pg_scratch_database.h"
#include "support/sqlite_file.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;

using OpenConnectionDbTest = LiveCoreTest;

TEST_F(OpenConnectionDbTest, PostgresOpensDirectlyAndReportsVersionAndTables) {
  VESK_REQUIRE_POSTGRES(pg);
  // The scratch database is created only once a server is known to be available, and it lives
  // until the end of the test, so each open below finds the same contents.
  test::PgScratchDatabase scratch(pg);
  ConnectionSpec spec;
  spec.engine = EngineKind::Postgres;
  spec.host = pg.host;
  spec.port = pg.port;
  spec.user = pg.user;
  spec.database = scratch.name();
  spec.ssl = SslMode::Off;

  // The spec goes in as an lvalue and is copied into the request, so the same one can serve the
  // two connection tests further down.
  auto opened = reply_as<OpenedConnection>(ask(with_spec<requests::OpenConnection>(spec, pg.password)));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->facts.server_version.starts_with("PostgreSQL ")) << opened->facts.server_version;
  EXPECT_FALSE(opened->facts.tunnel);
  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables);
  // The exact count ties this test to what the scratch database creates: adding a table or view
  // there means changing this number and the table_count below.
  EXPECT_EQ(tables->size(), 3u);
  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));
  // The reply still holds the old connection number after the close, so this asks with a number
  // that was valid a moment ago.
  auto closed = ask(requests::ListTables{opened->connection});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "That connection is closed");

  // Testing a connection replies with the facts alone and no connection number, so there is
  // nothing to close afterwards.
  auto tested = reply_as<OpenFacts>(ask(with_spec<requests::TestConnection>(spec, pg.password)));
  ASSERT_TRUE(tested) << tested.error().message;
  EXPECT_EQ(tested->table_count, 3u);

  // This needs a server that checks passwords for this login; one set to trust it would accept the
  // wrong password and the refusal would not come.
  auto refused = ask(with_spec<requests::TestConnection>(spec, std::string("not the password")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Auth) << refused.error().message;
}

// A MySQL database of its own, for the same reason.
class MySqlScratchDatabase {
 public:
  // The process id keeps test processes running side by side on one host apart: process 4321 gets
  // vesk_bridge_4321. Ids are reused, so leftovers of an earlier run under the same name are
  // dropped before anything is created.
  explicit MySqlScratchDatabase(const test::ServerSettings& my)
      : my_(my), name_("vesk_bridge_" + std::to_string(::getpid())) {
    run("DROP DATABASE IF EXISTS " + name_);
    run("CREATE DATABASE " + name_);
    run("CREATE TABLE " + name_ + ".a (id int)");
    run("CREATE VIEW " + name_ + ".v AS SELECT 1 AS one");
    // The table list covers every database the login can see, and other
    // tests create theirs on the same server: a login that sees only this
    // one keeps the count exact.
    run("DROP USER IF EXISTS '" + name_ + "'@'%'");
    run("CREATE USER '" + name_ + "'@'%' IDENTIFIED BY '" + password() + "'");
    run("GRANT ALL PRIVILEGES ON " + name_ + ".* TO '" + name_ + "'@'%'");
  }
  ~MySqlScratchDatabase() {
    run("DROP USER IF EXISTS '" + name_ + "'@'%'");
    run("DROP DATABASE IF EXISTS " + name_);
  }

  const std::string& name() const { return name_; }
  // The login that sees only this database.
  const std::string& user() const { return name_; }
  // Derived from the name, so the CREATE USER statement and the test that logs in agree without
  // storing it: vesk_bridge_4321 gives scratch-vesk_bridge_4321.
  std::string password() const { return "scratch-" + name_; }

 private:
  // Each statement gets a connection of its own, so no session state such as a selected database
  // carries over and the callers qualify table names. A failed assertion returns from this method
  // only; the caller goes on to its next statement.
  void run(const std::string& sql) {
    auto connection = test::run(MySqlConnection::connect(test::mysql_options(my_)));
    ASSERT_TRUE(connection);
    auto done = test::run(connection->execute(sql));
    ASSERT_TRUE(done) << sql;
  }

  // A copy, because the destructor connects again to clean up.
  test::ServerSettings my_;
  std::string name_;
};

TEST_F(OpenConnectionDbTest, MySqlOpensDirectlyAndReportsVersionAndTables) {
  VESK_REQUIRE_MYSQL(my);
  MySqlScratchDatabase scratch(my);
  ConnectionSpec spec;
  spec.engine = EngineKind::MySql;
  spec.host = my.host;
  spec.port = my.port;
  // Logging in as the scratch user, not the server's configured one, is what makes the table count
  // below predictable.
  spec.user = scratch.user();
  spec.database = scratch.name();
  spec.ssl = SslMode::Off;

  auto opened = reply_as<OpenedConnection>(ask(with_spec<requests::OpenConnection>(spec, scratch.password())));
  ASSERT_TRUE(opened) << opened.error().message;
  // The engine kind is MySql, but the expected prefix is the one a MariaDB server reports, so the
  // test server has to be MariaDB.
  EXPECT_TRUE(opened->facts.server_version.starts_with("MariaDB ")) << opened->facts.server_version;
  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables);
  // Table a and view v: views count as entries too.
  EXPECT_EQ(tables->size(), 2u);
  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));
}

TEST_F(OpenConnectionDbTest, SqliteOpensAFileAndRefusesAMissingOne) {
  test::TempDir dir;
  const std::string path = (dir.path() / "app.db").string();
  // One table and one view, which gives the two entries expected below.
  test::make_sqlite_file(path, "CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE VIEW v AS SELECT 1");
  ConnectionSpec spec;
  spec.engine = EngineKind::Sqlite;
  spec.file = path;

  auto opened = reply_as<OpenedConnection>(ask(with_spec<requests::OpenConnection>(spec, std::nullopt)));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->facts.server_version.starts_with("SQLite ")) << opened->facts.server_version;
  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->size(), 2u);
  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));

  spec.file = (dir.path() / "missing.db").string();
  auto missing = ask(with_spec<requests::OpenConnection>(spec, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That file is not there");
  // SQLite by default creates a missing file on open, so the error alone is not enough: the
  // refused open must also leave no new file behind.
  EXPECT_FALSE(std::filesystem::exists(*spec.file));
}

}  // namespace
}  // namespace vesk::core
