#include "engine/search/database_search.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/sessions/open_handle.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class DatabaseSearchTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    mark_open("c1", 4);
    OpenHandle record;
    record.connection_id = "c1";
    std::lock_guard guard(engine().sessions->handles().mutex);
    engine().sessions->handles().records.emplace(4, std::move(record));
  }

  // The ended events of `count` searches, in the order they ended.
  std::vector<std::pair<std::uint64_t, search_event::Ended>> ended(base::BroadcastReceiver<SearchEvent>& events,
                                                                   std::size_t count) {
    std::vector<std::pair<std::uint64_t, search_event::Ended>> out;
    while (out.size() < count) {
      auto event = runtime_.block_on(events.recv());
      if (!event) break;
      if (const auto* end = std::get_if<search_event::Ended>(&event->body)) out.emplace_back(event->search_id, *end);
    }
    return out;
  }
};

TEST_F(DatabaseSearchTest, ASecondSearchOnTheConnectionStopsTheFirst) {
  auto events = engine().searches->events.subscribe();
  core_->respond(K::ListTables, [](const core::CoreRequest&) { return core::CoreReply(std::vector<core::TableEntry>{}); });
  core_->script(K::SearchStart, test::FakeCore::Hold{});
  core_->respond(K::SearchStart, [](const core::CoreRequest& request) {
    const auto& search = std::get<core::requests::SearchStart>(request.value);
    search.events.send(core::SearchEvent{core::SearchEvent::Table{{"public", "t"}, 0, 1}});
    return core::CoreReply(core::SearchSummary{1, 0, false, false});
  });

  auto first = start_database_search(engine_, 4, {"  zaza ", false, 100, 20});
  ASSERT_TRUE(first) << first.error().message;
  runtime_.block_on(core_->wait_for_requests(2));  // the listing, then the held search
  auto second = start_database_search(engine_, 4, {"zaza", false, 100, 20});
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The core answers the stopped search as stopped.
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::SearchSummary{0, 0, true, false})));

  auto ends = ended(events, 2);
  ASSERT_EQ(ends.size(), 2u);
  std::map<std::uint64_t, search_event::Ended> by_id(ends.begin(), ends.end());
  EXPECT_EQ(by_id[*first].outcome, search_event::Ended::Outcome::Cancelled);
  EXPECT_EQ(by_id[*first].words, "No matches for \u201czaza\u201d. Stopped.");
  EXPECT_EQ(by_id[*second].outcome, search_event::Ended::Outcome::Completed);
  EXPECT_EQ(by_id[*second].words, "No matches for \u201czaza\u201d, 1 table searched.");
  const auto kept = search_result_lookup(engine(), *second);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "zaza");
  EXPECT_FALSE(kept->current);
  EXPECT_FALSE(cancel_search_job(engine(), *second));  // ended: no job any more
}

TEST_F(DatabaseSearchTest, StartRefusals) {
  auto blank = start_database_search(engine_, 4, {"  ", false, 100, 20});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Type something to search for");
  auto closed = start_database_search(engine_, 9, {"x", false, 100, 20});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::Lost);
  EXPECT_EQ(closed.error().message, "Connect first, then search.");
  EXPECT_TRUE(core_->kinds().empty());
}

}  // namespace
}  // namespace vesk::engine
