// "page" against a scripted core: of two loads of one grid view, the newer
// one's rows are answered and the older load, still running on the core,
// is cancelled there and answers "superseded", whether the core gives it
// up or answers it late.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/async/task.h"
#include "base/json/parse.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"
#include "server/dispatch/request_decoder.h"
#include "server/dispatch/table_grid_methods.h"
#include "server/session/ui_session_shared.h"

namespace vesk::server {
namespace {

using K = core::CoreRequestKind;

class PageMethod : public test::TableFixture {
 protected:
  // Connection, table and view are the same in each call, so two loads compete for one view and
  // differ only in their generation.
  base::Async<MethodResult> page(std::uint64_t generation) {
    auto request = decode_ui_request(
        "page", *base::json::parse(R"({"conn":4,"schema":"public","name":"items","offset":0,"limit":10,"view":3,)"
                                   R"("generation":)" + std::to_string(generation) + "}"));
    EXPECT_TRUE(request) << request.error();
    return table_grid_method(std::move(*request), ArmContext{engine_, session_, 1000});
  }

  // Shared by all the loads of a test, so a newer load meets the older one in the same session.
  std::shared_ptr<UiSessionShared> session_ = std::make_shared<UiSessionShared>();
};

// The id doubles as the row's key, which lets a test tell from the reply whose rows were answered.
core::CoreReply rows(std::string id) {
  return core::CoreReply(core::TablePage{{core::PageRow{id, "a", "2", "t"}}, 0});
}

TEST_F(PageMethod, AnOlderLoadOfAViewStillRunningIsSuperseded) {
  // This answers whatever the script does not hold. A row count travels in the same Cancellable
  // wrapper as a page load, so the responder has to look at the wrapped request to tell them
  // apart.
  core_->respond(K::Cancellable, [](const core::CoreRequest& request) -> test::FakeCore::Reply {
    const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
    if (std::holds_alternative<core::requests::CountRows>(wrapped.value)) return core::CoreReply(std::int64_t{7});
    return rows("1");
  });
  for (const bool late_rows : {false, true}) {
    SCOPED_TRACE(late_rows);
    // The session lives through both rounds, so the second uses 7 and 8, above the 5 and 6 of the
    // first. Lower numbers would make its loads look old from the start.
    const std::uint64_t older_number = late_rows ? 7 : 5;
    // Two holds, one for each load, keep both running until the test answers them.
    core_->script(K::Cancellable, test::FakeCore::Hold{});
    core_->script(K::Cancellable, test::FakeCore::Hold{});
    // The core's request list grows across rounds, so the waits below count from here.
    const std::size_t before = core_->kinds().size();
    auto older = base::spawn(runtime_.executor(), page(older_number));
    // The older load must have reached the core before the newer one starts, or there would be
    // nothing running to cancel.
    runtime_.block_on(core_->wait_for_requests(before + 1));
    auto newer = base::spawn(runtime_.executor(), page(older_number + 1));
    runtime_.block_on(core_->wait_for_requests(before + 3));  // the cancel, then the newer load
    ASSERT_FALSE(core_->cancelled().empty());
    // The newer load is tracked last, so the one before it is the older load, and its id is the
    // one that must be cancelled.
    EXPECT_EQ(core_->cancelled().back(), core_->tracked()[core_->tracked().size() - 2].first);

    // The first answer goes to the older load. In one round the core reports it as cancelled, in
    // the other it still delivers row "9", which must not reach the caller.
    ASSERT_TRUE(core_->answer_held(late_rows ? test::FakeCore::Reply(rows("9"))
                                             : test::FakeCore::Reply(std::unexpected(
                                                   core::VeskError(core::ErrorKind::Cancelled, "Stopped")))));
    ASSERT_TRUE(core_->answer_held(rows("2")));
    auto older_reply = runtime_.block_on(std::move(older).join());
    ASSERT_TRUE(older_reply);
    // The join itself succeeded; it is the method's own result inside that holds the error.
    ASSERT_FALSE(*older_reply);
    EXPECT_EQ(older_reply->error(), ErrorDto::make("superseded", "A newer query replaced this one"));
    auto newer_reply = runtime_.block_on(std::move(newer).join());
    ASSERT_TRUE(newer_reply && *newer_reply);
    const std::string& text = (*newer_reply)->written_text();
    EXPECT_NE(text.find(R"("keys":[["2"]])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("generation":)" + std::to_string(older_number + 1)), std::string::npos) << text;
  }
}

TEST_F(PageMethod, APageKeepsItsRowsOnlyOnceItsReplyIsSent) {
  core_->respond(K::Cancellable, [](const core::CoreRequest&) -> test::FakeCore::Reply { return rows("5"); });
  MethodResult reply = runtime_.block_on(page(1));
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->written_text().find(R"("keys":[["5"]])"), std::string::npos);
  // The reply is ready, but the rows are not recorded yet. That step waits in the reply's
  // after-reply action.
  EXPECT_TRUE(state()->loaded_rows.empty());
  const std::shared_ptr<AfterReply>& after = reply->after_reply();
  ASSERT_NE(after, nullptr);
  // The test runs the action by hand, in place of whoever sends the reply.
  after->run();
  ASSERT_EQ(state()->loaded_rows.size(), 1u);
  // The stored row is found by its key and begins with the id, followed by the page row's other
  // values.
  EXPECT_EQ(state()->loaded_rows.at({"5"}).values, (engine::RowValues{"5", "a", "2", "t"}));
}

}  // namespace
}  // namespace vesk::server
