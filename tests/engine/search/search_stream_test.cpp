/*
 * Feeds core search events by hand into a stream reader and checks what it publishes, what the
 * registry keeps and how the search ends. The reader turns the core's events into changes to the
 * kept search, counts tables and failures, and asks the core to stop through a callback when a
 * limit is reached. Its finish then combines the core's summary with what the reader saw, so a
 * search that the core reports as stopped may end as failed or completed. A last test covers which
 * ended searches the registry drops.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "engine/search/database_search.h"
#include "engine/search/search_registry.h"
#include "engine/store/job_registry.h"
#include "engine/support/fake_clock.h"

namespace vesk::engine {
namespace {

using core::ErrorKind;
using core::VeskError;

// Gives the job registry the canceller it requires; a stop asked for by the reader is counted by
// the fixture's callback instead.
class NoCanceller final : public WorkerRequestCanceller {
 public:
  void cancel_request(std::uint64_t) override {}
};

core::SearchEvent table_event(std::string name, std::size_t position, std::size_t count) {
  return {core::SearchEvent::Table{{"public", std::move(name)}, position, count}};
}

core::SearchEvent failed_event(const std::string& name, ErrorKind kind) {
  // The message carries the table's name, so a test can tell which failure was quoted.
  return {core::SearchEvent::Failed{{"public", name}, VeskError(kind, "gone " + name)}};
}

core::GridColumn column(std::string name) {
  core::GridColumn c;
  c.name = std::move(name);
  return c;
}

class SearchStreamTest : public ::testing::Test {
 protected:
  SearchStreamTest() {
    // The search is inserted before a reader exists, because the registry ignores events for an id
    // it doesn't hold.
    KeptSearch kept;
    kept.search_id = job_.id();
    kept.conn = 7;
    kept.text = "Zaza";
    searches_.insert(std::move(kept));
  }

  SearchStreamReader reader(std::uint64_t max_tables = 100) {
    return SearchStreamReader(searches_, *jobs_, job_.id(), "Zaza", max_tables, [this] { ++core_stops_; });
  }

  // Dereferences the lookup unchecked, so it may be called only while the search is still kept.
  KeptSearch kept() const { return *searches_.lookup(job_.id()); }

  // Declaration order matters: the job registry runs on this runtime and the job comes from that
  // registry, so they are built in this order and destroyed in reverse.
  base::Runtime runtime_{1};
  std::shared_ptr<JobRegistry> jobs_ =
      JobRegistry::create(runtime_.executor(), std::make_shared<NoCanceller>(), std::make_shared<test::FakeClock>());
  JobHandle job_ = jobs_->start(JobKind{JobKind::Tag::Search, {}}, JobScope{7, std::nullopt, std::nullopt});
  SearchRegistry searches_;
  int core_stops_ = 0;
};

TEST_F(SearchStreamTest, FiveUnreadableTablesInARowStopTheSearch) {
  auto r = reader();
  // Another kind of failure starts the count again.
  for (const char* name : {"a", "b", "c", "d"}) r.on_event(failed_event(name, ErrorKind::Lost));
  r.on_event(failed_event("e", ErrorKind::Other));
  for (const char* name : {"f", "g", "h", "i"}) r.on_event(failed_event(name, ErrorKind::Unreachable));
  EXPECT_EQ(core_stops_, 0);
  r.on_event(failed_event("j", ErrorKind::Lost));
  r.on_event(failed_event("k", ErrorKind::Lost));
  // k fails after the stop was requested and doesn't request it again.
  EXPECT_EQ(core_stops_, 1);

  // The core calls this search cancelled, but the reader caused the stop, so it ends as failed and
  // quotes the fifth failure of the row, j.
  const auto ending = r.finish(core::SearchSummary{11, 0, true, false});
  ASSERT_TRUE(ending.job.error);
  EXPECT_EQ(ending.job.error->message, "The search stopped after 5 tables in a row could not be read: gone j");
  EXPECT_EQ(ending.ended.outcome, search_event::Ended::Outcome::Failed);
  EXPECT_EQ(ending.ended.tables_failed, 11u);
  EXPECT_EQ(kept().failed_total, 11u);
  EXPECT_EQ(kept().failed[9].words, "gone j");
}

TEST_F(SearchStreamTest, HitsShowTwelveColumnsPreviewedWithTheColumnsThatMatched) {
  auto r = reader();
  core::SearchEvent::Hit hit;
  hit.table = {"public", "wide"};
  for (int i = 0; i < 14; ++i) hit.columns.push_back(column("c" + std::to_string(i)));
  core::PageRow row(14, std::string("x"));
  row[1] = "a ZAZA b";
  row[2] = std::nullopt;
  // The match lies behind the 160 characters shown, yet column 5 is still reported: matching looks
  // at the whole value, not the preview. Column 13 matches too but is left out, since only columns
  // 0 to 11 are shown.
  row[5] = std::string(200, 'z') + "zaza";
  row[13] = "zaza past the shown columns";
  hit.rows = {row};
  hit.more = true;
  r.on_event(table_event("wide", 0, 1));
  r.on_event({hit});

  const KeptSearch k = kept();
  ASSERT_EQ(k.hits.size(), 1u);
  const search_event::Hit& shown = k.hits[0];
  EXPECT_EQ(shown.columns.size(), 12u);
  EXPECT_TRUE(shown.columns_cut);
  EXPECT_TRUE(shown.more);
  EXPECT_EQ(shown.matched_columns, (std::vector<std::uint32_t>{1, 5}));
  ASSERT_EQ(shown.rows.at(0).size(), 12u);
  // A null cell stays null and doesn't turn into an empty text.
  EXPECT_EQ(shown.rows[0][2], std::nullopt);
  EXPECT_EQ(shown.rows[0][5], std::string(160, 'z') + "\u2026");
  EXPECT_EQ(shown.filter.column, core::any_column_marker);
  EXPECT_EQ(shown.filter.value, "Zaza");
}

TEST_F(SearchStreamTest, ProgressIsThrottledAndATableIsReportedOnce) {
  // An hour is 3,600,000,000 microseconds, too much for 32 bits, hence the 64-bit factor. It also
  // keeps the interval from running out during the test.
  searches_.progress_interval_us = std::int64_t{3600} * 1'000'000;
  auto events = searches_.events.subscribe();
  auto r = reader();
  r.on_event(table_event("a", 0, 3));  // the first is reported at once
  r.on_event(table_event("b", 1, 3));  // within the interval: held back
  r.on_event(table_event("c", 2, 3));
  r.on_event(failed_event("c", ErrorKind::Other));  // reports the table first
  std::vector<std::string> seen;
  while (auto event = events.try_recv()) {
    const SearchEvent& e = **event;
    if (const auto* table = std::get_if<search_event::Table>(&e.body)) seen.push_back(table->table.name);
    if (std::holds_alternative<search_event::Failed>(e.body)) seen.push_back("failed");
  }
  // b is missing because c replaced it while progress was held back, and c appears before its
  // failure so that a listener knows the table first.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "failed"}));
}

TEST_F(SearchStreamTest, EndingsAndTheTableLimit) {
  struct Case {
    const char* name;
    std::uint64_t max_tables;
    core::Result<core::SearchSummary> summary;
    search_event::Ended::Outcome outcome;
    std::uint64_t searched;
    const char* words;
  };
  using Outcome = search_event::Ended::Outcome;
  // The searched count comes from the core's summary, 12 in the first case although three table
  // events were sent. At the table limit it is the limit: with a maximum of 2, the third table
  // stops the core and the summary's 3 becomes 2, reported as completed rather than cancelled.
  // When the core fails there is no summary, so the count is 0.
  const Case cases[] = {
      {"completed", 100, core::SearchSummary{12, 0, false, false}, Outcome::Completed, 12,
       "No matches for \u201cZaza\u201d, 12 tables searched."},
      {"capped", 100, core::SearchSummary{25, 20, false, true}, Outcome::Completed, 25,
       "Found in 20 tables. Stopped at 20 tables with matches; narrow the search to see the rest."},
      {"cancelled", 100, core::SearchSummary{3, 1, true, false}, Outcome::Cancelled, 3, "Found in 1 table. Stopped."},
      {"stopped at the table limit", 2, core::SearchSummary{3, 0, true, false}, Outcome::Completed, 2,
       "No matches for \u201cZaza\u201d, 2 tables searched."},
      {"core gone", 100, std::unexpected(VeskError::other("The database worker stopped")), Outcome::Failed, 0,
       "The database worker stopped"},
  };
  for (const Case& c : cases) {
    auto r = reader(c.max_tables);
    for (std::size_t i = 0; i < 3; ++i) r.on_event(table_event("t" + std::to_string(i), i, 3));
    const auto ending = r.finish(c.summary);
    EXPECT_EQ(ending.ended.outcome, c.outcome) << c.name;
    EXPECT_EQ(ending.ended.tables_searched, c.searched) << c.name;
    EXPECT_EQ(ending.ended.words, c.words) << c.name;
  }
  EXPECT_EQ(core_stops_, 1);  // only the limited search stopped the core
}

TEST(SearchRegistryTest, EightEndedSearchesAreKeptAndRunningOnesNever) {
  SearchRegistry searches;
  searches.insert(KeptSearch{.search_id = 100, .conn = 1});  // stays running
  for (std::uint64_t id = 1; id <= 9; ++id) searches.insert(KeptSearch{.search_id = id, .conn = 1});
  // The ninth ending exceeds the eight that are kept, so the search that ended first, 1, is
  // dropped. Search 100 is older but still running, so it doesn't count.
  for (std::uint64_t id = 1; id <= 9; ++id) searches.apply(id, search_event::Ended{});
  EXPECT_FALSE(searches.lookup(1));
  for (std::uint64_t id = 2; id <= 9; ++id) EXPECT_TRUE(searches.lookup(id)) << id;
  EXPECT_TRUE(searches.lookup(100));
  // Numbers count the events applied to each search.
  EXPECT_EQ(searches.lookup(9)->seq, 2u);
  searches.apply(1, search_event::Ended{});  // no longer kept: nothing happens
  EXPECT_FALSE(searches.lookup(1));
}

}  // namespace
}  // namespace vesk::engine
