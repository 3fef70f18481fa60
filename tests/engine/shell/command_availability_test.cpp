/*
 * Checks the rules that switch commands on and off, by feeding hand-built states to
 * command_enabled and comparing the answer for named commands. The states come from three small
 * builders: nothing open, a query tab, and a table tab derived from the query tab. Each case then
 * edits a copy to vary a few fields. Two further tests pin the numbering the rules rely on: the
 * number of each command row must lead to its own name, and numbers the rules do not cover must
 * come out enabled.
 */
#include "engine/shell/command_availability.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using K = KeymapCommand;

// The rules' numbering, by number.
constexpr std::array<std::string_view, 56> kRuleNames{
    "QuickOpen", "ShowCommands", "ToggleSidebar", "ZoomIn", "ZoomOut", "ResetZoom", "Connections", "Saved",
    "History", "FocusEditor", "Settings", "NewConnection", "NewQuery", "Objects", "ServerTools", "FindInDatabase",
    "Explain", "Analyze", "BeginTransaction", "CommitTransaction", "RollbackTransaction", "RunAtomicScript",
    "OpenSqlFile", "SaveSqlFile", "TableStructure", "TableDesign", "Relationships", "Transfer", "CreateTable", "Demo",
    "ImportPgpass", "ImportTablePlus", "Backup", "Restore", "NewWindow", "EditConnection", "Refresh", "AllTabs",
    "CloseTab", "ReopenTab", "PinTab", "KeepOpen", "NextTab", "PreviousTab", "Back", "Forward", "RunQuery", "RunAll",
    "StopQuery", "FormatQuery", "SaveQuery", "ToggleComment", "SelectNextOccurrence", "Updates", "About", "Guide"};

// The array index is the command's number, so moving a name in the list or renumbering a command
// fails here. For example, number 3 must belong to the command named ZoomIn. The index is not
// range-checked, so a row numbered 56 or more needs a longer list first.
TEST(CommandAvailability, EveryCommandHasTheNumberOfItsName) {
  for (const CommandRow& row : command_rows()) {
    EXPECT_EQ(kRuleNames[command_number(row.command)], keymap_command_name(row.command));
  }
}

// No tab, nothing connected.
CommandState empty() { return CommandState{}; }

// An active query tab on an open PostgreSQL connection, nothing running.
CommandState query_tab() {
  // tab_transaction stays at its default, which differs from 0, 1 and 2: the idle case expects
  // Explain, which 0 turns off, and BeginTransaction, which 1 and 2 turn off.
  CommandState s;
  s.tab_count = 1;
  s.connected_count = 1;
  s.tab_kind = 0;
  s.query_tab = true;
  s.tab_connected = true;
  s.tab_engine = 0;
  s.tools_available = true;
  return s;
}

// Connection, engine and tools carry over from the query tab, so a difference between the two idle
// cases comes from the tab's kind and query flag alone.
CommandState table_tab() {
  CommandState s = query_tab();
  s.tab_kind = 1;
  s.query_tab = false;
  return s;
}

// The state is taken by value, so an edit changes a copy and no case can leak into the next.
template <class Edit>
CommandState with(CommandState s, Edit edit) {
  edit(s);
  return s;
}

// The two lists need not cover all commands. One that appears in neither is not checked for that
// state, so a new rule needs its command added to a list.
struct Case {
  std::string name;
  CommandState state;
  std::vector<K> enabled;
  std::vector<K> disabled;
};

TEST(CommandAvailability, RulesOverCraftedStates) {
  // Zoom is bounded by 50 and 200: ZoomOut is off at the lower end and ZoomIn at the upper. A zoom
  // of 0 lies below the range and must act like 50, and ResetZoom is off at 100, where it would
  // change nothing.
  const std::vector<Case> cases = {
      {"zoom at 200", with(empty(), [](auto& s) { s.zoom = 200; }), {K::ZoomOut, K::ResetZoom}, {K::ZoomIn}},
      {"zoom at 50", with(empty(), [](auto& s) { s.zoom = 50; }), {K::ZoomIn, K::ResetZoom}, {K::ZoomOut}},
      {"zoom at 100", empty(), {K::ZoomIn, K::ZoomOut}, {K::ResetZoom}},
      {"zoom at 0", with(empty(), [](auto& s) { s.zoom = 0; }), {K::ZoomIn, K::ResetZoom}, {K::ZoomOut}},
      {"nothing open",
       empty(),
       {K::QuickOpen, K::ShowCommands, K::ToggleSidebar, K::Updates, K::About, K::Guide, K::Connections, K::Settings,
        K::NewConnection, K::Demo, K::Saved, K::History, K::ImportPgpass, K::ImportTablePlus, K::NewWindow},
       {K::Objects, K::NewQuery, K::CreateTable, K::ServerTools, K::FindInDatabase, K::Backup, K::Restore,
        K::AllTabs, K::CloseTab, K::PinTab, K::Refresh, K::EditConnection, K::ReopenTab, K::Back, K::Forward}},
      // The active tab's fields mean nothing without an active tab.
      {"no active tab whatever the tab fields say",
       with(query_tab(), [](auto& s) {
         // Kind 2 must win over the other tab fields: query_tab is still true and tab_running is
         // set, yet RunQuery and StopQuery are both off. NewQuery and AllTabs stay on, as the
         // connection and tab counts are still 1.
         s.tab_kind = 2;
         s.tab_running = true;
         s.tab_transaction = 1;
         s.tab_is_preview = true;
       }),
       {K::NewQuery, K::Objects, K::ServerTools, K::AllTabs},
       {K::RunQuery, K::StopQuery, K::Explain, K::CommitTransaction, K::RollbackTransaction, K::FocusEditor,
        K::KeepOpen, K::CloseTab, K::PinTab, K::TableStructure}},
      {"query tab, idle",
       query_tab(),
       {K::RunQuery, K::RunAll, K::Explain, K::Analyze, K::BeginTransaction, K::RunAtomicScript, K::FormatQuery,
        K::SaveQuery, K::OpenSqlFile, K::FocusEditor, K::CloseTab, K::PinTab},
       {K::StopQuery, K::CommitTransaction, K::RollbackTransaction, K::TableStructure, K::KeepOpen}},
      {"query tab on SQLite", with(query_tab(), [](auto& s) { s.tab_engine = 2; }), {K::Explain}, {K::Analyze}},
      {"query tab in its own transaction",
       with(query_tab(), [](auto& s) { s.tab_transaction = 1; }),
       {K::CommitTransaction, K::RollbackTransaction, K::Explain, K::Analyze, K::RunQuery},
       {K::BeginTransaction, K::RunAtomicScript}},
      {"a transaction that can only be rolled back",
       with(query_tab(), [](auto& s) { s.tab_transaction = 2; }),
       {K::RollbackTransaction},
       {K::CommitTransaction, K::BeginTransaction}},
      {"tab transaction state 0",
       with(query_tab(), [](auto& s) { s.tab_transaction = 0; }),
       {K::RunQuery, K::RunAll},
       {K::Explain, K::Analyze, K::BeginTransaction, K::RunAtomicScript}},
      {"state 0 on a closed connection",
       with(query_tab(), [](auto& s) {
         // On an open connection state 0 leaves RunQuery on, so the closed connection is what
         // turns it off here. FormatQuery needs no connection.
         s.tab_transaction = 0;
         s.tab_connected = false;
       }),
       {K::FormatQuery},
       {K::RunQuery, K::RunAll, K::Explain}},
      {"the connection's session holds a transaction",
       with(query_tab(), [](auto& s) { s.connection_in_transaction = true; }),
       {K::Explain, K::RunQuery},
       {K::BeginTransaction, K::RunAtomicScript}},
      {"a running query",
       with(query_tab(), [](auto& s) {
         // State 1 alone would enable commit and rollback. Setting it with the running flag shows
         // that a running query blocks both.
         s.tab_running = true;
         s.tab_transaction = 1;
       }),
       {K::StopQuery, K::FormatQuery},
       {K::RunQuery, K::RunAll, K::Explain, K::Analyze, K::BeginTransaction, K::RunAtomicScript,
        K::CommitTransaction, K::RollbackTransaction}},
      {"table tab",
       table_tab(),
       {K::TableStructure, K::TableDesign, K::Relationships, K::Transfer, K::Refresh, K::EditConnection},
       {K::RunQuery, K::FormatQuery, K::FocusEditor, K::Explain, K::StopQuery}},
      {"table tab on a closed connection",
       with(table_tab(), [](auto& s) { s.tab_connected = false; }),
       {K::Refresh},
       {K::TableStructure, K::TableDesign, K::Relationships, K::Transfer}},
      {"pinned preview tab",
       with(table_tab(), [](auto& s) {
         // The pin blocks closing but not PinTab itself, which stays on for a pinned tab.
         s.tab_pinned = true;
         s.tab_is_preview = true;
       }),
       {K::PinTab, K::KeepOpen},
       {K::CloseTab}},
      {"history and reopen",
       with(empty(), [](auto& s) {
         // The tab count is still zero, so reopening must not depend on a tab being open.
         s.can_back = true;
         s.can_reopen = true;
       }),
       {K::Back, K::ReopenTab},
       {K::Forward}},
      {"tools offered",
       with(empty(), [](auto& s) {
         // Being able to back up does not imply being able to restore, so Restore stays off. Demo,
         // on in the plain empty state, is turned off by demo_blocked.
         s.tools_available = true;
         s.can_backup = true;
         s.demo_blocked = true;
       }),
       {K::Backup, K::ServerTools, K::FindInDatabase},
       {K::Restore, K::Demo}},
  };
  for (const Case& c : cases) {
    for (K command : c.enabled) {
      EXPECT_TRUE(command_enabled(command, c.state)) << c.name << ": " << keymap_command_name(command);
    }
    for (K command : c.disabled) {
      EXPECT_FALSE(command_enabled(command, c.state)) << c.name << ": " << keymap_command_name(command);
    }
  }
}

TEST(CommandAvailability, NumbersOutsideTheRulesAreAlwaysEnabled) {
  // 0 to 2 and 53 to 55 are named commands without a condition, such as QuickOpen and Guide; 56
  // and above have no name in the list. Even a state with no tab, no connection and zoom 0 must
  // leave them on.
  CommandState worst;
  worst.zoom = 0;
  for (std::uint8_t number : {0, 1, 2, 53, 54, 55, 56, 200, 255}) {
    // The cast prints the number; a std::uint8_t would be streamed as a character.
    EXPECT_TRUE(command_enabled(number, worst)) << int(number);
  }
}

}  // namespace
}  // namespace vesk::engine
