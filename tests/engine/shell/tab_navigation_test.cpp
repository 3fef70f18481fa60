/*
 * Drives the commands that move, pin, select and walk through tabs, and checks the order of the
 * strip, the active tab and the revision. Each test starts from a strip built by tabs(), where a
 * tab's id equals its first index, so expected orders can be written as plain ids. Commands that
 * change nothing must keep the revision and publish no event.
 */
#include "engine/shell/tab_navigation.h"

#include <gtest/gtest.h>

#include "engine/shell/close_tabs.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

class TabNavigationTest : public test::ShellFixture {
 protected:
  // Tabs 0..n-1, the pinned ones first; the last is active.
  void tabs(std::size_t n, std::size_t pinned = 0) {
    edit([&](Workspace& w) {
      // Starting from an empty workspace restarts the ids at 0, so a rebuilt strip has the same
      // ids as the one before.
      w = Workspace{};
      for (std::size_t i = 0; i < n; ++i) {
        w.insert_tab_at("c", "public", "t" + std::to_string(i), i);
        w.tabs.back().pinned = i < pinned;
        // Recorded for each tab in turn, which gives a history of 0, 1, ... n-1 for back and
        // forward to walk.
        w.record_activation();
      }
    });
  }

  std::optional<std::uint64_t> active() {
    return edit([](Workspace& w) -> std::optional<std::uint64_t> {
      if (const Tab* tab = w.active_tab()) return tab->id;
      return std::nullopt;
    });
  }
};

TEST_F(TabNavigationTest, MovedTabsLandBeforeTheSlotAndNeverAmongPinnedOnes) {
  struct Case {
    std::size_t pinned;
    Ids ids;
    std::uint64_t slot;
    Ids strip;
  };
  // The slot counts positions in the strip before the move: {0, 1} to slot 3 lands before tab 3,
  // giving 2, 0, 1, 3. Repeated and unknown ids are ignored and a slot past the end means the end.
  // Moved tabs keep their strip order, so {2, 0} lands as 0, 2. With two pinned tabs, tab 3 sent
  // to slot 0 stops at index 2, and pinned tab 0 sent to slot 4 stops at index 1.
  const Case cases[] = {
      {0, {0, 1}, 3, {2, 0, 1, 3}},
      {0, {3}, 0, {3, 0, 1, 2}},
      {0, {1, 1, 77}, 99, {0, 2, 3, 1}},
      {0, {2, 0}, 2, {1, 0, 2, 3}},
      {2, {3}, 0, {0, 1, 3, 2}},
      {2, {0}, 4, {1, 0, 2, 3}},
      {0, {77}, 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    tabs(4, c.pinned);
    move_tabs(engine_, c.ids, c.slot);
    EXPECT_EQ(strip(), c.strip) << "slot " << c.slot;
    EXPECT_EQ(active(), 3u) << "the active tab moves with its index";
  }
}

TEST_F(TabNavigationTest, PinningMovesToTheEdgeOfThePinnedGroup) {
  tabs(5);
  toggle_tab_pin(engine_, 4);
  EXPECT_EQ(strip(), (Ids{4, 0, 1, 2, 3}));
  toggle_tab_pin(engine_, 2);
  EXPECT_EQ(strip(), (Ids{4, 2, 0, 1, 3}));
  // Unpinning puts the tab first among the unpinned ones: with only 2 still pinned, tab 4 lands at
  // index 1.
  toggle_tab_pin(engine_, 4);
  EXPECT_EQ(strip(), (Ids{2, 4, 0, 1, 3}));
  EXPECT_EQ(active(), 4u);

  const std::uint64_t rev = get_rev();
  EXPECT_EQ(toggle_tab_pin(engine_, 77).rev, rev);
}

TEST_F(TabNavigationTest, BackAndForwardStopAtTheEndsOfTheHistory) {
  tabs(3);
  (void)workspace_events();
  const std::uint64_t rev = get_rev();
  EXPECT_EQ(navigate_forward(engine_).rev, rev);
  EXPECT_EQ(workspace_events(), 0);

  EXPECT_EQ(navigate_back(engine_).active, 1u);
  EXPECT_EQ(navigate_back(engine_).active, 0u);
  // The third step back has nowhere to go, so it answers with tab 0 still active.
  const WorkspaceDto first = navigate_back(engine_);
  EXPECT_EQ(first.active, 0u);
  EXPECT_FALSE(first.can_back);
  EXPECT_EQ(navigate_forward(engine_).active, 1u);

  // A closed tab leaves the history: back from B goes to A.
  tabs(3);
  close_tabs_by_ids(engine_, {2}, false);
  const WorkspaceDto after = get_workspace(engine_);
  // The history 0, 1, 2 loses its last entry, so tab 1 is current and "t0" is the tab behind it.
  EXPECT_EQ(after.active, 1u);
  EXPECT_EQ(after.back_label, "t0");
  EXPECT_EQ(navigate_back(engine_).active, 0u);
}

TEST_F(TabNavigationTest, CommandsThatChangeNothingKeepTheRevision) {
  tabs(2);
  edit([](Workspace& w) { w.preview = 0; });
  get_workspace(engine_);
  (void)workspace_events();
  const std::uint64_t rev = get_rev();

  // None of the four calls has work to do: tab 1 is already active, is not the preview (tab 0 is)
  // and is already in Data mode.
  EXPECT_EQ(get_workspace(engine_).rev, rev);
  EXPECT_EQ(select_tab(engine_, 1)->rev, rev);
  EXPECT_EQ(keep_tab_open(engine_, 1).rev, rev);
  EXPECT_EQ(set_table_mode(engine_, 1, TableMode::Data).rev, rev);
  EXPECT_EQ(workspace_events(), 0);

  auto missing = select_tab(engine_, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "There is no such tab");

  EXPECT_FALSE(keep_tab_open(engine_, 0).preview);
  const WorkspaceDto mode = set_table_mode(engine_, 1, TableMode::Design);
  EXPECT_EQ(mode.tabs[1].mode, "design");
  // One event for keeping the preview tab and one for the mode change. The failed selection added
  // none.
  EXPECT_EQ(workspace_events(), 2);
}

}  // namespace
}  // namespace vesk::engine
