/*
 * Checks the unlocking of a read-only handle, which opens a second, writable connection and keeps
 * it with the handle's lock. The fixture puts handle 7 in as locked, and the fake core answers the
 * open at once, holds it or fails it. Holding it lets a test relate a second unlock, a close or an
 * abort to an open still under way. Whatever the order, a writable connection that is no longer
 * wanted has to be closed in the core, and the handle must not stay stuck as opening.
 */
#include "engine/sessions/unlock_connection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using Reply = test::FakeCore::Reply;

// The handle given is the number the core assigns to the new connection. Tests use 9, to tell it
// from the locked handle 7.
Reply opened(std::uint64_t handle) {
  core::OpenedConnection connection;
  connection.connection = handle;
  return core::CoreReply(std::move(connection));
}

class UnlockConnectionTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection c = postgres("c", true);
    // Asks for the fixed local port 7000, which matters once a second connection is opened beside
    // the first.
    c.ssm = SsmSettings{"i-0abc", std::nullopt, std::nullopt, 7000};
    save_connection(c);
    insert_open_handle(engine(), 7, c, std::string("app"));
  }

  core::Result<SessionInfo> unlock(std::uint64_t handle = 7) {
    return runtime_.block_on(unlock_connection(engine_, handle));
  }

  // Reads the stored lock itself, where editing_lock_state gives only the access drawn from it.
  // The handle must have a record, as at() throws without one.
  EditingLock lock_of(std::uint64_t handle) {
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    return table.records.at(handle).lock;
  }
};

TEST_F(UnlockConnectionTest, UnlockOpensAWritableSecondConnectionThatARelockCloses) {
  engine().sessions->store_relock_interval(std::chrono::minutes(5));
  std::vector<core::ConnectionSpec> specs;
  core_->respond(K::OpenConnection, [&](const core::CoreRequest& request) -> Reply {
    specs.push_back(std::get<core::requests::OpenConnection>(request.value).open.spec);
    return opened(9);
  });
  auto changes = engine().tables->subscribe();

  auto info = unlock();
  ASSERT_TRUE(info) << core::debug_string(info.error());
  EXPECT_EQ(info->access, EditingAccess::Writable);
  // Still true after the unlock: it tells how the connection is set up, while access tells whether
  // edits are possible now.
  EXPECT_TRUE(info->read_only);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_FALSE(specs[0].read_only);
  EXPECT_EQ(specs[0].database, "app");
  ASSERT_TRUE(specs[0].ssm);
  // The first connection may be listening on port 7000 already, and two tunnels cannot share it,
  // so the second asks for no fixed port.
  EXPECT_FALSE(specs[0].ssm->local_port);
  // Edits made for handle 7 are to go to connection 9, and this is the number it returns.
  EXPECT_EQ(editing_allowed(engine(), 7), 9u);
  auto change = runtime_.block_on(changes.recv());
  ASSERT_TRUE(change);
  EXPECT_EQ(std::get<HandleAccessChange>(*change).access.access, EditingAccess::Writable);

  // Unlocked already: only reported.
  EXPECT_EQ(unlock()->access, EditingAccess::Writable);
  EXPECT_EQ(specs.size(), 1u);

  relock_handle(engine(), 7);
  // Two requests in all: the open of 9 and its close. Handle 7 is not among the closed ones.
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(editing_lock_state(engine(), 7), EditingAccess::Locked);
}

TEST_F(UnlockConnectionTest, AHandleThatIsNotLockedOnlyReports) {
  // This connection is not read-only, so its handle starts out writable and there is nothing to
  // open.
  insert_open_handle(engine(), 3, postgres("w"), std::nullopt);
  auto info = unlock(3);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->access, EditingAccess::Writable);
  EXPECT_FALSE(info->read_only);
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(UnlockConnectionTest, AMissingOrLostHandleIsClosed) {
  mark_handle_lost(engine(), 7);
  // Handle 7 still has its record but is marked lost, and 99 was never there. Both get the same
  // answer.
  for (std::uint64_t handle : {7u, 99u}) {
    auto info = unlock(handle);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, core::ErrorKind::Lost);
    EXPECT_EQ(info.error().message, "That connection is closed");
  }
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(UnlockConnectionTest, ASecondUnlockWhileOpeningReportsAndAFailureIsKeptAndRetried) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  auto first = base::spawn(runtime_.executor(), unlock_connection(engine_, 7));
  // Waits until the first open has reached the core, so the second unlock surely meets one under
  // way. It returns at once, still locked and with no detail, and sends no open of its own.
  runtime_.block_on(core_->wait_for_requests(1));
  auto second = unlock();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->access, EditingAccess::Locked);
  EXPECT_FALSE(second->detail);

  ASSERT_TRUE(
      core_->answer_held(std::unexpected(core::VeskError(core::ErrorKind::Auth, "password authentication failed"))));
  auto failed = runtime_.block_on(std::move(first).join());
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message, "password authentication failed");
  // The failure is kept with the handle, so a later look at it still gives the reason. It does not
  // block the next unlock, which opens anew.
  EXPECT_EQ(open_session_info(engine(), 7).detail, "password authentication failed");

  core_->script(K::OpenConnection, opened(9));
  EXPECT_EQ(unlock()->access, EditingAccess::Writable);
  EXPECT_EQ(editing_allowed(engine(), 7), 9u);
}

TEST_F(UnlockConnectionTest, AFailingSecretStoreIsStoredAndNothingReachesTheCore) {
  keychain_->fail_get = "locked";
  auto info = unlock();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "Could not read the saved password from the Keychain");
  EXPECT_EQ(open_session_info(engine(), 7).detail, "Could not read the saved password from the Keychain");
  // The password is read before the open is sent, so a failing Keychain ends the unlock with no
  // request.
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(UnlockConnectionTest, AnUnlockOvertakenByACloseClosesItsWritableConnection) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  auto unlocking = base::spawn(runtime_.executor(), unlock_connection(engine_, 7));
  runtime_.block_on(core_->wait_for_requests(1));
  (void)release_core_handle(engine(), 7);
  ASSERT_TRUE(core_->answer_held(opened(9)));
  auto info = runtime_.block_on(std::move(unlocking).join());
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->access, EditingAccess::Unavailable);
  // The three requests are the open, the close of 7 and the close of 9.
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{7, 9}));
}

TEST_F(UnlockConnectionTest, AnUnlockDroppedMidwayLeavesTheHandleLockedAndClosesTheLateConnection) {
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  auto unlocking = base::spawn(runtime_.executor(), unlock_connection(engine_, 7));
  runtime_.block_on(core_->wait_for_requests(1));
  unlocking.abort();
  EXPECT_FALSE(runtime_.block_on(std::move(unlocking).join()));
  // Aborting the task puts the lock back from opening to locked, so a later unlock can start
  // again.
  EXPECT_TRUE(std::holds_alternative<EditingLock::Locked>(lock_of(7).value));

  // The core finishes the open although nobody waits for it any more. Connection 9 must still be
  // closed, or it would stay open without an owner.
  ASSERT_TRUE(core_->answer_held(opened(9)));
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(editing_lock_state(engine(), 7), EditingAccess::Locked);
}

}  // namespace
}  // namespace vesk::engine
