/*
 * Answers whether a command is usable by mapping it to a number and applying that number's rule to
 * a flat state record. Two orders are in play: the command table's, which indexes the lookup
 * array, and the numbering, which the rules switch on. The rules only read the record, so an
 * answer is as current as the record it was given.
 */
#include "engine/shell/command_availability.h"

#include <array>

namespace vesk::engine {

namespace {

// The availability numbers, in the order of their rules.
enum Number : std::uint8_t {
  // Values come from position: QuickOpen is 0, ZoomIn 3, SelectNextOccurrence 52 and Guide 55.
  // Inserting or moving a name renumbers those after it.
  QuickOpen, ShowCommands, ToggleSidebar, ZoomIn, ZoomOut, ResetZoom, Connections, Saved, History, FocusEditor,
  Settings, NewConnection, NewQuery, Objects, ServerTools, FindInDatabase, Explain, Analyze, BeginTransaction,
  CommitTransaction, RollbackTransaction, RunAtomicScript, OpenSqlFile, SaveSqlFile, TableStructure, TableDesign,
  Relationships, Transfer, CreateTable, Demo, ImportPgpass, ImportTablePlus, Backup, Restore, NewWindow,
  EditConnection, Refresh, AllTabs, CloseTab, ReopenTab, PinTab, KeepOpen, NextTab, PreviousTab, Back, Forward,
  RunQuery, RunAll, StopQuery, FormatQuery, SaveQuery, ToggleComment, SelectNextOccurrence, Updates, About, Guide,
};

// Indexed by the command table's order.
constexpr std::array<std::uint8_t, keymap_command_count> kNumbers{
    QuickOpen,       ShowCommands,         ToggleSidebar, ZoomIn,           ZoomOut,
    ResetZoom,       Connections,          Saved,         History,          FocusEditor,
    Settings,        AllTabs,              NewConnection, EditConnection,   Demo,
    ImportPgpass,    ImportTablePlus,      NewWindow,     Backup,           Restore,
    Refresh,         NewQuery,             RunQuery,      RunAll,           ToggleComment,
    SelectNextOccurrence, Objects,         ServerTools,   FindInDatabase,   Explain,
    Analyze,         BeginTransaction,     CommitTransaction, RollbackTransaction, RunAtomicScript,
    OpenSqlFile,     SaveSqlFile,          TableStructure, TableDesign,     Relationships,
    Transfer,        CreateTable,          StopQuery,     FormatQuery,      SaveQuery,
    CloseTab,        ReopenTab,            PinTab,        KeepOpen,         PreviousTab,
    NextTab,         Back,                 Forward,       Updates,          About,
    Guide,
};

// These values must agree with the engine and transaction codes documented on CommandState.
constexpr std::uint8_t kSqliteEngine = 2;
constexpr std::uint8_t kNoTransaction = 255;
constexpr std::uint8_t kOpenTransaction = 1;
constexpr std::uint8_t kRollbackOnly = 2;

}  // namespace

// The lookup is unchecked, so `command` must be a real table entry. Position 11 of the table, for
// example, is AllTabs, whose number is 37. If the command count grew without a new array entry,
// the last slot would be 0 and act as QuickOpen.
std::uint8_t command_number(KeymapCommand command) { return kNumbers[static_cast<std::size_t>(command)]; }

bool command_enabled(std::uint8_t number, const CommandState& s) {
  const bool has_tab = s.tab_kind != 2;
  const bool editor = has_tab && s.query_tab;
  // Every rule that reads a field of the active tab also asks for one, so
  // those fields mean nothing without an active tab.
  const bool query_gate = editor && !s.tab_running && s.tab_connected && s.tab_transaction != 0;
  switch (number) {
    // The limits are exclusive: at 199 zooming in is still offered, at 200 it is not, and at 50
    // zooming out stops.
    case ZoomIn: return s.zoom < 200;
    case ZoomOut: return s.zoom > 50;
    case ResetZoom: return s.zoom != 100;
    case Connections:
    case Saved:
    case History:
    case Settings:
    case NewConnection:
    case ImportPgpass:
    case ImportTablePlus:
    case NewWindow: return true;
    case NewQuery:
    case CreateTable: return s.connected_count != 0;
    case Objects: return has_tab || s.connected_count != 0;
    case ServerTools:
    case FindInDatabase: return s.tools_available;
    case FocusEditor:
    case OpenSqlFile:
    case SaveSqlFile:
    case FormatQuery:
    case SaveQuery:
    case ToggleComment:
    case SelectNextOccurrence: return editor;
    // Allowed inside an open transaction too, since the gate only bars transaction state 0.
    case Explain: return query_gate;
    case Analyze: return query_gate && s.tab_engine != kSqliteEngine;
    case BeginTransaction:
    // Needs the connection and the tab both free of a transaction; either one alone blocks a new
    // start.
    case RunAtomicScript: return query_gate && !s.connection_in_transaction && s.tab_transaction == kNoTransaction;
    // A transaction that can only be rolled back is refused here but accepted by the next rule.
    case CommitTransaction: return editor && !s.tab_running && s.tab_transaction == kOpenTransaction;
    case RollbackTransaction:
      return editor && !s.tab_running && (s.tab_transaction == kOpenTransaction || s.tab_transaction == kRollbackOnly);
    case TableStructure:
    case TableDesign:
    case Relationships:
    case Transfer: return s.tab_kind == 1 && s.tab_connected;
    case Demo: return !s.demo_blocked;
    case Backup: return s.tools_available && s.can_backup;
    case Restore: return s.tools_available && s.can_restore;
    case EditConnection:
    case Refresh:
    case PinTab: return has_tab;
    case AllTabs:
    case NextTab:
    // Asks for open tabs, not for an active one.
    case PreviousTab: return s.tab_count != 0;
    case CloseTab: return has_tab && !s.tab_pinned;
    case ReopenTab: return s.can_reopen;
    case KeepOpen: return has_tab && s.tab_is_preview;
    case Back: return s.can_back;
    case Forward: return s.can_forward;
    case RunQuery:
    // Unlike Explain, running does not read the transaction state, so it stays available in state
    // 0.
    case RunAll: return editor && !s.tab_running && s.tab_connected;
    case StopQuery: return editor && s.tab_running;
    // Takes in numbers 0 to 2, 53 to 55 and any number without a rule.
    default: return true;
  }
}

bool command_enabled(KeymapCommand command, const CommandState& state) {
  return command_enabled(command_number(command), state);
}

}  // namespace vesk::engine
