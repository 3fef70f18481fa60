// Connecting, closing, unlocking and watching connections through the real
// core bridge on the test servers: PostgreSQL, MariaDB, an SQLite file and
// the sshd in front of PostgreSQL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/driver/pg_connection.h"
#include "core/ssh/tunnel/tunnel_test_support.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/connection_watchdog.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/unlock_connection.h"
#include "engine/shell/unsaved_work.h"
#include "engine/state/shell_state.h"
#include "engine/support/table_drafts.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/tables/table_states.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// The id and the name are both "c", the id the tests pass to connect() and to the registry. No
// password goes in here, since secrets are handed to the store separately when the connection is
// saved. A `database` of nullopt leaves the choice to the server.
SavedConnection server_connection(const support::ServerSettings& server, core::EngineKind kind,
                                  std::optional<std::string> database) {
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = kind;
  c.host = server.host;
  c.port = server.port;
  c.username = server.user;
  c.database = std::move(database);
  return c;
}

// Only Failed and Lost carry an error, so idle, connecting and open states give null. The pointer
// leads into `state`, which must outlive its use; callers that read it later keep the state in a
// local.
const core::VeskError* error_of(const ConnectionState& state) {
  if (const auto* failed = std::get_if<ConnectionState::Failed>(&state.value)) return &failed->error;
  if (const auto* lost = std::get_if<ConnectionState::Lost>(&state.value)) return &lost->error;
  return nullptr;
}

// Text for assertion messages: the error in full where the state has one, otherwise the index of
// the variant's alternative, so that a mismatch without an error can still be told apart.
std::string describe(const ConnectionState& state) {
  if (const auto* error = error_of(state)) return core::debug_string(*error);
  return "state " + std::to_string(state.value.index());
}

class ConnectLiveTest : public support::LiveEngineFixture {
 protected:
  // Tab 0, a query tab of `key`, in an open transaction or not.
  void mark_tab_transaction(std::string key, bool open) {
    // The workspace is read and changed under its mutex for the whole call, so a watchdog pass
    // that takes the same lock sees the tab and its mark together.
    std::lock_guard guard(engine().shell->workspace_mutex);
    Workspace& workspace = engine().shell->workspace;
    // The tab is added only to an empty workspace. A second call finds tab 0 in place and changes
    // just its mark, and `key` is then not used. The mark is set by hand: no transaction is begun
    // on the server.
    if (workspace.tabs.empty()) workspace.push_tab(std::move(key), TabKind{TabKind::Query{}});
    if (open) {
      workspace.in_transaction.insert(0);
    } else {
      workspace.in_transaction.erase(0);
    }
  }
};

// A role of the test's own whose default database (its own name) exists, so
// a connection saved without a database lands there.
class PgOwnRole {
 public:
  // The process id and a random number keep the names of parallel runs apart. The two statements
  // are separate calls because PostgreSQL refuses CREATE DATABASE inside a transaction block, and
  // the && skips the database when the role could not be made. The result is kept in ok_, since a
  // constructor can't use the fatal assertions; the test checks it first.
  explicit PgOwnRole(const support::ServerSettings& pg) : admin_(pg) {
    std::random_device random;
    name_ = "vesk_r_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000u);
    ok_ = run("CREATE ROLE " + name_ + " LOGIN PASSWORD 'role-secret'") &&
          run("CREATE DATABASE " + name_ + " OWNER " + name_);
  }
  // The database goes first, because PostgreSQL won't drop a role that still owns one. FORCE ends
  // sessions still connected to it, as happens when a test stops early with its connection open,
  // and IF EXISTS covers a role or database that was never made.
  ~PgOwnRole() {
    run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    run("DROP ROLE IF EXISTS " + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  // Each statement gets an admin connection of its own. False stands for both a failed connect and
  // a failed statement.
  bool run(const std::string& sql) const {
    auto connection = support::run(core::PgConnection::connect(support::pg_options(admin_)));
    return connection && support::run(connection->execute(sql)).has_value();
  }
  support::ServerSettings admin_;
  std::string name_;
  bool ok_ = false;
};

TEST_F(ConnectLiveTest, APostgresConnectionSavedWithoutDatabaseRemembersTheServersCurrentOne) {
  VESK_REQUIRE_POSTGRES(pg);
  PgOwnRole role(pg);
  ASSERT_TRUE(role.ok());
  SavedConnection c = server_connection(pg, core::EngineKind::Postgres, std::nullopt);
  // With no database named, PostgreSQL takes the one called like the user. Logging in as the role
  // therefore lands in the role's own database, a name the saved connection doesn't hold, so the
  // engine has to learn it from the server.
  c.username = role.name();
  save(c, "role-secret");

  const ConnectionState state = connect("c");
  ASSERT_TRUE(state.if_open()) << describe(state);
  // The name is kept in two places that must agree: by connection id in the registry and by handle
  // for the open session.
  EXPECT_EQ(engine().sessions->current_database("c"), role.name());
  EXPECT_EQ(open_session_database(engine(), state.if_open()->handle)->database, role.name());

  // Every later open of the connection uses it, until the owner closes it.
  ASSERT_TRUE(within(disconnect_connection(engine_, "c", UnsavedWork{}, false))->closed());
  const ConnectionState again = connect("c");
  ASSERT_TRUE(again.if_open()) << describe(again);
  EXPECT_EQ(open_session_database(engine(), again.if_open()->handle)->database, role.name());
  // This is the owner's close: after it the registry has no current database left for the
  // connection.
  ASSERT_TRUE(within(disconnect_and_remember(engine_, "c", UnsavedWork{}, false))->closed());
  EXPECT_FALSE(engine().sessions->current_database("c"));
}

// The read-only flag of the saved connection makes it open Locked. Unlocking doesn't change that
// session but opens a second one for writing, and relocking closes the second one again.
TEST_F(ConnectLiveTest, MariaDbOpensLockedAndUnlockOpensAWritableConnectionThatARelockCloses) {
  VESK_REQUIRE_MYSQL(my);
  SavedConnection c = server_connection(my, core::EngineKind::MySql, my.database);
  c.read_only = true;
  save(c, my.password);

  const ConnectionState state = connect("c");
  ASSERT_TRUE(state.if_open()) << describe(state);
  const std::uint64_t handle = state.if_open()->handle;
  EXPECT_EQ(engine().sessions->handle_kind(handle), core::EngineKind::MySql);
  EXPECT_EQ(editing_lock_state(engine(), handle), EditingAccess::Locked);

  auto unlocked = within(unlock_connection(engine_, handle));
  ASSERT_TRUE(unlocked && *unlocked) << core::debug_string((*unlocked).error());
  EXPECT_EQ((*unlocked)->access, EditingAccess::Writable);
  // The lock is looked up by the first handle and yields the handle to write through. Later lock
  // calls therefore still pass `handle`, while statements that write need `*writable`.
  const std::optional<std::uint64_t> writable = editing_allowed(engine(), handle);
  ASSERT_TRUE(writable);
  EXPECT_NE(*writable, handle);
  EXPECT_TRUE(*within(fetch_catalog(engine_, *writable)));

  relock_handle(engine(), handle);
  EXPECT_EQ(editing_lock_state(engine(), handle), EditingAccess::Locked);
  // The core closes on a task of its own, which a listing sent right after
  // may overtake; it never outlives a few more round trips.
  core::Result<std::vector<core::TableEntry>> listing;
  // A default Result holds an empty listing, so the loop is entered at least once. It ends with
  // the first fetch that fails, or after 1000 rounds, and then the assertion below reports that
  // the connection was never closed.
  for (int round = 0; round < 1000 && listing; ++round) listing = *within(fetch_catalog(engine_, *writable));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, core::ErrorKind::Lost);
}

TEST_F(ConnectLiveTest, AnSqliteFileReadsNoSecret) {
  support::TempDir folder;
  const auto file = folder.path() / "shop.sqlite";
  support::make_sqlite_file(file.string(), "CREATE TABLE orders (id INTEGER PRIMARY KEY);");
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  save(c, std::nullopt);
  // Saving may itself use the keychain. Clearing the record after it leaves only the calls made by
  // connect(), of which there must be none for a file.
  keychain_->clear_calls();

  const ConnectionState state = connect("c");
  ASSERT_TRUE(state.if_open()) << describe(state);
  EXPECT_TRUE(keychain_->calls().empty());
  ASSERT_EQ(state.if_open()->listing.size(), 1u);
  EXPECT_EQ(state.if_open()->listing[0].name, "orders");
  EXPECT_TRUE(engine().sessions->cached_databases_of("c").empty());
}

TEST_F(ConnectLiveTest, AFailingSecretStoreFailsTheConnectWithItsText) {
  VESK_REQUIRE_POSTGRES(pg);
  save(server_connection(pg, core::EngineKind::Postgres, pg.database), pg.password);
  // Set after saving, so that the password is stored normally and only reading it back fails.
  keychain_->fail_get = "The secret store is locked";
  const ConnectionState state = connect("c");
  ASSERT_TRUE(error_of(state)) << describe(state);
  EXPECT_EQ(error_of(state)->kind, core::ErrorKind::Other);
  // The state shows a fixed sentence under the kind Other. The store's own words, "The secret
  // store is locked", are not part of the message.
  EXPECT_EQ(error_of(state)->message, "Could not read the saved password from the Keychain");
}

TEST_F(ConnectLiveTest, AConnectThroughTheSshServerTrustsItsHostKeyOnce) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_SSH(sshd);
  SavedConnection c = server_connection(pg, core::EngineKind::Postgres, pg.database);
  c.ssh = SshSettings{sshd.server.host, sshd.server.port, sshd.server.user, SshAuth::password()};
  // Two secrets belong to this connection, the database password and the SSH password, so it is
  // written to the store directly with a change for each.
  auto saved = store_->upsert_connection(c, SecretChange::set(pg.password), SecretChange::set(sshd.server.password));
  ASSERT_TRUE(saved);

  // The first connect gives no fingerprint and has to stop at the unknown host key. Its error
  // carries the key, from which the fingerprint for the second try is taken.
  const ConnectionState unknown = connect("c");
  ASSERT_TRUE(error_of(unknown)) << describe(unknown);
  ASSERT_EQ(error_of(unknown)->kind, core::ErrorKind::HostKeyUnknown) << describe(unknown);
  ASSERT_TRUE(error_of(unknown)->host_key);
  const std::string fingerprint = error_of(unknown)->host_key->fingerprint;
  // The registry kept the failure. It is taken out with the kind and fingerprint that were shown
  // before the connect that accepts this very key.
  ASSERT_TRUE(engine().sessions->take_host_key_failure("c", core::ErrorKind::HostKeyUnknown, fingerprint));

  const ConnectionState state = connect("c", fingerprint);
  ASSERT_TRUE(state.if_open()) << describe(state);
  ASSERT_TRUE(state.if_open()->facts.tunnel);
  EXPECT_EQ(state.if_open()->facts.tunnel->kind, core::TunnelKind::Ssh);
}

TEST_F(ConnectLiveTest, TheWatchdogReopensALostConnectionOnlyWhenNothingDependsOnIt) {
  VESK_REQUIRE_POSTGRES(pg);
  // The relay stands between the engine and PostgreSQL, and the connection is saved with the
  // relay's port. Cutting it breaks the session while the server itself stays up.
  support::CuttableRelay relay(pg.port);
  SavedConnection c = server_connection(pg, core::EngineKind::Postgres, pg.database);
  c.host = "127.0.0.1";
  c.port = relay.port();
  save(c, pg.password);
  ASSERT_TRUE(connect("c").if_open());

  const auto state_of = [this] { return engine().sessions->connection_state("c"); };
  // The pass runs while the relay is still cut, so it finds the loss but can't reopen, and Lost is
  // certain whether or not something holds the connection. With the relay back, the next pass
  // depends only on what holds it.
  const auto lose_and_restore = [&] {
    relay.cut();
    within(connection_watchdog_pass(engine_));
    EXPECT_TRUE(std::holds_alternative<ConnectionState::Lost>(state_of().value)) << describe(state_of());
    relay.resume();
  };

  lose_and_restore();
  within(connection_watchdog_pass(engine_));
  ASSERT_TRUE(state_of().if_open()) << describe(state_of());

  // A tab in a transaction holds it lost until the mark is cleared.
  mark_tab_transaction("c", true);
  lose_and_restore();
  within(connection_watchdog_pass(engine_));
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Lost>(state_of().value)) << describe(state_of());
  mark_tab_transaction("c", false);
  within(connection_watchdog_pass(engine_));
  ASSERT_TRUE(state_of().if_open()) << describe(state_of());

  // So do staged edits on one of its tables.
  const std::uint64_t handle = state_of().if_open()->handle;
  engine().tables->open_view(handle, {"public", "orders"});
  test::stage_table(engine(), handle, {"public", "orders"}, {1, 0, 0});
  lose_and_restore();
  within(connection_watchdog_pass(engine_));
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Lost>(state_of().value)) << describe(state_of());
  // An empty draft takes the staged edits away. The pass after it can reopen without a new loss,
  // because a connection that stayed lost is looked at again.
  test::stage_table(engine(), handle, {"public", "orders"}, {});
  within(connection_watchdog_pass(engine_));
  EXPECT_TRUE(state_of().if_open()) << describe(state_of());
}

}  // namespace
}  // namespace vesk::engine
