/*
 * Exercises the workspace's bookkeeping directly, with no store or locks. A tab has an id, by
 * which the history, the recent list and the marks refer to it, whereas `active` is an index into
 * `tabs` and has to follow when tabs before it go. Closing puts a tab on the reopen list and
 * repairs what refers to it; replacing a preview parks the tab instead, so that the history can
 * bring it back. `revision` and `save_generation` rise together for changes that are saved, and
 * `revision` alone for a change of table mode.
 */
#include "engine/workspace/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

TabKind table(std::string name) { return TabKind{TabKind::Table{"public", std::move(name)}}; }
// The text fills both the current and the opened field, so the tab starts as an unedited query.
TabKind query(std::string title, std::string sql = "") {
  return TabKind{TabKind::Query{std::move(title), sql, sql, std::nullopt}};
}

Ids tab_ids(const Workspace& w) {
  Ids ids;
  for (const Tab& tab : w.tabs) ids.push_back(tab.id);
  return ids;
}

std::optional<std::uint64_t> active_id(const Workspace& w) {
  return w.active_tab() ? std::optional(w.active_tab()->id) : std::nullopt;
}

// Opens `count` table tabs on connection "c", each activated in turn, as
// the opening commands do.
Workspace with_tables(std::size_t count, std::string connection = "c") {
  // A fresh workspace hands out ids from 0, so after with_tables(4) the ids equal the positions,
  // the history is 0, 1, 2, 3 and the last tab is active. The tests rely on these numbers.
  Workspace w;
  for (std::size_t i = 0; i < count; ++i) {
    w.push_tab(connection, table("t" + std::to_string(i)));
    w.record_activation();
    w.raise_counters();
  }
  return w;
}

TEST(WorkspaceHistory, ActivationsAppendOnceAndAGoingBackDropsTheForwardPart) {
  Workspace w = with_tables(4);  // ids 0..3, history 0,1,2,3
  EXPECT_TRUE(w.activate_tab(3));
  EXPECT_EQ(w.history, (Ids{0, 1, 2, 3})) << "activating the current tab again adds nothing";
  EXPECT_TRUE(w.activate_tab(0));
  EXPECT_EQ(w.history, (Ids{0, 1, 2, 3, 0}));

  // Back twice (onto 2), then a new activation cuts 3 and 0 away.
  w.jump_in_history(2);
  EXPECT_EQ(w.history_cursor, 2u);
  EXPECT_EQ(active_id(w), 2u);
  EXPECT_EQ(w.history, (Ids{0, 1, 2, 3, 0})) << "going back only moves the cursor";
  EXPECT_TRUE(w.activate_tab(1));
  EXPECT_EQ(w.history, (Ids{0, 1, 2, 1}));
  // `recent` runs from the most recently used tab to the oldest.
  EXPECT_EQ(w.recent.front(), 1u);

  EXPECT_FALSE(w.activate_tab(99));
  w.jump_in_history(40);  // past the end: nothing
  EXPECT_EQ(w.history_cursor, 3u);
}

TEST(WorkspaceHistory, TheTwoHundredAndFirstActivationDropsTheOldest) {
  // The history holds 200 entries. With ids 0 to 200 activated, 0 falls out, and the cursor stays
  // on the newest entry, now at index 199.
  Workspace w = with_tables(201);
  ASSERT_EQ(w.history.size(), 200u);
  EXPECT_EQ(w.history.front(), 1u);
  EXPECT_EQ(w.history.back(), 200u);
  EXPECT_EQ(w.history_cursor, 199u);
}

TEST(WorkspaceHistory, CountersRiseOnlyWhenTheActiveTabChanges) {
  Workspace w = with_tables(2);
  const auto rev = w.revision;
  const auto gen = w.save_generation;
  EXPECT_TRUE(w.activate_tab(1));  // already active
  EXPECT_EQ(w.revision, rev);
  EXPECT_TRUE(w.activate_tab(0));
  EXPECT_EQ(w.revision, rev + 1);
  EXPECT_EQ(w.save_generation, gen + 1);
}

TEST(WorkspaceQueries, UntitledQueriesTakeTheLowestFreeNumberOverEveryConnection) {
  Workspace w;
  EXPECT_EQ(w.tabs.at(w.index_of(w.open_untitled_query_tab("a", std::nullopt)).value()).title(), "Query 1");
  // Number 3 is taken out of turn and on another connection, so the next free numbers are 2 and
  // then 4.
  w.push_tab("b", query("Query 3"));
  const auto second = w.open_untitled_query_tab("c", std::string("select 1"));
  const Tab& tab = *w.find_tab(second);
  EXPECT_EQ(tab.title(), "Query 2");
  EXPECT_EQ(tab.kind.as<TabKind::Query>()->opened_sql, "select 1");
  EXPECT_FALSE(tab.is_edited_query());
  // A text of megabytes is held once, not once for each field.
  EXPECT_EQ(tab.kind.as<TabKind::Query>()->sql.data(), tab.kind.as<TabKind::Query>()->opened_sql.data());
  EXPECT_EQ(w.tabs.at(w.index_of(w.open_untitled_query_tab("c", std::nullopt)).value()).title(), "Query 4");
  // A result tab titled like a query does not take the number.
  Workspace r;
  r.push_tab("c", TabKind{TabKind::Result{"Query 1"}});
  EXPECT_EQ(r.find_tab(r.open_untitled_query_tab("c", std::nullopt))->title(), "Query 1");
}

TEST(WorkspacePreview, AReplaceablePreviewIsParkedAndComesBackThroughTheHistory) {
  Workspace w = with_tables(2);  // 0, 1
  w.tabs[0].pinned = true;
  w.preview = 1;
  ASSERT_EQ(w.close_preview_tab(), 1u);
  EXPECT_EQ(tab_ids(w), (Ids{0}));
  // Unlike close_tabs, parking makes no other tab active.
  EXPECT_FALSE(w.active.has_value());
  ASSERT_TRUE(w.parked.contains(1));
  // The parked tab leaves `recent` but keeps its place in the history, as the next check of the
  // history shows.
  EXPECT_EQ(w.recent, (Ids{0}));

  // A new preview tab, then back to the parked one: it returns (never before
  // the pinned tabs) as the preview, and the other preview is parked.
  w.push_tab("c", table("t2"));
  w.record_activation();
  w.preview = 2;
  EXPECT_EQ(w.history, (Ids{0, 1, 2}));
  w.jump_in_history(1);
  EXPECT_EQ(tab_ids(w), (Ids{0, 1}));
  EXPECT_EQ(w.preview, 1u);
  EXPECT_EQ(active_id(w), 1u);
  EXPECT_TRUE(w.parked.contains(2));
  EXPECT_FALSE(w.parked.contains(1));
}

TEST(WorkspacePreview, GoingBackToAParkedTabActivatesAnEqualTabOpenedMeanwhile) {
  Workspace w = with_tables(2);
  w.preview = 1;
  ASSERT_TRUE(w.close_preview_tab());
  const auto again = w.push_tab("c", table("t1"));  // the same table, a new id
  w.record_activation();
  w.jump_in_history(1);
  EXPECT_EQ(active_id(w), again);
  // The entry of the parked id 1 is rewritten to the new id, 2, so it names an open tab again.
  // Equal neighbours are left standing here.
  EXPECT_EQ(w.history, (Ids{0, again, again}));
  EXPECT_FALSE(w.parked.contains(1));
}

TEST(WorkspacePreview, APreviewHoldingWorkStaysOpenButIsNoLongerThePreview) {
  struct Case {
    const char* what;
    void (*prepare)(Workspace&);
  };
  const Case cases[] = {
      {"pinned", [](Workspace& w) { w.tabs[0].pinned = true; }},
      {"staged edits", [](Workspace& w) { w.staged_edits[0] = 2; }},
      {"edited query",
       [](Workspace& w) {
         w.tabs[0].kind = query("Query 1", "select 1");
         w.tabs[0].kind.as<TabKind::Query>()->sql = "select 2";
       }},
  };
  for (const Case& c : cases) {
    Workspace w = with_tables(1);
    c.prepare(w);
    w.preview = 0;
    // An empty result means no tab was removed; the preview mark is cleared all the same.
    EXPECT_FALSE(w.close_preview_tab()) << c.what;
    EXPECT_EQ(tab_ids(w), (Ids{0})) << c.what;
    EXPECT_FALSE(w.preview) << c.what;
  }
}

TEST(WorkspaceClose, TheNextActiveTabAfterAClose) {
  struct Case {
    const char* what;
    Ids close;
    std::optional<std::size_t> active_before;
    Ids recent;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"an inactive tab keeps the active one", {1}, 3, {3, 1, 2, 0}, 3},
      {"the active tab gives way to the most recently used", {3}, 3, {3, 0, 2, 1}, 0},
      {"no recent tab: the one before", {2}, 2, {}, 1},
      {"no recent tab and none active: the first", {2}, std::nullopt, {}, 0},
      {"the first tab closed: index 0 stays 0", {0}, 0, {}, 1},
      {"every tab closed", {0, 1, 2, 3}, 0, {0}, std::nullopt},
  };
  for (const Case& c : cases) {
    Workspace w = with_tables(4);
    // Overwrites what with_tables left, so each case sets the active index and the recent list on
    // its own. In the third case tab 2 goes with no recent tab to follow it, and the one at index
    // 1 takes over.
    w.active = c.active_before;
    w.recent = c.recent;
    w.close_tabs(c.close);
    EXPECT_EQ(active_id(w), c.expected) << c.what;
  }
}

TEST(WorkspaceClose, ClosingKeepsTheLastTwentyAndForgetsTheMarks) {
  Workspace w = with_tables(25);
  // Tab 3 gets a mark in each map and set kept by id, since one forgotten on closing would stay
  // behind for a tab that is no longer open.
  w.related_filters[3] = {Filter{"id", core::FilterOp::Is, "7"}};
  w.staged_edits[3] = 1;
  w.running.insert(3);
  w.in_transaction.insert(3);
  w.table_modes[3] = TableMode::Design;
  w.last_runs[3] = LastRun{5, 6};
  const auto gen = w.save_generation;
  Ids all = tab_ids(w);
  // One call closes all 25, so the save counter rises once. The first five drop off the reopen
  // list, which therefore begins with id 5.
  w.close_tabs(all);
  EXPECT_TRUE(w.tabs.empty());
  EXPECT_FALSE(w.active);
  ASSERT_EQ(w.closed.size(), 20u);
  EXPECT_EQ(w.closed.front().tab.id, 5u);
  EXPECT_EQ(w.closed.back().tab.id, 24u);
  // The position is the one before the close: the last of 25 tabs was at 24.
  EXPECT_EQ(w.closed.back().position, 24u);
  EXPECT_TRUE(w.staged_edits.empty() && w.running.empty() && w.in_transaction.empty() && w.table_modes.empty() &&
              w.last_runs.empty() && w.related_filters.empty());
  EXPECT_TRUE(w.history.empty());
  EXPECT_EQ(w.save_generation, gen + 1);

  // Unknown ids change nothing.
  const auto rev = w.revision;
  w.close_tabs({77});
  EXPECT_EQ(w.revision, rev);
}

// Tabs 0 to 3 handed out: 0 open, 1 closed, 2 parked as a replaced preview,
// 3 closed and reopened (under a new id); numbers past the last one handed
// out, as agents' sessions use, were never tabs of this workspace.
TEST(WorkspaceClose, AClosedTabIsOneHandedOutThatIsNeitherOpenNorParked) {
  Workspace w = with_tables(4);
  w.close_tabs({1});
  w.preview = 2;
  // Tab 2 stood at index 1 once tab 1 was closed; the result is that position, not the id.
  ASSERT_EQ(w.close_preview_tab(), 1u);
  ASSERT_TRUE(w.parked.contains(2));
  w.close_tabs({3});
  // Gets the new id 4, so 5 is the first number not handed out.
  const std::uint64_t reopened = w.push_tab("c", table("t3"));

  const struct {
    std::uint64_t id;
    bool closed;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {reopened, false}, {reopened + 1, false},
               {std::uint64_t{1} << 52, false}};
  for (const auto& c : cases) EXPECT_EQ(w.closed_tab(c.id), c.closed) << c.id;
}

TEST(WorkspaceClose, HistoryNeighboursThatMeetCollapse) {
  Workspace w = with_tables(3);      // 0, 1, 2
  ASSERT_TRUE(w.activate_tab(0));    // 0 1 2 0
  ASSERT_TRUE(w.activate_tab(1));    // 0 1 2 0 1
  w.close_tabs({2});                 // 0 1 0 1 after the repair
  EXPECT_EQ(w.history, (Ids{0, 1, 0, 1}));
  EXPECT_EQ(w.history_cursor, 3u);
  w.close_tabs({1});
  // Without tab 1 the entries 0 and 0 would stand side by side; they become one, and the cursor
  // follows.
  EXPECT_EQ(w.history, (Ids{0}));
  EXPECT_EQ(w.history_cursor, 0u);
}

TEST(WorkspaceTableMode, OnlyARealChangeIsStoredAndItIsNotSaved) {
  Workspace w = with_tables(1);
  const auto rev = w.revision;
  const auto gen = w.save_generation;
  // Data is what a tab without an entry shows, so setting it first stores nothing.
  w.set_table_mode(0, TableMode::Data);
  EXPECT_TRUE(w.table_modes.empty());
  EXPECT_EQ(w.revision, rev);
  w.set_table_mode(0, TableMode::Structure);
  w.set_table_mode(0, TableMode::Data);
  // After Structure the return to Data is a real change: it is stored, even though it is the
  // default.
  EXPECT_EQ(w.table_modes.at(0), TableMode::Data);
  EXPECT_EQ(w.revision, rev + 2);
  // Saving goes by this counter, so a change of mode asks for no write.
  EXPECT_EQ(w.save_generation, gen);
  w.set_table_mode(9, TableMode::Design);
  EXPECT_FALSE(w.table_modes.contains(9));
}

TEST(WorkspacePins, PinnedTabsMoveFirstKeepingTheirOrder) {
  Workspace w = with_tables(4);
  w.tabs[1].pinned = true;
  w.tabs[3].pinned = true;
  w.order_pinned_first();
  // The unpinned tabs 0 and 2 keep their order as well, so the move has to be a stable one.
  EXPECT_EQ(tab_ids(w), (Ids{1, 3, 0, 2}));
}

TEST(WorkspaceConnectionClose, ClosesEveryTabAndMemoryOfTheConnection) {
  Workspace w;
  for (const char* connection : {"a", "b", "a", "b"}) {
    w.push_tab(connection, table(connection));
    w.record_activation();
  }  // ids 0 a, 1 b, 2 a, 3 b; active 3
  w.close_tabs({0});           // "a" in the reopen list
  w.staged_edits[2] = 4;
  w.running.insert(2);
  w.in_transaction.insert(2);
  w.preview = 2;
  ASSERT_TRUE(w.activate_tab(2));
  const auto rev = w.revision;
  const auto gen = w.save_generation;

  w.close_connection_tabs("a");
  EXPECT_EQ(tab_ids(w), (Ids{1, 3}));
  // By recent use tab 3 would follow, since it was active just before 2; closing a connection
  // takes the first open tab instead, unlike close_tabs.
  EXPECT_EQ(active_id(w), 1u) << "the active tab went: the first open tab";
  EXPECT_TRUE(w.closed.empty());
  EXPECT_FALSE(w.preview);
  EXPECT_TRUE(w.staged_edits.empty() && w.running.empty() && w.in_transaction.empty());
  for (auto id : w.history) EXPECT_TRUE(id == 1 || id == 3);
  for (auto id : w.recent) EXPECT_TRUE(id == 1 || id == 3);
  EXPECT_EQ(w.revision, rev + 1);
  EXPECT_EQ(w.save_generation, gen + 1);

  // Another connection's tabs: the active tab stays, at its new index.
  ASSERT_TRUE(w.activate_tab(3));
  w.push_tab("z", table("z"));
  ASSERT_TRUE(w.activate_tab(3));
  // Put in by hand at the front, so that the active tab's index has to fall when "y" goes. The
  // insert does not adjust `active`; the next line does, moving it from 1 to 2.
  w.tabs.insert(w.tabs.begin(), Tab{50, "y", std::nullopt, table("y"), false});
  w.active = 2;
  w.close_connection_tabs("y");
  EXPECT_EQ(active_id(w), 3u);
  EXPECT_EQ(w.active, 1u);

  // The last connection with tabs: nothing stays active.
  w.close_connection_tabs("b");
  w.close_connection_tabs("z");
  EXPECT_TRUE(w.tabs.empty());
  EXPECT_FALSE(w.active);
}

TEST(WorkspaceConnectionClose, ReopenEntriesAloneGoWithoutARevision) {
  Workspace w = with_tables(2, "gone");
  w.push_tab("kept", table("k"));
  w.record_activation();
  w.close_tabs({0, 1});
  ASSERT_EQ(w.closed.size(), 2u);
  const auto rev = w.revision;
  const auto cursor_tab = w.history.at(w.history_cursor);
  w.close_connection_tabs("gone");
  EXPECT_TRUE(w.closed.empty());
  // Only the reopen list lost entries, and no open tab went, so `revision` stays.
  EXPECT_EQ(w.revision, rev);
  EXPECT_EQ(w.history.at(w.history_cursor), cursor_tab);
}

}  // namespace
}  // namespace vesk::engine
