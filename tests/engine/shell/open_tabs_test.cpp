/*
 * Covers the life of table, related, query and result tabs: opening, previewing, finding again,
 * closing, reopening and updating. The engine calls act on the workspace held by the fixture, and
 * the tests compare the ids in the strip in order, because the position of a tab matters as much
 * as its presence. Calls that change nothing are recognised by an unchanged revision or by the
 * absence of events.
 */
#include "engine/shell/open_tabs.h"

#include <gtest/gtest.h>

#include "engine/settings/apply_settings_patch.h"
#include "engine/shell/close_tabs.h"
#include "engine/shell/result_tabs.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

class OpenTabsTest : public test::ShellFixture {
 protected:
  // Returns 0 after recording a failure, so later comparisons still run. Tests that need the
  // created flag or expect an error call open_table_tab themselves.
  std::uint64_t open(std::string_view name, bool preview = false, std::string_view key = "c") {
    auto opened = open_table_tab(engine_, key, "public", name, preview);
    EXPECT_TRUE(opened);
    return opened ? opened->id : 0;
  }

  // Copies the id out under the lock; it is empty when no tab is the preview.
  std::optional<std::uint64_t> preview() {
    return edit([](Workspace& w) { return w.preview; });
  }
};

TEST_F(OpenTabsTest, APreviewIsReplacedInPlaceUntilItIsKept) {
  const std::uint64_t left = open("left");
  const std::uint64_t a = open("a", true);
  const std::uint64_t right = open("right");
  EXPECT_EQ(preview(), a);

  // The new preview takes the slot of the old one, between the two permanent tabs, instead of
  // going to the end.
  const std::uint64_t b = open("b", true);
  EXPECT_EQ(strip(), (Ids{left, b, right}));
  EXPECT_EQ(preview(), b);

  // Opened again without preview, the preview tab becomes permanent.
  auto again = open_table_tab(engine_, "c", "public", "b", false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->id, b);
  EXPECT_FALSE(preview());
  // With b now permanent there is no preview to replace, so c is added at the end.
  const std::uint64_t c = open("c", true);
  EXPECT_EQ(strip(), (Ids{left, b, right, c}));

  // A pinned preview stays where it is.
  edit([&](Workspace& w) { w.tabs[*w.index_of(c)].pinned = true; });
  // Replacing c would lose a tab the user pinned, so d is added after it even though c was opened
  // as a preview.
  const std::uint64_t d = open("d", true);
  EXPECT_EQ(strip(), (Ids{left, b, right, c, d}));
}

TEST_F(OpenTabsTest, PreviewTabsOffOpensNormalTabsAndUnknownKeysFail) {
  ASSERT_TRUE(apply_settings_patch(engine_, base::json::Value(base::json::Object{
                                                {"general", base::json::Value(base::json::Object{
                                                                {"preview_tabs", base::json::Value(false)}})}})));
  // With the setting off the preview argument has no effect, and the tab is a permanent one from
  // the start.
  const std::uint64_t a = open("a", true);
  EXPECT_FALSE(preview());
  EXPECT_NE(open("b", true), a);

  (void)workspace_events();
  auto unknown = open_table_tab(engine_, "gone", "public", "a", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "There is no saved connection with that id");
  EXPECT_EQ(workspace_events(), 0);
}

TEST_F(OpenTabsTest, RelatedTabsMatchTheirFiltersInOrder) {
  const std::vector<Filter> ab{{"a", core::FilterOp::Is, "1"}, {"b", core::FilterOp::Is, "2"}};
  // The same two conditions with their order swapped.
  const std::vector<Filter> ba{ab[1], ab[0]};
  auto first = open_related_tab(engine_, "c", "public", "t", ab);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);

  // The plain table tab is another tab.
  const std::uint64_t plain = open("t");
  EXPECT_NE(plain, first->id);

  // Leaves the tab in another mode, so that the reply below shows that finding it again also
  // returns it to its data.
  edit([&](Workspace& w) { w.set_table_mode(first->id, TableMode::Structure); });
  auto same = open_related_tab(engine_, "c", "public", "t", ab);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->created);
  EXPECT_EQ(same->id, first->id);
  EXPECT_EQ(same->workspace.tabs.front().mode, "data");

  // Filters are compared as a list: a=1, b=2 and b=2, a=1 select the same rows but count as
  // different tabs.
  auto other_order = open_related_tab(engine_, "c", "public", "t", ba);
  ASSERT_TRUE(other_order);
  EXPECT_TRUE(other_order->created);

  // The strip now holds two tabs on public.t without filters, and the search has to settle for one
  // of them.
  clear_related_filters(engine_, first->id);
  EXPECT_EQ(open("t"), first->id) << "now plain, and first in the strip";
}

TEST_F(OpenTabsTest, ReopenBringsTabsBackUnderNewIdsAtTheirPlaces) {
  const std::uint64_t a = open("a");
  const std::uint64_t b = open("b");
  const std::uint64_t c = open("c");
  // Each closed tab keeps the place it had at that moment: a was at 0 in [a, b, c], then c at 1 in
  // [b, c]. Reopening runs backwards, so c returns to 1, giving [b, c], and a to 0, giving [a, b,
  // c]. Another order would put them in the wrong places.
  close_tabs_by_ids(engine_, {a}, false);
  close_tabs_by_ids(engine_, {c}, false);

  ReopenResult newest = reopen_closed_tab(engine_);
  ASSERT_TRUE(newest.id);
  // Ids are not used again, so one held from before the close can't point at the reopened tab.
  EXPECT_GT(*newest.id, c);
  EXPECT_EQ(strip(), (Ids{b, *newest.id}));
  ReopenResult next = reopen_closed_tab(engine_);
  EXPECT_EQ(strip(), (Ids{*next.id, b, *newest.id}));
  EXPECT_EQ(next.workspace.active, *next.id);

  // An equal tab already open is activated instead.
  const std::uint64_t d = open("d");
  close_tabs_by_ids(engine_, {d}, false);
  const std::uint64_t d_again = open("d");
  // The remembered d equals the tab opened since, so reopening returns that tab's id and makes no
  // duplicate.
  EXPECT_EQ(reopen_closed_tab(engine_).id, d_again);

  // A removed connection's tab is forgotten.
  const std::uint64_t gone = open("x", false, "d");
  close_tabs_by_ids(engine_, {gone}, false);
  // Removes the row directly in the database, so the engine learns of it when it tries to reopen
  // the tab.
  raw_->exec("DELETE FROM connections WHERE id = 'd'");
  EXPECT_FALSE(reopen_closed_tab(engine_).id);
  // The entry must be dropped as well as skipped, or it would stand in the way of older closed
  // tabs at each later attempt.
  EXPECT_TRUE(edit([](Workspace& w) { return w.closed.empty(); }));
}

TEST_F(OpenTabsTest, QueryTextUpdatesOnlyAQueryTabThatDiffers) {
  const std::uint64_t query = query_tab("c", "select 1", "select 1");
  const std::uint64_t table = open("t");
  const std::uint64_t rev = get_rev();
  // Equal text, a tab that is not a query and an id that doesn't exist are all answered with the
  // current workspace and no error.
  EXPECT_EQ(update_tab_query(engine_, query, "select 1").rev, rev);
  EXPECT_EQ(update_tab_query(engine_, table, "select 2").rev, rev);
  EXPECT_EQ(update_tab_query(engine_, 99, "select 2").rev, rev);
  const WorkspaceDto changed = update_tab_query(engine_, query, "select 2");
  EXPECT_GT(changed.rev, rev);
  const auto& kind = std::get<TabKindDto::Query>(changed.tabs.front().kind.value);
  EXPECT_EQ(kind.sql, "select 2");
  // The text the tab was opened with stays as it was; its difference from the current text is what
  // makes the tab count as edited.
  EXPECT_EQ(kind.opened_sql, "select 1");
  EXPECT_TRUE(kind.edited);
}

TEST_F(OpenTabsTest, ResultTabsAreTitledByStatementAndHoldTheirRun) {
  ResultToOpen result{{}, std::make_shared<const HeldRows>(), 0};
  const OpenTabResult first = open_result_tab(engine_, 4, "c", 0, result);
  // The same statement opened twice gives two tabs with the same title; nothing is looked up here.
  const OpenTabResult second = open_result_tab(engine_, 4, "c", 0, result);
  const OpenTabResult third = open_result_tab(engine_, 4, "c", 2, result);
  EXPECT_TRUE(first.created);
  EXPECT_NE(first.id, second.id);
  ASSERT_EQ(third.workspace.tabs.size(), 3u);
  // Statements are counted from 0 and titles from 1, so index 0 gives "Result 1" and index 2 gives
  // "Result 3".
  EXPECT_EQ(third.workspace.tabs[0].title, "Result 1");
  EXPECT_EQ(third.workspace.tabs[1].title, "Result 1");
  EXPECT_EQ(third.workspace.tabs[2].title, "Result 3");
  EXPECT_EQ(third.workspace.tabs[2].row_count, 0u);
  EXPECT_EQ(third.workspace.active, third.id);
}

}  // namespace
}  // namespace vesk::engine
