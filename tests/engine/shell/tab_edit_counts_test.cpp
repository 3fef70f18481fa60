/*
 * Checks how staged and kept table edits become a count per tab in the workspace, and how those
 * counts feed the report of unsaved work. Tests put drafts straight into the engine's table states
 * or kept drafts, call refresh_tab_edit_counts, then read the result from staged_edits. Connection
 * "c" has an open handle on database "shop" and "d" has none, which decides where a tab's edits
 * are looked up. Nothing is recounted until the refresh is called, so each change to a draft is
 * followed by one.
 */
#include "engine/shell/tab_edit_counts.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/sessions/open_handles.h"
#include "engine/shell/open_tabs.h"
#include "engine/shell/shell_fixture.h"
#include "engine/support/table_drafts.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

// The table keys of staged work carry this same number, which ties them to the handle that SetUp
// opens for "c".
constexpr std::uint64_t handle = 4;

class TabEditCountsTest : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    insert_open_handle(engine(), handle, postgres("c"), std::string("shop"));
  }

  // Gives nullopt when the tab has no entry, so a test can tell a removed count from a stored
  // zero.
  std::optional<std::uint64_t> count_of(std::uint64_t tab) {
    return edit([&](Workspace& w) -> std::optional<std::uint64_t> {
      auto it = w.staged_edits.find(tab);
      if (it == w.staged_edits.end()) return std::nullopt;
      return it->second;
    });
  }

  // Writes the draft under the map's own mutex. A second draft with the same key replaces the
  // first.
  void keep_closed_draft(const std::string& key, StagedCounts counts) {
    KeptDrafts& drafts = engine().tables->kept_drafts();
    std::lock_guard guard(drafts.mutex);
    drafts.map[key] = KeptDraft{{}, test::draft_with(counts)};
  }
};

TEST_F(TabEditCountsTest, APreviewTabThatGainsAnEditStaysWhenTheNextPreviewOpens) {
  auto first = open_table_tab(engine_, "c", "public", "a", true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->workspace.preview, first->id);

  test::stage_table(engine(), handle, {"public", "a", handle}, {.changed = 1});
  refresh_tab_edit_counts(engine());
  EXPECT_EQ(count_of(first->id), 1u);
  // The refresh clears the preview mark together with setting the count. Were tab "a" still the
  // preview, opening "b" as a preview would reuse its place and the strip would end with one tab.
  EXPECT_FALSE(edit([](Workspace& w) { return w.preview; }));

  auto second = open_table_tab(engine_, "c", "public", "b", true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->created);
  EXPECT_EQ(strip(), (std::vector<std::uint64_t>{first->id, second->id}));
}

TEST_F(TabEditCountsTest, TwoTabsOfOneTableShareTheCountAndLoseItInOneEvent) {
  const std::uint64_t a = table_tab("c", "public", "t");
  const std::uint64_t b = table_tab("c", "public", "t");
  // Same schema and table name as the other two, but on "d", so edits staged under the handle of
  // "c" must not reach it.
  const std::uint64_t other = table_tab("d", "public", "t");
  (void)workspace_events();

  test::stage_table(engine(), handle, {"public", "t", handle}, {.added = 2, .deleted = 1});
  refresh_tab_edit_counts(engine());
  // Added, changed and deleted rows are summed: 2 added + 1 deleted = 3. Both tabs show the full
  // sum, not a share of it.
  EXPECT_EQ(count_of(a), 3u);
  EXPECT_EQ(count_of(b), 3u);
  EXPECT_FALSE(count_of(other));
  EXPECT_EQ(workspace_events(), 1);

  refresh_tab_edit_counts(engine());
  EXPECT_EQ(workspace_events(), 0) << "nothing changed";

  // Staging an empty draft takes the entries away instead of leaving them at zero.
  test::stage_table(engine(), handle, {"public", "t", handle}, {});
  refresh_tab_edit_counts(engine());
  EXPECT_FALSE(count_of(a));
  EXPECT_FALSE(count_of(b));
  EXPECT_EQ(workspace_events(), 1);
}

TEST_F(TabEditCountsTest, ATableOpenNowhereCountsItsKeptDraft) {
  // "d" is not open: its tab's table is counted from the kept draft under
  // the tab's database.
  const std::uint64_t tab = table_tab("d", "public", "t");
  // The database is part of the kept draft's key, so the tab needs "sales" before the refresh can
  // find the draft stored below.
  edit([](Workspace& w) { w.tabs.back().database = "sales"; });
  const std::uint64_t pseudo = table_tab("d", std::string(result_pseudo_schema), "r");
  keep_closed_draft(*kept_draft_key_of("d", "sales", "public", "t"), {.changed = 1, .added = 1});
  // A draft is stored for the result tab's table as well, yet the refresh must give that tab no
  // count.
  keep_closed_draft("d\x1f\x1f\x01result\x1fr", {.added = 1});

  refresh_tab_edit_counts(engine());
  EXPECT_EQ(count_of(tab), 2u);
  EXPECT_FALSE(count_of(pseudo));

  // A table state, even an empty one, hides the kept draft of its table.
  const std::uint64_t open_tab = table_tab("c", "public", "k");
  edit([](Workspace& w) { w.tabs.back().database = "shop"; });
  // The table is on the open connection but has no table state yet, so the kept draft still
  // supplies the count of 1.
  test::keep_table_draft(engine(), handle, {"public", "k", handle}, {.added = 1});
  refresh_tab_edit_counts(engine());
  EXPECT_EQ(count_of(open_tab), 1u);
  // Opening a view creates a table state without edits. From then on the state is what counts, and
  // the tab loses its entry although the kept draft was not removed here.
  engine().tables->open_view(handle, TableKey{"public", "k", handle});
  refresh_tab_edit_counts(engine());
  EXPECT_FALSE(count_of(open_tab));
}

TEST_F(TabEditCountsTest, TheReportLeavesOutKeptWorkAndQueryText) {
  EXPECT_FALSE(unsaved_report(engine()));
  query_tab("c", "select 2", "select 1");
  EXPECT_FALSE(unsaved_report(engine())) << "query text is not counted";

  const std::uint64_t kept = table_tab("c", "public", "t");
  test::stage_table(engine(), handle, {"public", "t", handle}, {.changed = 1});
  EXPECT_FALSE(unsaved_report(engine())) << "the staged edits were kept";

  {
    KeptDrafts& drafts = engine().tables->kept_drafts();
    std::lock_guard guard(drafts.unkept_mutex);
    // Listing the table as unkept is what makes its staged edit reportable. The set has its own
    // mutex, separate from the one that guards the draft map.
    drafts.unkept.insert(TableKey{"public", "t", handle});
  }
  // A second tab on the same table, so it shares the staged edit. Being in a transaction, it is
  // counted there only, which is why the report has 2 tabs, 1 transaction and 1 edit, not 2 edits.
  const std::uint64_t in_tx = table_tab("c", "public", "t");
  edit([&](Workspace& w) { w.in_transaction.insert(in_tx); });
  const auto report = unsaved_report(engine());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ids, (std::vector<std::uint64_t>{kept, in_tx}));
  EXPECT_EQ(report->work, (UnsavedWork{.tabs = 2, .transactions = 1, .edits = 1}));
  EXPECT_EQ(report->summary, "2 tabs have an uncommitted transaction or unsaved edits.");
}

}  // namespace
}  // namespace vesk::engine
