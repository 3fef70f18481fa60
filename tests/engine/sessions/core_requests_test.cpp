/*
 * Checks what the engine makes of the core's answers to listing requests, with a fake core whose
 * replies are scripted by request kind. Fetching goes by handle and just returns the outcome,
 * while refreshing goes by connection id, finds the open handle and brings the result into the
 * registry and the last session. Between the request and its answer the connection can change, so
 * the tests hold a reply back to replace the handle in the meantime. Tracked requests are paired
 * with a guard that cancels them when their waiter is dropped.
 */
#include "engine/sessions/core_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using Listing = std::vector<core::TableEntry>;

core::Result<core::CoreReply> listing_reply(Listing listing) { return core::CoreReply(std::move(listing)); }
core::Result<core::CoreReply> error_reply(core::ErrorKind kind, std::string message) {
  return std::unexpected(core::VeskError(kind, std::move(message)));
}

class CoreRequestsTest : public test::EngineFixture {
 protected:
  void open(std::string_view id, std::uint64_t handle) { mark_open(id, handle); }

  const Listing listing_ = {{"public", "orders", false, std::nullopt}, {"public", "totals", true, 3}};
};

TEST_F(CoreRequestsTest, AReplyOfAnotherKindOrNoneReadsAsAStoppedWorker) {
  // Scripted replies are used up in order: the first round gets a number where a listing is due,
  // the second no reply at all. Both must come out as the same error, so callers have one case to
  // handle.
  core_->script(K::ListTables, core::CoreReply(std::int64_t{7}));
  core_->script(K::ListTables, test::FakeCore::Drop{});
  for (int i = 0; i < 2; ++i) {
    auto listing = runtime_.block_on(fetch_catalog(engine_, 4));
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind, core::ErrorKind::Other);
    EXPECT_EQ(listing.error().message, "The database worker stopped");
  }
}

TEST_F(CoreRequestsTest, RefreshingAConnectionThatIsNotOpenSendsNothing) {
  engine().sessions->begin_connecting("connecting");
  auto failing = engine().sessions->begin_connecting("failed");
  // An attempt is finished with the number begin_connecting gave out for it, which is why that
  // result is kept. "connecting" is left unfinished on purpose.
  engine().sessions->finish_attempt("failed", std::get<std::uint64_t>(failing),
                                    ConnectionState{ConnectionState::Failed{core::VeskError::other("no")}});
  for (const char* id : {"unknown", "connecting", "failed"}) {
    auto listing = runtime_.block_on(refresh_catalog(engine_, id));
    ASSERT_FALSE(listing) << id;
    EXPECT_EQ(listing.error().kind, core::ErrorKind::Lost) << id;
    EXPECT_EQ(listing.error().message, "That connection is not open") << id;
  }
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(CoreRequestsTest, ARefreshedListingIsKeptAndRemembered) {
  // Recording is switched on because the test reads the listing back from the last session in the
  // store.
  set_last_session_recording(engine(), true);
  open("c", 4);
  core_->script(K::ListTables, listing_reply(listing_));
  auto listing = runtime_.block_on(refresh_catalog(engine_, "c"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, listing_);
  ASSERT_TRUE(engine().sessions->connection_state("c").if_open());
  EXPECT_EQ(engine().sessions->connection_state("c").if_open()->listing, listing_);
  const LastSession session = read_last_session(*store_);
  ASSERT_TRUE(session.databases.contains("c"));
  // The remembered tables hold the first three values of each entry. The fourth, 3 for "totals",
  // is not kept.
  EXPECT_EQ(session.databases.at("c").tables,
            (std::vector<LastTable>{{"public", "orders", false}, {"public", "totals", true}}));
}

TEST_F(CoreRequestsTest, AListingOfAReplacedHandleIsNeitherKeptNorRemembered) {
  set_last_session_recording(engine(), true);
  open("c", 4);
  core_->script(K::ListTables, test::FakeCore::Hold{});
  auto refreshing = base::spawn(runtime_.executor(), refresh_catalog(engine_, "c"));
  // The request for handle 4 must have reached the core before the connection is closed and opened
  // again as 5. Otherwise the refresh could pick up the new handle, and nothing would be out of
  // date.
  runtime_.block_on(core_->wait_for_requests(1));
  engine().sessions->mark_connection_closed("c", false);
  open("c", 5);
  ASSERT_TRUE(core_->answer_held(listing_reply(listing_)));
  auto listing = runtime_.block_on(std::move(refreshing).join());
  // The outer value is the joined task, the inner one the refresh. The caller still gets the
  // listing it asked for; only the registry and the last session must not take it over for handle
  // 5.
  ASSERT_TRUE(listing.has_value() && *listing);
  EXPECT_EQ(**listing, listing_);
  EXPECT_TRUE(engine().sessions->connection_state("c").if_open()->listing.empty());
  EXPECT_TRUE(read_last_session(*store_).databases.empty());
}

TEST_F(CoreRequestsTest, OnlyALostListingMarksTheConnectionLost) {
  struct Case {
    core::ErrorKind kind;
    bool lost;
  };
  // Unreachable leaves the connection open here, although a watchdog pass treats the same kind as
  // a loss. A refresh acts on Lost alone.
  for (const Case& c : {Case{core::ErrorKind::Unreachable, false}, Case{core::ErrorKind::Lost, true}}) {
    const std::string id = c.lost ? "lost" : "kept";
    open(id, c.lost ? 7 : 6);
    core_->script(K::ListTables, error_reply(c.kind, "gone"));
    auto listing = runtime_.block_on(refresh_catalog(engine_, id));
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind, c.kind);
    const ConnectionState state = engine().sessions->connection_state(id);
    EXPECT_EQ(std::holds_alternative<ConnectionState::Lost>(state.value), c.lost) << id;
    EXPECT_EQ(state.if_open() != nullptr, !c.lost) << id;
  }
  // The three requests are the two listings and the close of handle 7. The close is waited for
  // because the refresh can return before it has reached the core.
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->closed(), std::vector<std::uint64_t>{7});
}

TEST_F(CoreRequestsTest, ATrackedRequestIsCancelledOnlyWhenItsWaiterGoesAway) {
  core_->script(K::Cancellable, listing_reply({}));
  auto answered = send_tracked(engine(), core::requests::ListTables{.connection = 1});
  // The id is read before the request is moved into await_tracked, which takes the guard along.
  const std::uint64_t first = answered.guard.request_id();
  EXPECT_TRUE(runtime_.block_on(await_tracked(std::move(answered))));

  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto held = send_tracked(engine(), core::requests::ListTables{.connection = 1});
  const std::uint64_t second = held.guard.request_id();
  EXPECT_GT(second, first);
  auto waiting = base::spawn(runtime_.executor(), await_tracked(std::move(held)));
  runtime_.block_on(core_->wait_for_requests(2));
  // Aborting destroys the waiting coroutine and with it the guard, which sends the cancel as the
  // third request. The wait before it makes sure there is a sent request to cancel. The first id
  // is missing from the cancelled list because its answer had arrived.
  waiting.abort();
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->cancelled(), std::vector<std::uint64_t>{second});
}

}  // namespace
}  // namespace vesk::engine
