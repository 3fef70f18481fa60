/*
 * Runs whole database searches against a scripted fake core and checks what reaches subscribers,
 * the kept results and the connection state. A search started on an open handle sends a
 * SearchStart request; the fake core plays its part by sending events through the request's own
 * channel and returning a summary or an error. The tests then wait for the ended events, so they
 * subscribe before they start a search. A handle has one running search at a time, and a start
 * that can't work is refused before the core is asked.
 */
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
    // The base fixture has to be set up first, since the lines below use the engine it provides.
    EngineFixture::SetUp();
    mark_open("c1", 4);
    OpenHandle record;
    record.connection_id = "c1";
    // The records are shared, so their mutex is held while handle 4 is added. Without this record
    // handle 4 would be as unknown as handle 9 in StartRefusals.
    std::lock_guard guard(engine().sessions->handles().mutex);
    engine().sessions->handles().records.emplace(4, std::move(record));
  }

  // The ended events of `count` searches, in the order they ended.
  std::vector<std::pair<std::uint64_t, search_event::Ended>> ended(base::BroadcastReceiver<SearchEvent>& events,
                                                                   std::size_t count) {
    std::vector<std::pair<std::uint64_t, search_event::Ended>> out;
    while (out.size() < count) {
      auto event = runtime_.block_on(events.recv());
      // If the channel gives no further event the list comes back short, so callers assert its
      // size before they index it.
      if (!event) break;
      if (const auto* end = std::get_if<search_event::Ended>(&event->body)) out.emplace_back(event->search_id, *end);
    }
    return out;
  }
};

TEST_F(DatabaseSearchTest, ASecondSearchOnTheConnectionStopsTheFirst) {
  auto events = engine().searches->events.subscribe();
  // The scripted hold takes the first SearchStart, and the responder below answers the second,
  // which lets the two searches overlap.
  core_->script(K::SearchStart, test::FakeCore::Hold{});
  core_->respond(K::SearchStart, [](const core::CoreRequest& request) {
    const auto& search = std::get<core::requests::SearchStart>(request.value);
    search.events.send(core::SearchEvent{core::SearchEvent::Table{{"public", "t"}, 0, 1}});
    return core::CoreReply(core::SearchSummary{1, 0, false, false});
  });

  auto first = start_database_search(engine_, 4, {"  zaza ", false, 100, 20});
  ASSERT_TRUE(first) << first.error().message;
  // Waits until the first search is at the core; otherwise the second could start before there is
  // a held request to stop.
  runtime_.block_on(core_->wait_for_requests(1));  // the held search, which lists the tables itself
  auto second = start_database_search(engine_, 4, {"zaza", false, 100, 20});
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The core answers the stopped search as stopped.
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::SearchSummary{0, 0, true, false})));

  auto ends = ended(events, 2);
  ASSERT_EQ(ends.size(), 2u);
  // Looked up by id, because the order in which the two searches end is not what is tested.
  std::map<std::uint64_t, search_event::Ended> by_id(ends.begin(), ends.end());
  EXPECT_EQ(by_id[*first].outcome, search_event::Ended::Outcome::Cancelled);
  // The query was typed with spaces around it, and the words show it trimmed.
  EXPECT_EQ(by_id[*first].words, "No matches for \u201czaza\u201d. Stopped.");
  EXPECT_EQ(by_id[*second].outcome, search_event::Ended::Outcome::Completed);
  EXPECT_EQ(by_id[*second].words, "No matches for \u201czaza\u201d, 1 table searched.");
  const auto kept = search_result_lookup(engine(), *second);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "zaza");
  // The responder named a table as being searched, and the ending has cleared it.
  EXPECT_FALSE(kept->current);
  EXPECT_FALSE(cancel_search_job(engine(), *second));  // ended: no job any more
}

// The search lists the tables itself: its listing refreshes the catalog as
// a refresh does, and a listing lost with its connection marks it lost.
TEST_F(DatabaseSearchTest, TheSearchsListingRefreshesTheCatalogAndALostOneMarksTheConnection) {
  auto events = engine().searches->events.subscribe();
  const std::vector<core::TableEntry> tables{{"public", "t"}, {"public", "v", true}};
  // The responder holds a reference to tables, which must therefore outlive the search; waiting
  // for the ended event below ensures that. The scripted replies are used in order, so the second
  // search gets the lost connection.
  core_->script(K::SearchStart, test::FakeCore::Responder([&tables](const core::CoreRequest& request) {
                  const auto& search = std::get<core::requests::SearchStart>(request.value);
                  EXPECT_FALSE(search.search.listed);
                  EXPECT_TRUE(search.search.report_listing);
                  search.events.send(core::SearchEvent{core::SearchEvent::Listed{tables}});
                  return test::FakeCore::Reply(core::CoreReply(core::SearchSummary{2, 0, false, false}));
                }));
  const core::VeskError lost(core::ErrorKind::Lost, "The server closed the connection.");
  core_->script(K::SearchStart, test::FakeCore::Reply(std::unexpected(lost)));

  ASSERT_TRUE(start_database_search(engine_, 4, {"x", false, 100, 20}));
  auto ends = ended(events, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].second.outcome, search_event::Ended::Outcome::Completed);
  // Read straight after the ended event, so the listing has to be stored before that event is
  // sent.
  const ConnectionState open = engine().sessions->connection_state("c1");
  ASSERT_TRUE(std::holds_alternative<ConnectionState::Open>(open.value));
  EXPECT_EQ(std::get<ConnectionState::Open>(open.value).listing, tables);

  ASSERT_TRUE(start_database_search(engine_, 4, {"x", false, 100, 20}));
  ends = ended(events, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].second.outcome, search_event::Ended::Outcome::Failed);
  EXPECT_EQ(ends[0].second.words, lost.message);
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Lost>(engine().sessions->connection_state("c1").value));
}

TEST_F(DatabaseSearchTest, StartRefusals) {
  auto blank = start_database_search(engine_, 4, {"  ", false, 100, 20});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Type something to search for");
  auto closed = start_database_search(engine_, 9, {"x", false, 100, 20});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::Lost);
  EXPECT_EQ(closed.error().message, "Connect first, then search.");
  // Neither refusal sent a request: blank text and an unknown handle are both caught beforehand.
  EXPECT_TRUE(core_->kinds().empty());
}

}  // namespace
}  // namespace vesk::engine
