#include "core/transfer/search/database_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "core/run/fake_engine.h"
#include "core/transfer/fake_transfer_engine.h"

namespace vesk::core {
namespace {

using test::FakeTransferEngine;

std::vector<PageRow> rows(int count) {
  std::vector<PageRow> out;
  for (int i = 0; i < count; ++i) out.push_back({std::to_string(i)});
  return out;
}

class DatabaseSearchTest : public ::testing::Test {
 protected:
  DatabaseSearchTest() {
    engine->columns = {{"c", "text"}};
    engine->tables = std::vector<TableEntry>{
        {"public", "a"}, {"public", "v", true}, {"other", "b"}, {"public", "c"}, {"public", "d"}};
  }

  Result<SearchSummary> search(DatabaseSearchRequest request, bool drop_events = false) {
    request.connection_key = "c1";
    auto [sender, receiver] = base::unbounded_channel<SearchEvent>();
    if (drop_events) { auto gone = std::move(receiver); }
    test::OneOpenConnection connections(engine);
    Result<SearchSummary> summary = runtime.block_on(run_database_search(connections, request, cancel, sender));
    events.clear();
    if (!drop_events) {
      while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
    }
    return summary;
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const SearchEvent& e : events) {
      if (auto* t = std::get_if<SearchEvent::Table>(&e.value)) {
        out.push_back("table " + t->table.name + " " + std::to_string(t->position) + "/" + std::to_string(t->count));
      } else if (auto* h = std::get_if<SearchEvent::Hit>(&e.value)) {
        out.push_back("hit " + h->table.name + " " + std::to_string(h->rows.size()) + (h->more ? " more" : ""));
      } else {
        out.push_back("failed " + std::get<SearchEvent::Failed>(e.value).table.name);
      }
    }
    return out;
  }

  base::Runtime runtime{1};
  std::shared_ptr<FakeTransferEngine> engine = std::make_shared<FakeTransferEngine>(EngineKind::Postgres);
  base::CancelHandle cancel;
  std::vector<SearchEvent> events;
};

TEST_F(DatabaseSearchTest, ReportsTablesHitsAndFailuresInOrder) {
  engine->pages.emplace("a", rows(9));
  engine->pages.emplace("c", fail(VeskError(ErrorKind::Other, "permission denied for table c")));
  engine->pages.emplace("d", rows(1));
  Result<SearchSummary> summary = search({"", "  needle ", std::nullopt, 10, 5, false});
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "hit a 5 more", "table b 1/4", "table c 2/4",
                                                     "failed c", "table d 3/4", "hit d 1"}));
  EXPECT_EQ(*summary, (SearchSummary{4, 2, false, false}));
  ASSERT_FALSE(engine->page_calls.empty());
  const PageRequest& asked = engine->page_calls[0];
  EXPECT_EQ(asked.limit, 6u);
  EXPECT_EQ(asked.offset, 0u);
  EXPECT_EQ(asked.filter.conditions,
            (std::vector<FilterCondition>{{std::string(any_column_marker), "needle", FilterOp::Contains}}));
}

TEST_F(DatabaseSearchTest, FiltersAndLimits) {
  engine->pages.emplace("a", rows(2));
  engine->pages.emplace("v", rows(1));
  engine->pages.emplace("c", rows(1));

  // Views when asked; only the listed schemas; rows per table 0 counts as 1.
  Result<SearchSummary> some = search({"", "x", std::vector<std::string>{"public"}, 10, 0, true});
  ASSERT_TRUE(some);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "hit a 1 more", "table v 1/4", "hit v 1",
                                                     "table c 2/4", "hit c 1", "table d 3/4"}));
  EXPECT_EQ(engine->page_calls.back().limit, 2u);

  Result<SearchSummary> limited = search({"", "x", std::nullopt, 2, 1, false});
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, (SearchSummary{3, 2, false, true}));
  Result<SearchSummary> none = search({"", "x", std::nullopt, 0, 1, false});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (SearchSummary{0, 0, false, true}));
  EXPECT_TRUE(events.empty());
}

TEST_F(DatabaseSearchTest, StopsAndRefusals) {
  // A cancel during a table's read ends the search without a failed event.
  engine->on_page = [this](const TableRef& table) {
    if (table.name == "b") cancel.cancel();
  };
  engine->pages.emplace("b", fail(VeskError(ErrorKind::Cancelled, "Query canceled")));
  Result<SearchSummary> cancelled = search({"", "x", std::nullopt, 10, 1, false});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, (SearchSummary{2, 0, true, false}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"table a 0/4", "table b 1/4"}));

  cancel = base::CancelHandle();
  Result<SearchSummary> unheard = search({"", "x", std::nullopt, 10, 1, false}, true);
  ASSERT_TRUE(unheard);
  EXPECT_EQ(*unheard, (SearchSummary{0, 0, true, false}));

  Result<SearchSummary> blank = search({"", " \t ", std::nullopt, 10, 1, false});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Type something to search for");

  VeskError unreachable(ErrorKind::Unreachable, "could not reach the server");
  unreachable.detail = "kept";
  engine->tables = fail(unreachable);
  Result<SearchSummary> lost = search({"", "x", std::nullopt, 10, 1, false});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, ErrorKind::Lost);
  EXPECT_EQ(lost.error().message, "Connection lost");
  EXPECT_EQ(lost.error().detail, "kept");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vesk::core
