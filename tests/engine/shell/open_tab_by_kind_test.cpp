/*
 * Opens tabs of the different kinds through open_tab and checks when an existing tab is brought
 * forward and when a new one is made. Objects, server tools and search have one tab per
 * connection, queries and results open anew, and a saved query looks for a tab with its text
 * first. Results are compared with the workspace model, its revision and the events sent. The last
 * test follows how the command list's availability changes with the zoom, the open tabs and the
 * connection state.
 */
#include "engine/shell/open_tab_by_kind.h"

#include <gtest/gtest.h>

#include "engine/settings/apply_settings_patch.h"
#include "engine/shell/command_list.h"
#include "engine/shell/keymap/keymap_command.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

class OpenTabByKindTest : public test::ShellFixture {
 protected:
  // For opens that should succeed. A failure is recorded with its message and a default result
  // returned, so the test runs on; tests of a refusal call open_tab directly.
  OpenTabResult open(std::string_view key, const NewTabDto& tab) {
    auto opened = open_tab(engine_, key, tab);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? *opened : OpenTabResult{};
  }
  // The lock is released on return while the pointer still leads into the workspace, so fetch it
  // again after any call that may add or remove tabs.
  const Tab* tab(std::uint64_t id) {
    return edit([&](Workspace& w) { return w.find_tab(id); });
  }
};

TEST_F(OpenTabByKindTest, SingleKindsOpenOncePerConnectionAndAnswerCreatedBothTimes) {
  const std::vector<NewTabDto> kinds{new_tab::Objects{}, new_tab::ServerTools{}, new_tab::Search{}};
  for (const NewTabDto& kind : kinds) {
    const OpenTabResult first = open("c", kind);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.workspace.active, first.id);
    // Taken after the first open, with the events drained next, so that the checks below see the
    // repeated open alone.
    const std::uint64_t rev = get_rev();
    (void)workspace_events();

    const OpenTabResult again = open("c", kind);
    EXPECT_EQ(again.id, first.id);
    // For these kinds the flag is true even when the tab was already there, so it can't be used to
    // tell a new tab from a found one; compare ids for that.
    EXPECT_TRUE(again.created);
    EXPECT_EQ(again.workspace.rev, rev);  // already active: nothing changed
    EXPECT_EQ(workspace_events(), 0);

    EXPECT_NE(open("d", kind).id, first.id);
  }
  // Three kinds on two connections; the repeated opens added nothing.
  EXPECT_EQ(strip().size(), 6u);
}

TEST_F(OpenTabByKindTest, ASearchTabBroughtForwardKeepsItsText) {
  const std::uint64_t search = open("c", new_tab::Search{}).id;
  // Puts the text straight into the model, as if it had been typed into the tab.
  edit([&](Workspace& w) { w.tabs[*w.index_of(search)].kind.as<TabKind::Search>()->text = "orders"; });
  // Another tab has to become active in between, or the reopened search would be active without
  // having been brought forward.
  open("c", new_tab::Objects{});
  const OpenTabResult again = open("c", new_tab::Search{});
  EXPECT_EQ(again.id, search);
  EXPECT_EQ(again.workspace.active, search);
  EXPECT_EQ(tab(search)->kind.as<TabKind::Search>()->text, "orders");
}

TEST_F(OpenTabByKindTest, QueriesAndResultsOpenAnewWhileASavedQueryFindsItsText) {
  const OpenTabResult first = open("c", new_tab::Query{});
  const OpenTabResult second = open("c", new_tab::Query{"select 2"});
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(tab(first.id)->title(), "Query 1");
  EXPECT_EQ(tab(first.id)->kind.as<TabKind::Query>()->sql, "");
  EXPECT_EQ(tab(second.id)->title(), "Query 2");
  EXPECT_EQ(tab(second.id)->kind.as<TabKind::Query>()->opened_sql, "select 2");

  // Same text on the same connection: that tab, whatever its title.
  const OpenTabResult saved = open("c", new_tab::SavedQuery{"Totals", "select 2", "s1"});
  // The match is made on the text "select 2"; the differing title "Totals" neither prevents it nor
  // renames the tab.
  EXPECT_EQ(saved.id, second.id);
  EXPECT_TRUE(saved.created);
  EXPECT_EQ(tab(second.id)->title(), "Query 2");

  // On another connection, a new tab named after the saved query.
  const OpenTabResult elsewhere = open("d", new_tab::SavedQuery{"Totals", "select 2", "s1"});
  EXPECT_NE(elsewhere.id, second.id);
  const auto* query = tab(elsewhere.id)->kind.as<TabKind::Query>();
  EXPECT_EQ(query->title, "Totals");
  EXPECT_EQ(query->saved_id, "s1");
  EXPECT_EQ(query->opened_sql, "select 2");

  // Two results with the same title and connection are still separate tabs.
  const OpenTabResult a = open("c", new_tab::Result{"Result"});
  const OpenTabResult b = open("c", new_tab::Result{"Result"});
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(tab(b.id)->title(), "Result");
  // New tabs go to the end of the strip whichever connection they belong to, and the saved query
  // that matched the second tab has no place of its own.
  EXPECT_EQ(strip(), (Ids{first.id, second.id, elsewhere.id, a.id, b.id}));
}

TEST_F(OpenTabByKindTest, AnUnknownKeyLeavesTheWorkspaceAlone) {
  (void)workspace_events();
  // The key is checked before anything is touched, so revision, events and strip must all stay as
  // they are here.
  const std::uint64_t rev = get_rev();
  auto opened = open_tab(engine_, "gone", new_tab::Objects{});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "There is no saved connection with that id");
  EXPECT_EQ(workspace_events(), 0);
  EXPECT_EQ(get_rev(), rev);
  EXPECT_TRUE(strip().empty());
}

TEST_F(OpenTabByKindTest, TheCommandListFollowsTheTableAndTheWindow) {
  auto available = [&](KeymapCommand command) {
    for (const CommandListEntry& entry : list_commands(engine_)) {
      if (entry.id == keymap_command_name(command)) return entry.available;
    }
    // A command missing from the list has to fail loudly, as the returned false alone would
    // satisfy the EXPECT_FALSE checks.
    ADD_FAILURE() << keymap_command_name(command);
    return false;
  };
  const std::vector<CommandListEntry> entries = list_commands(engine_);
  // The list has one entry per keymap command, including those that can't be run at the moment.
  ASSERT_EQ(entries.size(), keymap_command_count);
  EXPECT_EQ(entries[0].id, "QuickOpen");
  EXPECT_EQ(entries[0].group, "View");
  EXPECT_EQ(entries[0].title, "Quick Open");
  EXPECT_EQ(entries[0].keys, "⌘K");
  EXPECT_EQ(entries[0].glyph, "magnifying-glass");
  EXPECT_EQ(entries.back().id, "Guide");

  // With the default zoom and no tab open there is nothing to reset or close, while a new query
  // needs neither.
  EXPECT_FALSE(available(KeymapCommand::ResetZoom));
  EXPECT_FALSE(available(KeymapCommand::CloseTab));
  EXPECT_TRUE(available(KeymapCommand::NewQuery));

  // At a zoom of 200 resetting becomes possible and zooming in further does not.
  ASSERT_TRUE(apply_settings_patch(engine_, base::json::Value(base::json::Object{
                                                {"appearance", base::json::Value(base::json::Object{
                                                                   {"ui_zoom", base::json::Value(200)}})}})));
  open("c", new_tab::Query{});
  EXPECT_TRUE(available(KeymapCommand::ResetZoom));
  EXPECT_FALSE(available(KeymapCommand::ZoomIn));
  EXPECT_TRUE(available(KeymapCommand::CloseTab));
  EXPECT_TRUE(available(KeymapCommand::FormatQuery));
  EXPECT_FALSE(available(KeymapCommand::RunQuery));  // "c" is not connected
  // Only the connection's state changes between the two RunQuery checks, so it alone accounts for
  // the different answers.
  mark_open("c", 3);
  EXPECT_TRUE(available(KeymapCommand::RunQuery));
}

}  // namespace
}  // namespace vesk::engine
