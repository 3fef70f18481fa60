// The PostgreSQL engine against the real server: connecting with the
// client environment, the password file and TLS against another name; the
// session settings of pool and run connections; read-only engines; pooled
// queries, their cancel, and closing the pool.

#include "core/engines/postgres/pg_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/connect_timeout.h"
#include "core/timeout/timed_query.h"
#include "loopback_forwarder.h"
#include "support/driver_test_support.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::run;

// Every connect reads the client environment; the tests decide all of it.
class PgEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_POSTGRES(settings);
    pg_ = settings;
    for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGPASSFILE",
                             "PGSSLROOTCERT", "PGSSLCERT", "PGSSLKEY", "PGSSLMODE", "PGAPPNAME", "PGOPTIONS", "TZ"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(std::make_unique<test::ScopedEnv>("HOME", home_.path().string()));
  }

  void set_env(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }

  ConnectionSpec spec() const {
    ConnectionSpec spec;
    spec.host = pg_.host;
    spec.port = pg_.port;
    spec.user = pg_.user;
    spec.database = pg_.database;
    spec.ssl = SslMode::Off;
    return spec;
  }

  Result<std::shared_ptr<PgEngine>> open(ConnectionSpec spec, std::optional<std::string> password) {
    return run(open_postgres_connection(std::move(spec), std::move(password)));
  }

  std::shared_ptr<PgEngine> open_ok(ConnectionSpec spec) {
    auto engine = open(std::move(spec), pg_.password);
    EXPECT_TRUE(engine) << (engine ? "" : debug_string(engine.error()));
    return engine ? *engine : nullptr;
  }

  static std::vector<std::string> one_row(PgEngine& engine, std::string sql) {
    auto rows = run(engine.query_rows(std::move(sql), {}));
    EXPECT_TRUE(rows) << (rows ? "" : debug_string(rows.error()));
    std::vector<std::string> out;
    if (!rows || rows->empty()) return out;
    for (const auto& cell : rows->front()) out.push_back(cell.value_or("<null>"));
    return out;
  }

  static std::vector<std::string> one_row(PgRunConnection& conn, std::string sql) {
    auto outcome = run([](PgRunConnection& conn, std::string sql) -> base::Async<Result<StatementOutcome>> {
      const ScriptStatement statement{std::move(sql), 1, 1};
      co_return co_await conn.execute(statement, false);
    }(conn, std::move(sql)));
    EXPECT_TRUE(outcome) << (outcome ? "" : debug_string(outcome.error()));
    std::vector<std::string> out;
    const auto* rows = outcome ? std::get_if<RowsOutcome>(&outcome->result) : nullptr;
    if (rows == nullptr || rows->rows.empty()) return out;
    for (const auto& cell : rows->rows.front()) out.push_back(cell.value_or("<null>"));
    return out;
  }

  static PgRunConnectionOpened run_connection(const PgEngine& engine, bool writable) {
    auto opened = run(open_pg_run_connection(engine.opts(), engine.time_zone(), writable, engine.read_only()));
    EXPECT_TRUE(opened) << (opened ? "" : debug_string(opened.error()));
    return opened ? std::move(*opened) : PgRunConnectionOpened{};
  }

  test::ServerSettings pg_;
  test::TempDir home_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

constexpr const char* settings_query =
    "SELECT current_setting('TimeZone'), current_setting('lock_timeout'), current_setting('statement_timeout'), "
    "current_setting('default_transaction_read_only')";

TEST_F(PgEngineTest, PoolAndRunConnectionsGetTheirOwnSessionSettings) {
  ConnectionSpec paris = spec();
  paris.time_zone = "Europe/Paris";
  auto engine = open_ok(paris);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->kind(), EngineKind::Postgres);
  EXPECT_FALSE(engine->read_only());
  EXPECT_EQ(engine->pool()->size(), 0u);  // nothing opened before it is needed
  EXPECT_EQ(one_row(*engine, settings_query), (std::vector<std::string>{"Europe/Paris", "10s", "5min", "off"}));

  auto writable = run_connection(*engine, true);
  ASSERT_TRUE(writable.connection);
  EXPECT_EQ(one_row(*writable.connection, settings_query), (std::vector<std::string>{"Europe/Paris", "0", "0", "off"}));
  EXPECT_FALSE(writable.connection->session_flags().backslash_escapes);
  EXPECT_EQ(writable.canceller->pid(), writable.connection->connection().backend_pid());

  // A read-only request on a writable engine: that run connection only.
  auto read_only = run_connection(*engine, false);
  ASSERT_TRUE(read_only.connection);
  EXPECT_EQ(one_row(*read_only.connection, settings_query), (std::vector<std::string>{"Europe/Paris", "0", "0", "on"}));
  EXPECT_EQ(one_row(*engine, settings_query).back(), "off");
  run(read_only.connection->close());
  run(writable.connection->close());

  ConnectionSpec mars = spec();
  mars.time_zone = "Mars/Olympus_Mons";
  auto unknown = open_ok(mars);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(one_row(*unknown, settings_query), (std::vector<std::string>{"UTC", "10s", "5min", "off"}));
  auto unknown_run = run_connection(*unknown, true);
  ASSERT_TRUE(unknown_run.connection);
  EXPECT_EQ(one_row(*unknown_run.connection, settings_query).front(), "UTC");
  run(unknown_run.connection->close());
  run(engine->close_pool());
  run(unknown->close_pool());
}

TEST_F(PgEngineTest, AReadOnlyEngineRefusesWritesOnEveryConnection) {
  // The server's own options reach every connection; with them off,
  // backslashes escape in string literals.
  set_env("PGOPTIONS", "-c standard_conforming_strings=off");
  ConnectionSpec locked = spec();
  locked.read_only = true;
  auto engine = open_ok(locked);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->read_only());
  EXPECT_EQ(one_row(*engine, settings_query).back(), "on");

  for (const std::string sql : {"INSERT INTO nowhere VALUES (1)", "CREATE TABLE never_made(a int)"}) {
    auto rows = run(engine->query_rows(sql, {}));
    ASSERT_FALSE(rows) << sql;
    EXPECT_EQ(rows.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(rows.error().message, "This connection is read only");
    EXPECT_FALSE(rows.error().server);  // refused before anything was sent
    auto count = run(engine->execute_cancelable(sql));
    ASSERT_FALSE(count) << sql;
    EXPECT_EQ(count.error().kind, ErrorKind::ReadOnly);
  }

  // The pool's sessions refuse writes themselves too.
  auto refused = run([](std::shared_ptr<PgEngine> engine) -> base::Async<Result<std::uint64_t>> {
    auto pooled = co_await timed_query_pg(engine->pool());
    if (!pooled) co_return fail(std::move(pooled.error()));
    auto done = co_await (*pooled)->execute("CREATE TABLE never_made(a int)");
    if (!done) co_return fail(map_db_error(std::move(done.error())));
    co_return *done;
  }(engine));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);

  // A run connection asked to write still runs read only.
  auto opened = run_connection(*engine, true);
  ASSERT_TRUE(opened.connection);
  EXPECT_EQ(one_row(*opened.connection, settings_query).back(), "on");
  EXPECT_TRUE(opened.connection->session_flags().backslash_escapes);
  run(opened.connection->close());
  run(engine->close_pool());
}

TEST_F(PgEngineTest, LoginFailuresAndThePasswordFileMatchTheFinalHost) {
  auto wrong = open(spec(), std::string("not-the-password"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::Auth);
  EXPECT_EQ(wrong.error().message, "The password was not accepted");

  const auto pgpass = home_.path() / ".pgpass";
  const auto write_pgpass = [&](const std::string& lines, mode_t mode) {
    std::ofstream(pgpass, std::ios::trunc) << lines;
    ::chmod(pgpass.c_str(), mode);
  };
  // A line for another host is never sent to this one.
  write_pgpass("elsewhere.example:*:*:*:" + pg_.password + "\n", 0600);
  EXPECT_FALSE(open(spec(), std::nullopt));

  const std::string own_line =
      pg_.host + ":" + std::to_string(pg_.port) + ":" + pg_.database + ":" + pg_.user + ":" + pg_.password + "\n";
  write_pgpass(own_line, 0644);
  EXPECT_FALSE(open(spec(), std::nullopt));  // others could read it: not used

  write_pgpass(own_line, 0600);
  auto engine = open(spec(), std::nullopt);
  ASSERT_TRUE(engine) << debug_string(engine.error());
  EXPECT_EQ((*engine)->debug_string().find(pg_.password), std::string::npos);
  run((*engine)->close_pool());

  ConnectionSpec refused = spec();
  refused.port = 1;
  auto nothing = open(refused, pg_.password);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, ErrorKind::Unreachable);
}

TEST_F(PgEngineTest, VerifyFullChecksTheCertificateAgainstTheServerName) {
  ASSERT_FALSE(pg_.ca_file.empty());
  // The certificate names "localhost" and 127.0.0.1; 127.0.0.2 reaches the
  // same server under an address it does not name, as a tunnel would.
  test::LoopbackForwarder forwarder("127.0.0.2", pg_.port);
  ConnectionSpec tunnelled = spec();
  tunnelled.host = "127.0.0.2";
  tunnelled.port = forwarder.port();
  tunnelled.ssl = SslMode::VerifyFull;
  tunnelled.tls.ca_file = pg_.ca_file;

  auto refused = open(tunnelled, pg_.password);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Tls);
  EXPECT_EQ(refused.error().message, "Could not verify the server's certificate");
  EXPECT_EQ(refused.error().hint, std::optional<std::string>(
                                      "The certificate does not name this host. Set the certificate's server name, "
                                      "or use Verify CA."));

  tunnelled.tls.server_name = " localhost ";
  auto engine = open_ok(tunnelled);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->opts().connect.host, "localhost");
  EXPECT_EQ(engine->opts().connect.hostaddr, std::optional<std::string>("127.0.0.2"));
  EXPECT_EQ(one_row(*engine, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
            std::vector<std::string>{"true"});
  auto opened = run_connection(*engine, true);
  ASSERT_TRUE(opened.connection);
  EXPECT_TRUE(opened.connection->connection().tls_in_use());
  run(opened.connection->close());
  run(engine->close_pool());

  tunnelled.tls.server_name = "not-the-server.example";
  auto other = open(tunnelled, pg_.password);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::Tls);
}

TEST_F(PgEngineTest, AnInlineRootCertificateLivesAsLongAsTheEngine) {
  ASSERT_FALSE(pg_.ca_file.empty());
  set_env("PGSSLROOTCERT", test::read_file(pg_.ca_file));
  ConnectionSpec verified = spec();
  verified.host = "localhost";
  verified.ssl = SslMode::VerifyFull;
  auto engine = open_ok(verified);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->opts().pem_files);
  const auto folder = engine->opts().pem_files->path();
  EXPECT_EQ(test::file_mode(folder), 0700u);
  EXPECT_EQ(one_row(*engine, "SELECT 1"), std::vector<std::string>{"1"});
  EXPECT_EQ(engine->debug_string().find("BEGIN CERTIFICATE"), std::string::npos);
  run(engine->close_pool());
  engine.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(PgEngineTest, CancelledPooledWorkStopsAndTheConnectionGoesBack) {
  auto engine = open_ok(spec());
  ASSERT_TRUE(engine);
  const std::string table = "vesk_pgengine_cancel_" + std::to_string(::getpid());
  ASSERT_TRUE(run(engine->execute_cancelable("CREATE TABLE " + table + "(a int)")));

  // Already cancelled: nothing reaches the server.
  base::CancelHandle early;
  early.cancel();
  auto stopped = run(base::with_cancel_scope(early, engine->execute_cancelable("INSERT INTO " + table + " VALUES (1)")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(stopped.error().message, "Stopped");
  EXPECT_FALSE(stopped.error().detail);
  EXPECT_EQ(one_row(*engine, "SELECT count(*) FROM " + table), std::vector<std::string>{"0"});

  // Once the process id has been read, a stop before the statement gives
  // the connection back with nothing left unread.
  {
    auto pooled = run(timed_query_pg(engine->pool()));
    ASSERT_TRUE(pooled);
    ASSERT_TRUE(run(pg_backend_pid(**pooled)));
    EXPECT_TRUE((*pooled)->reusable());
  }

  // Running: the first attempt stops it, and the connection serves again.
  // The statement names this test, so that another test's sleep on the
  // same server is not taken for it.
  auto watcher = run(PgConnection::connect(test::pg_options(pg_)));
  ASSERT_TRUE(watcher);
  const std::string sleep_sql = "SELECT pg_sleep(60) -- " + table;
  const auto started = std::chrono::steady_clock::now();
  auto slept = run([](std::shared_ptr<PgEngine> engine, PgConnection& watcher,
                      const std::string& sleep_sql) -> base::Async<Result<std::vector<RawRow>>> {
    base::CancelHandle handle;
    auto sleep = [](std::shared_ptr<PgEngine> engine, base::CancelHandle handle,
                    std::string sql) -> base::Async<Result<std::vector<RawRow>>> {
      co_return co_await base::with_cancel_scope(handle, engine->query_rows(std::move(sql), {}));
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, sleep(engine, handle, sleep_sql));
    const std::vector<std::optional<std::string>> named{sleep_sql};
    for (int i = 0; i < 250; ++i) {
      auto active = co_await pg_fetch_rows(
          watcher, "SELECT 1 FROM pg_stat_activity WHERE state = 'active' AND query = $1", named);
      if (active && !active->empty()) break;
      co_await base::sleep_for(std::chrono::milliseconds(20));
    }
    handle.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(engine, *watcher, sleep_sql));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(slept.error().message, "Stopped");
  EXPECT_NE(slept.error().detail, std::optional<std::string>(
                                      "The database did not answer the cancel, so the connection was closed."));
  const std::size_t open_connections = engine->pool()->size();
  EXPECT_EQ(one_row(*engine, "SELECT 2"), std::vector<std::string>{"2"});
  EXPECT_EQ(engine->pool()->size(), open_connections);

  auto counted = run(engine->execute_cancelable("INSERT INTO " + table + " VALUES (1), (2); DELETE FROM " + table +
                                                " WHERE a = 1; DROP TABLE " + table));
  ASSERT_TRUE(counted) << debug_string(counted.error());
  EXPECT_EQ(*counted, 3u);

  auto rows = run(engine->query_rows("SELECT $1::text, $2::int + 1, NULL", {"x", "41"}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<RawRow>{{std::string("x"), std::string("42"), std::nullopt}}));

  run(engine->close_pool());
  auto closed = run(engine->query_rows("SELECT 1", {}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Lost);
  EXPECT_EQ(closed.error().message, "That connection is closed");
}

// A reading whose answer does not come within the read time limit fails as
// a server that did not answer in time, and the server stops its statement.
// The limit goes with the reading: other work on the same pooled connection
// waits as long as its statement runs.
TEST_F(PgEngineTest, AReadingPastTheReadTimeLimitIsStoppedOnTheServerAndTheLimitLeavesWithIt) {
  auto engine = open_ok(spec());
  ASSERT_TRUE(engine);
  struct KeptLimit {
    std::uint64_t nanos = connect_timeout_nanos();
    ~KeptLimit() { set_connect_timeout_nanos(nanos); }
  } kept;
  set_connect_timeout_nanos(2'000'000'000);

  // The statement holds a lock for as long as it runs; a session of the
  // test's own can take it once the server has stopped the statement.
  const std::string lock = std::to_string(1530000000LL + ::getpid());
  auto slow = run(engine->query_rows("SELECT pg_advisory_xact_lock(" + lock + "), pg_sleep(60)", {}));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::Unreachable);
  EXPECT_EQ(slow.error().hint, "The server did not answer in time. Check the host, the port and any firewall.");
  auto watcher = run(PgConnection::connect(test::pg_options(pg_)));
  ASSERT_TRUE(watcher);
  // Far less than the minute the statement would hold the lock uncancelled.
  ASSERT_TRUE(run(pg_fetch_rows(*watcher, "SET lock_timeout = '20s'")));
  auto taken_lock = run(pg_fetch_rows(*watcher, "SELECT pg_advisory_xact_lock(" + lock + ")::text"));
  EXPECT_TRUE(taken_lock) << (taken_lock ? "" : taken_lock.error().message);

  EXPECT_EQ(one_row(*engine, "SELECT 1"), std::vector<std::string>{"1"});
  ASSERT_EQ(engine->pool()->idle(), 1u);
  auto taken = run(timed_query_pg(engine->pool()));
  ASSERT_TRUE(taken);
  auto longer = run(pg_fetch_rows(**taken, "SELECT pg_sleep(3)::text"));
  EXPECT_TRUE(longer) << (longer ? "" : longer.error().message);
}

}  // namespace
}  // namespace vesk::core
