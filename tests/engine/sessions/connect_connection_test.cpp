/*
 * Follows a connect from the saved record to its final state, against a fake core whose replies
 * can be scripted, held or dropped. The connect reads the password, opens a handle, lists the
 * tables and then the databases, and registers the handle; SQLite skips the password and the
 * database list. The rule behind many of the tests is that a handle the core gives out ends up
 * either registered or closed, even when the attempt is aborted, overtaken by a close or fails
 * halfway. A close may reach the core after the connect has ended, so several tests wait for a
 * number of requests before reading closed().
 */
#include "engine/sessions/connect_connection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/table_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using Reply = test::FakeCore::Reply;

Reply opened(std::uint64_t handle, std::string version = "15.4") {
  core::OpenedConnection connection;
  connection.connection = handle;
  connection.facts.server_version = std::move(version);
  return core::CoreReply(std::move(connection));
}
Reply listing(std::vector<core::TableEntry> tables = {}) { return core::CoreReply(std::move(tables)); }
Reply databases(std::vector<core::DatabaseEntry> list) { return core::CoreReply(std::move(list)); }
// This is an answer that carries an error, unlike a Drop step, where the core gives no answer at
// all.
Reply failure(core::ErrorKind kind, std::string message) {
  return std::unexpected(core::VeskError(kind, std::move(message)));
}

// Gives null for every state other than Failed, Lost included. The pointer leads into `state`, so
// callers must keep the state in a variable for as long as they use it.
const core::VeskError* failed_error(const ConnectionState& state) {
  if (const auto* failed = std::get_if<ConnectionState::Failed>(&state.value)) return &failed->error;
  return nullptr;
}

class ConnectConnectionTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
  }

  // Runs a connect to its end. A failed attempt still comes back as a state; only an error result,
  // such as the one for an unknown id, counts as a test failure here and is replaced by a default
  // state so that the test can go on.
  ConnectionState connect(std::string id = "c", ConnectMode mode = ConnectMode::Interactive) {
    auto state = runtime_.block_on(connect_connection(engine_, std::move(id), std::nullopt, mode));
    EXPECT_TRUE(state) << (state ? "" : core::debug_string(state.error()));
    return state ? *state : ConnectionState{};
  }

  // Starts a connect without waiting for it, for tests that act between its steps. Joining gives
  // two layers: the outer one is empty when the task was aborted, the inner one is the connect's
  // own result.
  base::JoinHandle<core::Result<ConnectionState>> start_connect() {
    return base::spawn(runtime_.executor(), connect_connection(engine_, "c", std::nullopt));
  }

  std::size_t count(K kind) const {
    const auto kinds = core_->kinds();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }

  // Every handle the core opened is either registered open or was closed.
  void expect_no_handle_left(std::vector<std::uint64_t> opened_handles) {
    const auto closed = core_->closed();
    for (std::uint64_t handle : opened_handles) {
      const bool registered = open_session_database(engine(), handle).has_value();
      const bool was_closed = std::find(closed.begin(), closed.end(), handle) != closed.end();
      // Exactly one of the two must hold. Neither means that the handle leaked, and both mean that
      // the engine still lists a handle the core has already closed.
      EXPECT_NE(registered, was_closed) << "handle " << handle;
    }
  }
};

TEST_F(ConnectConnectionTest, AConnectionWithoutDatabaseOpensOnTheServersCurrentOneAndReleasesIdleSiblings) {
  set_last_session_recording(engine(), true);
  // Two older handles of the same key: one idle, one with staged edits.
  insert_open_handle(engine(), 3, postgres("c"), std::nullopt);
  insert_open_handle(engine(), 4, postgres("c"), std::nullopt);
  engine().tables->open_view(4, {"public", "orders"});
  // This staged edit is what spares handle 4. Handle 3 has no work on it and is closed once handle
  // 11 has taken over.
  test::stage_table(engine(), 4, {"public", "orders"}, {1, 0, 0});

  core_->script(K::OpenConnection, opened(11));
  core_->script(K::ListTables, listing({{"public", "orders", false, std::nullopt}}));
  // The entry flagged true is the server's current database, so "app" is chosen although
  // "postgres" comes first in the list.
  core_->script(K::ListDatabases, databases({{"postgres"}, {"app", true}}));
  const ConnectionState state = connect();

  const auto* open = state.if_open();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->handle, 11u);
  EXPECT_EQ(open->facts.server_version, "15.4");
  ASSERT_EQ(open->listing.size(), 1u);
  EXPECT_EQ(engine().sessions->current_database("c"), "app");
  EXPECT_EQ(engine().sessions->cached_databases_of("c").size(), 2u);
  EXPECT_EQ(engine().sessions->handle_kind(11), core::EngineKind::Postgres);
  // The saved connection names no database; the name in the handle's entry comes from the listing.
  EXPECT_EQ(open_session_database(engine(), 11)->database, "app");
  EXPECT_EQ(keychain_->calls(), (std::vector<test::FakeKeychain::Call>{{"get", "c:password"}}));
  // The open, the two listings and the close of handle 3 make four requests.
  runtime_.block_on(core_->wait_for_requests(4));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(handles_of_connection(engine(), "c"), (std::vector<std::uint64_t>{4, 11}));
  EXPECT_TRUE(read_last_session(*store_).databases.contains("c"));

  // Connecting an open connection opens nothing.
  const ConnectionState again = connect();
  EXPECT_EQ(again, state);
  EXPECT_EQ(count(K::OpenConnection), 1u);
}

TEST_F(ConnectConnectionTest, ASecondConnectWhileConnectingAnswersConnectingAndStartsNothing) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  core_->script(K::ListTables, listing());
  core_->script(K::ListDatabases, databases({}));
  auto first = start_connect();
  // Without this wait the second connect might reach the core first, take the held step and block
  // the test, as its answer is sent only further down.
  runtime_.block_on(core_->wait_for_requests(1));

  EXPECT_TRUE(connect().is_connecting());
  EXPECT_EQ(count(K::OpenConnection), 1u);

  ASSERT_TRUE(core_->answer_held(opened(5)));
  auto result = runtime_.block_on(std::move(first).join());
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->if_open()->handle, 5u);
  expect_no_handle_left({5});
}

TEST_F(ConnectConnectionTest, AConnectionClosedWhileOpeningStaysClosedAndItsNewHandleIsClosed) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  core_->script(K::ListTables, listing());
  auto connecting = start_connect();
  runtime_.block_on(core_->wait_for_requests(1));

  // The close falls between the open request and its reply. When handle 5 arrives, the connect has
  // to see that it was overtaken and must not turn the closed state back into an open one.
  engine().sessions->mark_connection_closed("c", false);
  ASSERT_TRUE(core_->answer_held(opened(5)));
  auto result = runtime_.block_on(std::move(connecting).join());
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->is_closed());
  EXPECT_TRUE(engine().sessions->connection_state("c").is_closed());
  runtime_.block_on(core_->wait_for_requests(4));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(handles_of_connection(engine(), "c").empty());
}

TEST_F(ConnectConnectionTest, AConnectDroppedBeforeTheCoreAnswersFailsAndTheLateHandleIsClosed) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  auto connecting = start_connect();
  runtime_.block_on(core_->wait_for_requests(1));
  connecting.abort();
  EXPECT_FALSE(runtime_.block_on(std::move(connecting).join()));

  // The aborted task can no longer report anything itself, yet the connection must not stay
  // connecting for good, as a later connect would then start nothing. Dropping the task therefore
  // leaves a failed state with a fixed message.
  const ConnectionState state = engine().sessions->connection_state("c");
  ASSERT_TRUE(failed_error(state));
  EXPECT_EQ(failed_error(state)->kind, core::ErrorKind::Other);
  EXPECT_EQ(failed_error(state)->message, "The connection attempt was interrupted before it finished");

  // The core answers after the connect is gone. Nobody is left to own handle 6, so it is closed,
  // and the failed state stays exactly as it was.
  ASSERT_TRUE(core_->answer_held(opened(6)));
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{6}));
  EXPECT_EQ(engine().sessions->connection_state("c"), state);
}

TEST_F(ConnectConnectionTest, AConnectDroppedAfterTheCoreAnsweredClosesTheHandleItHeld) {
  core_->script(K::OpenConnection, opened(7));
  core_->script(K::ListTables, test::FakeCore::Hold{});
  auto connecting = start_connect();
  // A second request means that the open was answered and the table listing is pending, so the
  // abort hits a connect that already holds handle 7. The third request is the close of that
  // handle.
  runtime_.block_on(core_->wait_for_requests(2));
  connecting.abort();
  EXPECT_FALSE(runtime_.block_on(std::move(connecting).join()));

  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{7}));
  const ConnectionState state = engine().sessions->connection_state("c");
  ASSERT_TRUE(failed_error(state));
  EXPECT_EQ(failed_error(state)->message, "The connection attempt was interrupted before it finished");
  EXPECT_TRUE(handles_of_connection(engine(), "c").empty());
}

TEST_F(ConnectConnectionTest, AFailingCatalogFailsTheConnectAndClosesTheNewHandle) {
  core_->script(K::OpenConnection, opened(8));
  // The open has already succeeded, so this failure has to undo it: handle 8 is closed as the
  // third request, and neither a handle entry nor a handle kind remains. The listing's own message
  // reaches the state unchanged.
  core_->script(K::ListTables, failure(core::ErrorKind::Auth, "permission denied for schema public"));
  const ConnectionState state = connect();
  ASSERT_TRUE(failed_error(state));
  EXPECT_EQ(failed_error(state)->message, "permission denied for schema public");
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{8}));
  EXPECT_TRUE(handles_of_connection(engine(), "c").empty());
  EXPECT_FALSE(engine().sessions->handle_kind(8));
}

TEST_F(ConnectConnectionTest, AFailingDatabaseListLeavesTheConnectionOpenWithoutCurrentDatabase) {
  core_->script(K::OpenConnection, opened(8));
  core_->script(K::ListTables, listing());
  // Unlike the table listing, this one may fail without ending the connect. All that is missing
  // afterwards is the database name, both in the registry and in the handle's entry.
  core_->script(K::ListDatabases, failure(core::ErrorKind::Auth, "permission denied for pg_database"));
  const ConnectionState state = connect();
  ASSERT_TRUE(state.if_open());
  EXPECT_FALSE(engine().sessions->current_database("c"));
  EXPECT_FALSE(open_session_database(engine(), 8)->database);
}

TEST_F(ConnectConnectionTest, ACurrentDatabaseLabelledReadOnlyIsOpenedAgainReadOnly) {
  // The read-only label belongs to the database "sales", but the connection names no database. The
  // connect can learn that the label applies only after a first open and a database listing.
  ASSERT_TRUE(store_->update_connection_database("c", "sales", Environment::Prod, true));
  std::mutex mutex;
  std::vector<core::ConnectionSpec> specs;
  core_->respond(K::OpenConnection, [&](const core::CoreRequest& request) -> Reply {
    // The responder may run on another thread than the test, so the list is guarded while it
    // grows. The checks below read it without the lock because both opens are over by then.
    std::lock_guard guard(mutex);
    specs.push_back(std::get<core::requests::OpenConnection>(request.value).open.spec);
    // The handle is the number of opens so far: 1 for the first, plain open and 2 for the
    // read-only one that replaces it.
    return opened(specs.size());
  });
  core_->respond(K::ListTables, [](const core::CoreRequest&) { return listing(); });
  core_->script(K::ListDatabases, databases({{"sales", true}}));

  const ConnectionState state = connect();
  ASSERT_TRUE(state.if_open());
  EXPECT_EQ(state.if_open()->handle, 2u);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_FALSE(specs[0].database);
  EXPECT_FALSE(specs[0].read_only);
  EXPECT_EQ(specs[1].database, "sales");
  EXPECT_TRUE(specs[1].read_only);
  // The listing made on handle 1 serves the second open too, so one scripted reply is enough.
  EXPECT_EQ(count(K::ListDatabases), 1u);
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(engine().sessions->current_database("c"), "sales");
  EXPECT_EQ(editing_lock_state(engine(), 2), EditingAccess::Locked);
  expect_no_handle_left({1, 2});
}

TEST_F(ConnectConnectionTest, TheFirstCurrentDatabaseOfAnOlderConnectionTakesItsEnvironment) {
  SavedConnection legacy = postgres("old");
  legacy.env = Environment::Qa;
  save_connection(legacy);
  // Marks the record as one whose environment still has to be handed on. The first connect uses
  // the mark up: "app" gets the connection's Qa with read-only off, and the mark is cleared.
  raw_->exec("UPDATE connections SET legacy_env_pending = 1 WHERE id = 'old'");
  core_->respond(K::OpenConnection, [](const core::CoreRequest&) { return opened(3); });
  core_->respond(K::ListTables, [](const core::CoreRequest&) { return listing(); });
  core_->respond(K::ListDatabases, [](const core::CoreRequest&) { return databases({{"app", true}}); });

  ASSERT_TRUE(connect("old").if_open());
  auto row = store_->connection_database("old", "app");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->env, Environment::Qa);
  EXPECT_EQ((*row)->read_only, false);
  EXPECT_EQ(store_->legacy_env_pending("old"), false);

  // Only once: a later database of the same connection keeps its own row.
  engine().sessions->mark_connection_closed("old", false);
  // The connection has to be closed for the next connect to open anything, and "app" forgotten for
  // the database to be taken from the new listing.
  engine().sessions->forget_current_database("old");
  core_->respond(K::ListDatabases, [](const core::CoreRequest&) { return databases({{"other", true}}); });
  ASSERT_TRUE(connect("old").if_open());
  EXPECT_EQ(store_->connection_database("old", "other").value_or(std::nullopt), std::nullopt);
}

TEST_F(ConnectConnectionTest, FailuresEndFailedOrLostByModeAndKind) {
  // One outcome of the open request and the state it must lead to; `lost` tells a Lost state from
  // a Failed one, and both carry an error.
  struct Case {
    const char* what;
    test::FakeCore::Step open;
    ConnectMode mode;
    core::ErrorKind kind;
    std::string message;
    bool lost;
  };
  // Lost needs both a background connect and an Unreachable or Retryable error: the same "refused"
  // ends failed when interactive, and an Auth error ends failed even in the background. A reply of
  // the wrong kind and a missing reply give the same message.
  const std::vector<Case> cases = {
      {"a reply of another kind", Reply(core::CoreReply(core::Done{})), ConnectMode::Interactive,
       core::ErrorKind::Other, "The database worker stopped", false},
      {"no reply", test::FakeCore::Drop{}, ConnectMode::Interactive, core::ErrorKind::Other,
       "The database worker stopped", false},
      {"unreachable, interactive", failure(core::ErrorKind::Unreachable, "refused"), ConnectMode::Interactive,
       core::ErrorKind::Unreachable, "refused", false},
      {"unreachable, background", failure(core::ErrorKind::Unreachable, "refused"), ConnectMode::Background,
       core::ErrorKind::Unreachable, "refused", true},
      {"retryable, background", failure(core::ErrorKind::Retryable, "try again"), ConnectMode::Background,
       core::ErrorKind::Retryable, "try again", true},
      {"auth, background", failure(core::ErrorKind::Auth, "password authentication failed"),
       ConnectMode::Background, core::ErrorKind::Auth, "password authentication failed", false},
  };
  // The rounds share one connection, which works because neither a failed nor a lost state keeps
  // the next connect from starting.
  for (const Case& c : cases) {
    core_->script(K::OpenConnection, c.open);
    const ConnectionState state = connect("c", c.mode);
    const core::VeskError* error = nullptr;
    if (const auto* lost = std::get_if<ConnectionState::Lost>(&state.value)) error = &lost->error;
    if (!error) error = failed_error(state);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(std::holds_alternative<ConnectionState::Lost>(state.value), c.lost) << c.what;
    EXPECT_EQ(error->kind, c.kind) << c.what;
    EXPECT_EQ(error->message, c.message) << c.what;
  }
  // No round was given a handle, so there is nothing to close.
  EXPECT_TRUE(core_->closed().empty());
}

TEST_F(ConnectConnectionTest, AFailingSecretStoreFailsTheConnectBeforeTheCore) {
  // The store's own text does not reach the state, which shows a fixed message instead. The secret
  // is read before the open, so the core gets no request.
  keychain_->fail_get = "The store is locked";
  const ConnectionState state = connect();
  ASSERT_TRUE(failed_error(state));
  EXPECT_EQ(failed_error(state)->kind, core::ErrorKind::Other);
  EXPECT_EQ(failed_error(state)->message, "Could not read the saved password from the Keychain");
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(ConnectConnectionTest, SqliteReadsNoSecretAndListsNoDatabases) {
  SavedConnection file;
  file.id = file.name = "lite";
  file.engine = core::EngineKind::Sqlite;
  file.file = "/tmp/none.sqlite";
  save_connection(file);
  core_->script(K::OpenConnection, opened(9));
  core_->script(K::ListTables, listing());
  ASSERT_TRUE(connect("lite").if_open());
  EXPECT_TRUE(keychain_->calls().empty());
  // The whole list is compared, so a database listing or any other extra request would fail here.
  EXPECT_EQ(core_->kinds(), (std::vector<K>{K::OpenConnection, K::ListTables}));
  EXPECT_EQ(engine().sessions->handle_kind(9), core::EngineKind::Sqlite);
}

TEST_F(ConnectConnectionTest, AnUnknownKeyIsAnErrorAndLeavesTheRegistryAlone) {
  // An unknown id gives an error result and not a failed state, so the connect() helper, which
  // expects a state, cannot be used.
  auto state = runtime_.block_on(connect_connection(engine_, "nope", std::nullopt));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind, core::ErrorKind::NotFound);
  // The id is looked up before the registry notes a connecting state, so not even a failed entry
  // is left for it.
  EXPECT_TRUE(engine().sessions->list_connection_states().empty());
  EXPECT_TRUE(core_->kinds().empty());
}

}  // namespace
}  // namespace vesk::engine
