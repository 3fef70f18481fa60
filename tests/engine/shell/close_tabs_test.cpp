/*
 * Closes tabs by scope or by id and checks what goes with them. An unforced close that would lose
 * work closes nothing and returns a prompt describing it, and a forced one goes ahead. Closing
 * also cleans up state held outside the workspace: the tab's session goes with the tab, while the
 * table's view and kept draft stay until the last tab on that table is gone. The fixture plants
 * drafts in the engine's map under its mutex, and saving them to the store is a separate step.
 */
#include "engine/shell/close_tabs.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/runs/tab_session_table.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/tab_edit_counts.h"
#include "engine/shell/shell_fixture.h"
#include "engine/tables/kept_drafts.h"
#include "engine/support/table_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

class CloseTabsTest : public test::ShellFixture {
 protected:
  // A pinned table tab, then three clean query tabs: ids 0, 1, 2, 3.
  void four_tabs() {
    // A fresh Workspace also restarts the ids, so the tabs get 0 to 3 again however often this
    // runs.
    edit([](Workspace& w) { w = Workspace{}; });
    table_tab("c", "public", "p");
    edit([](Workspace& w) { w.tabs[0].pinned = true; });
    for (int i = 0; i < 3; ++i) query_tab("c");
  }

  // An empty string means there is no row, which differs from "{}", a row that holds no drafts.
  std::string stored_drafts() {
    auto rows = raw_->rows("SELECT value FROM ui_state WHERE key = 'ui.drafts'");
    return rows.empty() ? std::string() : rows.front();
  }

  bool kept(const std::string& key) {
    KeptDrafts& drafts = engine().tables->kept_drafts();
    std::lock_guard guard(drafts.mutex);
    return drafts.map.contains(key);
  }

  // A kept draft of a table whose connection is not open.
  void keep_closed_draft(const std::string& key, StagedCounts counts) {
    KeptDrafts& drafts = engine().tables->kept_drafts();
    std::lock_guard guard(drafts.mutex);
    // Changes the map in memory and replaces a draft already under this key. The stored row
    // follows when write_kept_drafts is called.
    drafts.map[key] = KeptDraft{{}, test::draft_with(counts)};
  }

  void write_kept_drafts() {
    KeptDrafts& drafts = engine().tables->kept_drafts();
    // The lock is held through the save because the map itself is handed over, and it must not
    // change while it is being written.
    std::lock_guard guard(drafts.mutex);
    ASSERT_TRUE(save_kept_drafts(engine(), drafts.map));
  }
};

TEST_F(CloseTabsTest, ScopesChooseTheirTabsAndSparePinnedOnes) {
  struct Case {
    CloseScope scope;
    std::uint64_t id;
    Ids closed;
  };
  // Pinned tab 0 closes when it is named through the Tab scope, but the wider scopes pass over it.
  // With the unknown id 99, Tab and Right find nothing to close, while Others has no tab to spare
  // and closes all the unpinned ones.
  const Case cases[] = {
      {CloseScope::Tab, 0, {0}},          {CloseScope::Tab, 99, {}},
      {CloseScope::Others, 1, {2, 3}},    {CloseScope::Others, 99, {1, 2, 3}},
      {CloseScope::Right, 1, {2, 3}},     {CloseScope::Right, 3, {}},
      {CloseScope::Right, 99, {}},        {CloseScope::All, 0, {1, 2, 3}},
      {CloseScope::Saved, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the one before has closed some of the tabs.
    four_tabs();
    const CloseTabsResult result = close_tabs_by_scope(engine_, c.scope, c.id, false);
    EXPECT_EQ(result.closed, c.closed) << static_cast<int>(c.scope) << " " << c.id;
    EXPECT_FALSE(result.prompt);
    Ids left;
    for (std::uint64_t id : {0, 1, 2, 3}) {
      if (std::find(c.closed.begin(), c.closed.end(), id) == c.closed.end()) left.push_back(id);
    }
    EXPECT_EQ(strip(), left);
    EXPECT_EQ(result.workspace.tabs.size(), left.size());
  }
}

TEST_F(CloseTabsTest, IdsCloseOpenTabsPinnedOnesTooAndTheLastTabLeavesNothingActive) {
  four_tabs();
  // The unforced result comes in strip order and drops the unknown 77, so {3, 77, 0} gives {0, 3}.
  // The forced call below also drops 77 but keeps the caller's order, {3, 0}.
  const CloseTabsResult some = close_tabs_by_ids(engine_, {3, 77, 0}, false);
  EXPECT_EQ(some.closed, (Ids{0, 3}));
  EXPECT_EQ(strip(), (Ids{1, 2}));
  four_tabs();
  EXPECT_EQ(close_tabs_by_ids(engine_, {3, 77, 0}, true).closed, (Ids{3, 0})) << "forced: the list as given";

  edit([](Workspace& w) { w = Workspace{}; });
  const std::uint64_t only = query_tab("c");
  const CloseTabsResult last = close_tabs_by_ids(engine_, {only}, false);
  EXPECT_EQ(last.closed, (Ids{only}));
  EXPECT_TRUE(last.workspace.tabs.empty());
  // With no tab left there is nothing to activate, so active has to be empty and must not keep the
  // id of the closed tab.
  EXPECT_FALSE(last.workspace.active);
  EXPECT_TRUE(last.workspace.can_reopen);
}

TEST_F(CloseTabsTest, UnsavedWorkAsksFirstAndForceClosesAll) {
  const std::uint64_t clean = query_tab("c");
  // Two differing texts make this query count as edited, unlike the clean one above.
  const std::uint64_t edited = query_tab("c", "select 2", "select 1");
  const std::uint64_t running = query_tab("c");
  const std::uint64_t staged = table_tab("c", "public", "t");
  // The database part of the key is empty because the tab was created without one. With another
  // database in the key, the draft wouldn't belong to this tab.
  keep_closed_draft(*kept_draft_key_of("c", "", "public", "t"), {.added = 2});
  edit([&](Workspace& w) { w.running.insert(running); });
  // The draft was put straight into the map, so the counts have to be refreshed before the tab is
  // seen as having edits.
  refresh_tab_edit_counts(engine());
  (void)workspace_events();

  // "saved" leaves the edited query and the staged table, but the running
  // query stops the close.
  const CloseTabsResult asked = close_tabs_by_scope(engine_, CloseScope::Saved, 0, false);
  EXPECT_TRUE(asked.closed.empty());
  ASSERT_TRUE(asked.prompt);
  // The ids are the tabs that the close would take, including the clean one, while work.tabs
  // counts just the one with something to lose. The clean tab stays open too: the close happens as
  // a whole or not at all.
  EXPECT_EQ(asked.prompt->ids, (Ids{clean, running}));
  EXPECT_EQ(asked.prompt->work, (UnsavedWork{.tabs = 1, .running = 1}));
  EXPECT_EQ(asked.prompt->summary, "1 tab has a running query.");
  EXPECT_EQ(asked.prompt->consequences, "Running queries will be stopped.");
  EXPECT_EQ(strip(), (Ids{clean, edited, running, staged}));
  EXPECT_EQ(workspace_events(), 0);

  const CloseTabsResult forced = close_tabs_by_scope(engine_, CloseScope::Saved, 0, true);
  EXPECT_EQ(forced.closed, (Ids{clean, running}));
  EXPECT_FALSE(forced.prompt);
  EXPECT_EQ(strip(), (Ids{edited, staged}));
  // Two tabs closed, but the workspace is announced once.
  EXPECT_EQ(workspace_events(), 1);

  const CloseTabsResult all = close_tabs_by_scope(engine_, CloseScope::All, 0, false);
  ASSERT_TRUE(all.prompt);
  // The running query is gone by now. The two tabs left, the edited query and the staged table,
  // are both counted.
  EXPECT_EQ(all.prompt->work, (UnsavedWork{.tabs = 2, .edits = 2}));
  EXPECT_EQ(all.prompt->summary, "2 tabs have unsaved edits.");
}

TEST_F(CloseTabsTest, ATableLosesItsStateAndKeptDraftWhenItsLastTabCloses) {
  constexpr std::uint64_t handle = 4;
  insert_open_handle(engine(), handle, postgres("c"), std::string("shop"));
  const TableKey table{"public", "t", handle};
  // The table gets both a live staged state and a kept draft, since closing its last tab has to
  // remove the two of them.
  test::stage_table(engine(), handle, table, {.changed = 1});
  test::keep_table_draft(engine(), handle, table, {.changed = 1});
  write_kept_drafts();
  const std::string key = *kept_draft_key(engine(), handle, "public", "t");
  const std::uint64_t first = table_tab("c", "public", "t");
  const std::uint64_t second = table_tab("c", "public", "t");
  {
    // Gives the first tab a session of its own, which shows below that sessions go per tab and not
    // per table.
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions[TabKey{handle, first}] = new_tab_session(handle, 1);
  }

  const CloseTabsResult asked = close_tabs_by_ids(engine_, {first}, false);
  ASSERT_TRUE(asked.prompt);
  EXPECT_EQ(asked.prompt->work, (UnsavedWork{.tabs = 1, .edits = 1}));

  ASSERT_EQ(close_tabs_by_ids(engine_, {first}, true).closed, (Ids{first}));
  // The second tab still shows the same table, so its staged work has to outlive the first tab.
  EXPECT_TRUE(engine().tables->has_view(handle, table));
  EXPECT_TRUE(kept(key));
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    EXPECT_FALSE(engine().tab_sessions->sessions.contains(TabKey{handle, first}));
  }

  // Now no tab refers to the table, so its view and its kept draft go as well.
  ASSERT_EQ(close_tabs_by_ids(engine_, {second}, true).closed, (Ids{second}));
  EXPECT_FALSE(engine().tables->has_view(handle, table));
  EXPECT_FALSE(kept(key));
  EXPECT_EQ(stored_drafts().find("\x1ft\""), std::string::npos) << stored_drafts();
}

TEST_F(CloseTabsTest, AClosedConnectionsTableLosesItsKeptDraftToo) {
  const std::string key = *kept_draft_key_of("c", "shop", "public", "t");
  keep_closed_draft(key, {.added = 1});
  write_kept_drafts();
  const std::uint64_t tab = table_tab("c", "public", "t");
  // The draft's key includes the database "shop", so the tab needs the same one to be matched with
  // it.
  edit([&](Workspace& w) { w.tabs.back().database = "shop"; });

  const CloseTabsResult asked = close_tabs_by_ids(engine_, {tab}, false);
  ASSERT_TRUE(asked.prompt) << "the kept draft's edits are counted";
  EXPECT_EQ(close_tabs_by_ids(engine_, {tab}, true).closed, (Ids{tab}));
  EXPECT_FALSE(kept(key));
  // The connection was never opened here, so the key has to come from the tab itself. The row
  // stays, holding an empty object.
  EXPECT_EQ(stored_drafts(), "{}");
}

TEST_F(CloseTabsTest, TabsOnAConnectionCountOnlyItsExactKeyWithoutEdits) {
  const std::uint64_t in_tx = query_tab("c");
  const std::uint64_t running = query_tab("c@other");
  query_tab("c", "select 2", "select 1");
  edit([&](Workspace& w) {
    w.in_transaction.insert(in_tx);
    w.running.insert(running);
  });
  // "c@other" begins with "c" but is a different key, so its running query isn't counted here. The
  // edited query is on "c" and is left out too, which keeps tabs at 1.
  EXPECT_EQ(tabs_on_connection(engine(), "c"), (UnsavedWork{.tabs = 1, .transactions = 1}));
  EXPECT_EQ(tabs_on_connection(engine(), "c@other"), (UnsavedWork{.tabs = 1, .running = 1}));
  // A connection without tabs gives the empty count.
  EXPECT_EQ(tabs_on_connection(engine(), "d"), UnsavedWork{});
}

}  // namespace
}  // namespace vesk::engine
