// The dialect probe against the real servers: a PostgreSQL role whose
// standard_conforming_strings is off, and MariaDB with its server defaults.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_config.h"
#include "core/bridge/core_request.h"
#include "core/run/run_event.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/support/store_fixture.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

// Joins a real core bridge to an engine made of just an executor, a store and the core.
// Connections are opened by sending requests to the core directly, so the sessions registry takes
// no part and each test keeps its own handles.
class DialectProbeDbTest : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto spawned = core::spawn_core_bridge(core::CoreConfig{});
    ASSERT_TRUE(spawned);
    EngineParts parts;
    parts.executor = runtime_.executor();
    parts.store = store_;
    parts.core = *spawned;
    engine_ = make_engine_state(std::move(parts));
  }
  // Lets go of the engine, and with it its hold on the core, while the runtime that its executor
  // belongs to is still there.
  void TearDown() override { engine_.reset(); }

  core::Result<core::CoreReply> ask(core::CoreRequest request) {
    auto reply = runtime_.block_on(
        base::with_timeout(std::chrono::seconds(30), core::ask_core(engine_->core, std::move(request))));
    // A timeout becomes an ordinary error, so callers deal with one layer of failure instead of an
    // empty reply around a result.
    if (!reply) return core::fail(core::VeskError::other("no reply in time"));
    return std::move(*reply);
  }
  std::uint64_t open(core::ConnectionSpec spec, std::string password) {
    core::requests::OpenConnection request;
    request.open.spec = std::move(spec);
    request.open.password = std::move(password);
    auto opened = core::reply_as<core::OpenedConnection>(ask(std::move(request)));
    // A non-fatal check, because the fatal ones can't be used in a function that returns a value.
    // A failed open is recorded here and returned as 0, which callers must test before they use
    // the handle.
    EXPECT_TRUE(opened) << (opened ? "" : core::debug_string(opened.error()));
    return opened ? opened->connection : 0;
  }
  // Runs one statement on the connection, writes allowed.
  void run(std::uint64_t handle, std::string sql) {
    auto [sender, receiver] = base::unbounded_channel<core::RunEvent>();
    core::requests::RunScript request{.connection = handle,
                                      .run_id = 0,
                                      .transaction_commands = 1,
                                      .access = 2,
                                      .events = std::move(sender),
                                      .statements = {core::ScriptStatement{sql, 1, 1}}};
    auto done = core::reply_as<core::RunSummary>(ask(std::move(request)));
    ASSERT_TRUE(done) << sql;
    // The events are read once the reply is in, without waiting; the loop stops at the first empty
    // read. The reply alone is not enough, since an SQL error arrives in the statement's own event
    // while the run as a whole can still succeed.
    while (auto event = receiver.try_recv()) {
      if (const auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value)) {
        EXPECT_FALSE(finished->result.error()) << sql << ": " << finished->result.error()->message;
      }
    }
  }
  // Holds everything but the password, which open() takes separately. A test can so change the
  // user and log in with another password.
  static core::ConnectionSpec spec_of(const test::ServerSettings& server, core::EngineKind kind) {
    core::ConnectionSpec spec;
    spec.engine = kind;
    spec.host = server.host;
    spec.port = server.port;
    spec.user = server.user;
    spec.database = server.database;
    spec.ssl = core::SslMode::Off;
    return spec;
  }
  DialectFlags probe(std::uint64_t handle, core::SqlDialect dialect) {
    return runtime_.block_on(probe_dialect_settings(engine_, handle, dialect));
  }

  // Declared before the engine, so it is destroyed after it.
  base::Runtime runtime_{2};
  EngineContext engine_;
};

TEST_F(DialectProbeDbTest, PostgresRoleWithoutStandardConformingStringsGetsBackslashEscapes) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t admin = open(spec_of(pg, core::EngineKind::Postgres), pg.password);
  ASSERT_NE(admin, 0u);
  const std::string role = fmt::format("vesk_probe_{}", ::getpid());
  const std::string password = "probe-secret-1";
  // Process ids come round again, so a role of this name may be left from a run that stopped
  // early; CREATE ROLE would then fail.
  run(admin, fmt::format("DROP ROLE IF EXISTS {}", role));
  run(admin, fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", role, password));
  // PostgreSQL applies a role's settings when a session starts, so this has to come before the
  // role's connection is opened.
  run(admin, fmt::format("ALTER ROLE {} SET standard_conforming_strings = off", role));

  core::ConnectionSpec as_role = spec_of(pg, core::EngineKind::Postgres);
  as_role.user = role;
  const std::uint64_t handle = open(as_role, password);
  // A plain condition instead of a fatal assertion, so that the role is still dropped at the end
  // when its connection could not be opened. open() has already recorded that failure.
  if (handle != 0) {
    // The first flag says that a backslash escapes inside plain string literals, which PostgreSQL
    // does when the setting is off. The second, for ANSI quotes, stays false.
    EXPECT_EQ(probe(handle, core::SqlDialect::Postgres), (DialectFlags{true, false}));
    (void)ask(core::requests::CloseConnection{.connection = handle});
  }
  // The setting belongs to the role, not to the server, so the admin's session on the same server
  // must still give {false, false}. The flags therefore have to be kept by handle.
  EXPECT_EQ(probe(admin, core::SqlDialect::Postgres), (DialectFlags{false, false}));
  run(admin, fmt::format("DROP ROLE IF EXISTS {}", role));
}

// On this engine the flags come from sql_mode. Backslashes escape unless a mode turns that off,
// and double quotes hold strings unless ANSI quotes are on, so a plain server gives {true, false}.
TEST_F(DialectProbeDbTest, MariaDbWithItsServerDefaults) {
  VESK_REQUIRE_MYSQL(my);
  const std::uint64_t handle = open(spec_of(my, core::EngineKind::MySql), my.password);
  ASSERT_NE(handle, 0u);
  // MariaDB 10.11's default sql_mode holds neither ANSI_QUOTES nor
  // NO_BACKSLASH_ESCAPES.
  EXPECT_EQ(probe(handle, core::SqlDialect::MySql), (DialectFlags{true, false}));
}

}  // namespace
}  // namespace vesk::engine
