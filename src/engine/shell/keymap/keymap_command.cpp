/*
 * Holds the built-in commands as two constant tables that share one index, the numeric value of
 * KeymapCommand: kRows for display text and default chords, kNames for text ids. A lookup by
 * command indexes straight into a table, while a lookup by id scans kNames and turns the position
 * back into a command. The settings list is built from these rows, and the keymap file reader uses
 * the id lookup to decide which members it keeps. Adding a command takes an enumerator, a higher
 * keymap_command_count, a row and a name, all at the same position.
 */
#include "engine/shell/keymap/keymap_command.h"

#include <array>

namespace vesk::engine {

namespace {

// Each of these arrays feeds one row of kRows, whose label is typed by hand and not derived from
// the chords. Here the label shows only "⌘K" although "secondary-p" comes first, so a changed
// chord needs its label looked at too.
constexpr std::string_view kQuickOpenChords[] = {"secondary-p", "secondary-k"};
constexpr std::string_view kShowCommandsChords[] = {"secondary-shift-p", "f1"};
constexpr std::string_view kToggleSidebarChords[] = {"secondary-b"};
// On a US layout plus is shift with the equals key, so one press can be described by either
// character, with or without shift; the four spellings cover the combinations.
constexpr std::string_view kZoomInChords[] = {"secondary-+", "secondary-=", "secondary-shift-=", "secondary-shift-+"};
constexpr std::string_view kZoomOutChords[] = {"secondary--"};
constexpr std::string_view kResetZoomChords[] = {"secondary-0"};
constexpr std::string_view kConnectionsChords[] = {"secondary-shift-e"};
constexpr std::string_view kSavedChords[] = {"secondary-shift-s"};
constexpr std::string_view kHistoryChords[] = {"secondary-shift-h"};
constexpr std::string_view kFocusEditorChords[] = {"secondary-e"};
constexpr std::string_view kSettingsChords[] = {"secondary-,"};
constexpr std::string_view kAllTabsChords[] = {"secondary-shift-\\", "secondary-|"};
constexpr std::string_view kNewConnectionChords[] = {"secondary-n"};
constexpr std::string_view kNewWindowChords[] = {"secondary-shift-n"};
constexpr std::string_view kRefreshChords[] = {"secondary-r"};
constexpr std::string_view kNewQueryChords[] = {"secondary-t"};
constexpr std::string_view kRunQueryChords[] = {"secondary-enter"};
constexpr std::string_view kRunAllChords[] = {"secondary-shift-enter"};
constexpr std::string_view kToggleCommentChords[] = {"secondary-/"};
constexpr std::string_view kSelectNextOccurrenceChords[] = {"secondary-d"};
constexpr std::string_view kFindInDatabaseChords[] = {"secondary-alt-f"};
constexpr std::string_view kOpenSqlFileChords[] = {"secondary-o"};
constexpr std::string_view kStopQueryChords[] = {"secondary-."};
constexpr std::string_view kFormatQueryChords[] = {"shift-alt-f", "ctrl-shift-f"};
constexpr std::string_view kSaveQueryChords[] = {"secondary-s"};
constexpr std::string_view kCloseTabChords[] = {"secondary-w"};
constexpr std::string_view kReopenTabChords[] = {"secondary-shift-t"};
constexpr std::string_view kPreviousTabChords[] = {"secondary-alt-left", "ctrl-pageup"};
constexpr std::string_view kNextTabChords[] = {"secondary-alt-right", "ctrl-pagedown"};
constexpr std::string_view kBackChords[] = {"ctrl--"};
// Shift with minus types an underscore on a US layout. Only a capital letter implies shift in a
// chord, so "ctrl-_" and "ctrl-shift-_" are different chords and both are listed.
constexpr std::string_view kForwardChords[] = {"ctrl-shift--", "ctrl-_", "ctrl-shift-_"};

// Row i must describe the command whose value is i, so a row goes where its enumerator stands and
// not beside others of its group: "New window" sits between Connection and Database rows. A
// command without a default shortcut has both an empty label and an empty chord span. The spans
// point at the arrays above, which have static storage and last as long as the table.
constexpr std::array<CommandRow, keymap_command_count> kRows{{
    {"View", "Quick Open", "⌘K", kQuickOpenChords, "magnifying-glass", KeymapCommand::QuickOpen},
    {"View", "Show all commands", "⌘⇧P / F1", kShowCommandsChords, "command", KeymapCommand::ShowCommands},
    {"View", "Toggle sidebar", "⌘B", kToggleSidebarChords, "sidebar-simple", KeymapCommand::ToggleSidebar},
    {"View", "Zoom in", "⌘+", kZoomInChords, "plus", KeymapCommand::ZoomIn},
    {"View", "Zoom out", "⌘−", kZoomOutChords, "minus", KeymapCommand::ZoomOut},
    {"View", "Reset zoom", "⌘0", kResetZoomChords, "arrow-counter-clockwise", KeymapCommand::ResetZoom},
    {"View", "Show connections", "⌘⇧E", kConnectionsChords, "database", KeymapCommand::Connections},
    {"View", "Show saved queries", "⌘⇧S", kSavedChords, "bookmark-simple", KeymapCommand::Saved},
    {"View", "Show query history", "⌘⇧H", kHistoryChords, "clock-counter-clockwise", KeymapCommand::History},
    {"View", "Focus editor", "⌘E", kFocusEditorChords, "code", KeymapCommand::FocusEditor},
    {"View", "Open settings", "⌘,", kSettingsChords, "gear-six", KeymapCommand::Settings},
    {"View", "Show all tabs", "⌘⇧\\", kAllTabsChords, "squares-four", KeymapCommand::AllTabs},
    {"Connection", "New connection", "⌘N", kNewConnectionChords, "plus", KeymapCommand::NewConnection},
    {"Connection", "Edit active connection", "", {}, "pencil-simple", KeymapCommand::EditConnection},
    {"Connection", "Open demo database", "", {}, "database", KeymapCommand::Demo},
    {"Connection", "Import from ~/.pgpass", "", {}, "download-simple", KeymapCommand::ImportPgpass},
    {"Connection", "Import from TablePlus", "", {}, "download-simple", KeymapCommand::ImportTablePlus},
    {"Window", "New window", "⌘⇧N", kNewWindowChords, "app-window", KeymapCommand::NewWindow},
    {"Database", "Back up database…", "", {}, "archive", KeymapCommand::Backup},
    {"Database", "Restore database…", "", {}, "archive", KeymapCommand::Restore},
    {"Connection", "Refresh or reconnect", "⌘R", kRefreshChords, "arrow-clockwise", KeymapCommand::Refresh},
    {"Query", "New query", "⌘T", kNewQueryChords, "code", KeymapCommand::NewQuery},
    {"Query", "Run query", "⌘↩", kRunQueryChords, "play", KeymapCommand::RunQuery},
    {"Query", "Run all", "⌘⇧↩", kRunAllChords, "play", KeymapCommand::RunAll},
    {"Editor", "Comment or uncomment lines", "⌘/", kToggleCommentChords, "code", KeymapCommand::ToggleComment},
    {"Editor", "Select next occurrence", "⌘D", kSelectNextOccurrenceChords, "text-aa",
     KeymapCommand::SelectNextOccurrence},
    {"Database", "Database objects", "", {}, "stack", KeymapCommand::Objects},
    {"Database", "Server tools", "", {}, "hard-drives", KeymapCommand::ServerTools},
    {"Database", "Find in database", "⌥⌘F", kFindInDatabaseChords, "magnifying-glass", KeymapCommand::FindInDatabase},
    {"Query", "Explain query", "", {}, "tree-structure", KeymapCommand::Explain},
    {"Query", "Analyze query (runs SQL)", "", {}, "lightning", KeymapCommand::Analyze},
    {"Transaction", "Begin transaction", "", {}, "play", KeymapCommand::BeginTransaction},
    {"Transaction", "Commit transaction", "", {}, "check", KeymapCommand::CommitTransaction},
    {"Transaction", "Rollback transaction", "", {}, "arrow-counter-clockwise", KeymapCommand::RollbackTransaction},
    {"Query", "Run atomic script", "", {}, "stack", KeymapCommand::RunAtomicScript},
    {"Query", "Open SQL file", "⌘O", kOpenSqlFileChords, "folder-open", KeymapCommand::OpenSqlFile},
    {"Query", "Save SQL file", "", {}, "floppy-disk", KeymapCommand::SaveSqlFile},
    {"Database", "Inspect table structure", "", {}, "table", KeymapCommand::TableStructure},
    {"Database", "Edit table structure", "", {}, "pencil-simple", KeymapCommand::TableDesign},
    {"Database", "Show relationships", "", {}, "git-branch", KeymapCommand::Relationships},
    {"Database", "Import or export table data", "", {}, "arrows-down-up", KeymapCommand::Transfer},
    {"Database", "Create table", "", {}, "table", KeymapCommand::CreateTable},
    {"Query", "Stop running query", "⌘.", kStopQueryChords, "stop", KeymapCommand::StopQuery},
    {"Query", "Format SQL", "⇧⌥F / ⌃⇧F", kFormatQueryChords, "text-align-left", KeymapCommand::FormatQuery},
    {"Query", "Save query", "⌘S", kSaveQueryChords, "bookmark-simple", KeymapCommand::SaveQuery},
    {"Tabs", "Close active tab", "⌘W", kCloseTabChords, "x", KeymapCommand::CloseTab},
    {"Tabs", "Reopen closed tab", "⌘⇧T", kReopenTabChords, "arrow-counter-clockwise", KeymapCommand::ReopenTab},
    {"Tabs", "Toggle pinned tab", "", {}, "push-pin", KeymapCommand::PinTab},
    {"Tabs", "Keep preview tab open", "", {}, "push-pin", KeymapCommand::KeepOpen},
    {"Tabs", "Previous tab", "⌘⌥← / ⌃PageUp", kPreviousTabChords, "caret-left", KeymapCommand::PreviousTab},
    {"Tabs", "Next tab", "⌘⌥→ / ⌃PageDown", kNextTabChords, "caret-right", KeymapCommand::NextTab},
    {"View", "Go back", "⌃−", kBackChords, "caret-left", KeymapCommand::Back},
    {"View", "Go forward", "⌃⇧−", kForwardChords, "caret-right", KeymapCommand::Forward},
    {"App", "Check for updates", "", {}, "arrow-clockwise", KeymapCommand::Updates},
    {"App", "About VESK", "", {}, "info", KeymapCommand::About},
    {"Help", "Open the guide", "", {}, "book-open-text", KeymapCommand::Guide},
}};

// The enumeration follows the table, so a command's row is found by its index.
constexpr bool rows_follow_enumeration() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // A table one row short still compiles as an array, but its last element is zero-initialized:
    // kRows[55].command would be 0, QuickOpen, which is not 55, and the check returns false.
    if (static_cast<std::size_t>(kRows[i].command) != i) return false;
  }
  return true;
}
// Evaluated at compile time, so a misplaced row stops the build instead of giving a command
// another's title and chords. The order of kNames is not part of this check.
static_assert(rows_follow_enumeration());

// Kept in enumeration order by hand: a name left out would move the later ids down by one, leave
// the last one empty and still compile. These strings are also the member names in the keymap
// file, so after renaming an id the reader drops the chords an owner stored under the old one.
constexpr std::array<std::string_view, keymap_command_count> kNames{
    "QuickOpen", "ShowCommands", "ToggleSidebar", "ZoomIn", "ZoomOut", "ResetZoom", "Connections", "Saved", "History",
    "FocusEditor", "Settings", "AllTabs", "NewConnection", "EditConnection", "Demo", "ImportPgpass",
    "ImportTablePlus", "NewWindow", "Backup", "Restore", "Refresh", "NewQuery", "RunQuery", "RunAll", "ToggleComment",
    "SelectNextOccurrence", "Objects", "ServerTools", "FindInDatabase", "Explain", "Analyze", "BeginTransaction",
    "CommitTransaction", "RollbackTransaction", "RunAtomicScript", "OpenSqlFile", "SaveSqlFile", "TableStructure",
    "TableDesign", "Relationships", "Transfer", "CreateTable", "StopQuery", "FormatQuery", "SaveQuery", "CloseTab",
    "ReopenTab", "PinTab", "KeepOpen", "PreviousTab", "NextTab", "Back", "Forward", "Updates", "About", "Guide",
};

}  // namespace

// Indexes without a range check, so the value must be one of the enumerators, 0 to 55. The view
// refers to a string literal and stays valid for the whole run.
std::string_view keymap_command_name(KeymapCommand command) { return kNames[static_cast<std::size_t>(command)]; }

// Scans the ids from the front and returns at the first exact match. Unknown or empty text gives
// nullopt and no error, which lets the keymap reader skip a member and go on.
std::optional<KeymapCommand> find_keymap_command(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The position is the command's value, the reverse of keymap_command_name: "ZoomIn" is found
    // at index 3 and becomes KeymapCommand::ZoomIn.
    if (kNames[i] == text) return static_cast<KeymapCommand>(i);
  }
  return std::nullopt;
}

// Adds an error to find_keymap_command, so both accept exactly the same ids. The message is fixed
// and does not repeat the text that was asked for.
core::Result<KeymapCommand> parse_keymap_command(std::string_view text) {
  if (auto command = find_keymap_command(text)) return *command;
  return core::fail(core::VeskError(core::ErrorKind::NotFound, "There is no command with that id"));
}

std::span<const CommandRow> command_rows() { return kRows; }

// Direct indexing finds the right row only because rows_follow_enumeration holds; as with the
// names, the value must be an enumerator.
const CommandRow& command_row(KeymapCommand command) { return kRows[static_cast<std::size_t>(command)]; }

// Chosen by command, not by the row's group: Explain is in the Query group but gets "Main window"
// through the default.
std::string_view command_context(KeymapCommand command) {
  switch (command) {
    case KeymapCommand::RunQuery:
    case KeymapCommand::RunAll:
    case KeymapCommand::StopQuery:
    case KeymapCommand::FormatQuery:
    case KeymapCommand::SaveQuery:
    case KeymapCommand::ToggleComment:
    case KeymapCommand::SelectNextOccurrence:
      return "Query tabs";
    case KeymapCommand::ZoomIn:
    case KeymapCommand::ZoomOut:
    case KeymapCommand::ResetZoom:
      return "Anywhere";
    // A new command lands here without a compiler warning, since the default covers it; one that
    // belongs to query tabs needs its own case above.
    default:
      return "Main window";
  }
}

}  // namespace vesk::engine
