#pragma once
// The app's fixed table of keyboard commands: what the shortcut settings,
// the command list and the palette show. The front end performs the
// commands; the engine only describes them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// In the order of the command table.
enum class KeymapCommand : std::uint8_t {
  QuickOpen,
  ShowCommands,
  ToggleSidebar,
  ZoomIn,
  ZoomOut,
  ResetZoom,
  Connections,
  Saved,
  History,
  FocusEditor,
  Settings,
  AllTabs,
  NewConnection,
  EditConnection,
  Demo,
  ImportPgpass,
  ImportTablePlus,
  NewWindow,
  Backup,
  Restore,
  Refresh,
  NewQuery,
  RunQuery,
  RunAll,
  ToggleComment,
  SelectNextOccurrence,
  Objects,
  ServerTools,
  FindInDatabase,
  Explain,
  Analyze,
  BeginTransaction,
  CommitTransaction,
  RollbackTransaction,
  RunAtomicScript,
  OpenSqlFile,
  SaveSqlFile,
  TableStructure,
  TableDesign,
  Relationships,
  Transfer,
  CreateTable,
  StopQuery,
  FormatQuery,
  SaveQuery,
  CloseTab,
  ReopenTab,
  PinTab,
  KeepOpen,
  PreviousTab,
  NextTab,
  Back,
  Forward,
  Updates,
  About,
  Guide,
};

inline constexpr std::size_t keymap_command_count = 56;

// One row of the command table. `label` is the default shortcut as shown
// (empty when the command has none).
struct CommandRow {
  std::string_view group;
  std::string_view title;
  std::string_view label;
  std::span<const std::string_view> default_chords;
  std::string_view glyph;
  KeymapCommand command;
};

// The command's text id, its name on the wire and in the keymap file.
std::string_view keymap_command_name(KeymapCommand command);

// The command whose text id is exactly `text` (case matters), or NotFound
// "There is no command with that id".
core::Result<KeymapCommand> parse_keymap_command(std::string_view text);
// The same without the error, for readers that drop unknown ids.
std::optional<KeymapCommand> find_keymap_command(std::string_view text);

// The 56 rows in table order, the order of every list built from them.
std::span<const CommandRow> command_rows();
const CommandRow& command_row(KeymapCommand command);

// Where the command applies: "Query tabs", "Anywhere" or "Main window".
std::string_view command_context(KeymapCommand command);

}  // namespace vesk::engine
