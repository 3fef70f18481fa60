/*
 * Checks how the engine's live state, meaning its workspace, connection list and open sessions, is
 * condensed into a CommandContext. Each test arranges tabs and connections through the fixture,
 * builds a context and reads its fields. Several also pass it through command_state_of to
 * command_enabled, which covers the whole path from workspace to enabled command.
 */
#include "engine/shell/command_context.h"

#include <gtest/gtest.h>

#include "engine/connections/open_database.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

class CommandContextTest : public test::ShellFixture {
 protected:
  // The connections are listed again on each call, so a test must call this after its edits. A
  // failed listing is recorded and replaced by an empty list, because a fatal ASSERT cannot be
  // used in a function that returns a value.
  CommandContext context() {
    auto connections = list_open_databases(engine());
    EXPECT_TRUE(connections);
    return build_command_context(engine(), connections ? *connections : std::vector<SavedConnection>{});
  }
};

TEST_F(CommandContextTest, NoTabAimsAtTheConnectionListAlone) {
  CommandContext none = build_command_context(engine(), {});
  EXPECT_EQ(none.active_kind, 2);
  EXPECT_FALSE(none.has_target);
  EXPECT_EQ(none.database_count, 0u);

  CommandContext saved = context();
  EXPECT_EQ(saved.active_kind, 2);
  EXPECT_TRUE(saved.has_target);
  EXPECT_EQ(saved.database_count, 2u);
  EXPECT_FALSE(command_enabled(KeymapCommand::CloseTab, command_state_of(saved)));
}

TEST_F(CommandContextTest, ATabOnAKeyOutsideTheListHasNoConnection) {
  // Connection c is open, but the tab's key c@gone is not in the list, so the tab must not borrow
  // c's open state. Engine 255 stands for no known engine, while has_target still holds through
  // the listed connections.
  mark_open("c", 7);
  table_tab("c@gone", "public", "t");
  CommandContext c = context();
  EXPECT_EQ(c.active_kind, 1);
  EXPECT_FALSE(c.active_connection_open);
  EXPECT_EQ(c.active_engine, 255);
  EXPECT_TRUE(c.has_target);
  EXPECT_FALSE(command_enabled(KeymapCommand::TableStructure, command_state_of(c)));

  // A closed tab of that key cannot be offered for reopening; one of a
  // listed key can.
  edit([](Workspace& w) { w.close_tabs({w.tabs.front().id}); });
  EXPECT_FALSE(context().can_reopen);
  const std::uint64_t other = table_tab("d", "public", "u");
  edit([&](Workspace& w) { w.close_tabs({other}); });
  EXPECT_TRUE(context().can_reopen);
}

TEST_F(CommandContextTest, TheTransactionFlagIsALockedReadOnlySession) {
  save_connection(postgres("ro", true));
  (void)known_connection_keys(engine());
  // The ids 1 and 2 tie each open mark to the handle inserted under the same number below.
  mark_open("c", 1);
  mark_open("ro", 2);
  insert_open_handle(engine(), 1, postgres("c"), std::nullopt);
  insert_open_handle(engine(), 2, postgres("ro", true), std::nullopt);

  query_tab("c");
  CommandContext writable = context();
  EXPECT_EQ(writable.active_kind, 0);
  EXPECT_TRUE(writable.active_is_query);
  EXPECT_TRUE(writable.active_connection_open);
  EXPECT_FALSE(writable.active_connection_in_transaction);
  EXPECT_EQ(writable.active_engine, 0);
  EXPECT_TRUE(command_enabled(KeymapCommand::BeginTransaction, command_state_of(writable)));

  const std::uint64_t tab = query_tab("ro");
  // The tab's own transaction and its running query would each turn BeginTransaction off, so the
  // check on active_connection_in_transaction is what proves the session flag.
  edit([&](Workspace& w) {
    w.activate_tab(tab);
    w.running.insert(tab);
    w.in_transaction.insert(tab);
  });
  CommandContext locked = context();
  EXPECT_TRUE(locked.active_connection_in_transaction);
  EXPECT_TRUE(locked.active_running);
  EXPECT_EQ(locked.active_in_transaction, 1);
  EXPECT_FALSE(command_enabled(KeymapCommand::BeginTransaction, command_state_of(locked)));
  EXPECT_TRUE(command_enabled(KeymapCommand::StopQuery, command_state_of(locked)));
}

TEST_F(CommandContextTest, HistoryEndsCloseTheirDirection) {
  // Activating a and then b leaves the history at its last entry, where only back is possible.
  // Jumping to entry 0 swaps the directions and closes no tab.
  const std::uint64_t a = table_tab("c", "public", "a");
  edit([&](Workspace& w) { w.activate_tab(a); });
  const std::uint64_t b = table_tab("c", "public", "b");
  edit([&](Workspace& w) { w.activate_tab(b); });
  CommandContext last = context();
  EXPECT_TRUE(last.can_back);
  EXPECT_FALSE(last.can_forward);
  edit([](Workspace& w) { w.jump_in_history(0); });
  CommandContext first = context();
  EXPECT_FALSE(first.can_back);
  EXPECT_TRUE(first.can_forward);
  EXPECT_EQ(first.tab_count, 2u);
}

}  // namespace
}  // namespace vesk::engine
