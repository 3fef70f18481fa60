// STAND-IN: see the header.

#include "engine/shell/command_palette_stand_in.h"

#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {

// Ignores its arguments and gives an empty list for every mode, so callers show the empty text.
std::vector<PaletteItem> command_palette_items(const EngineContext&, std::string_view, PaletteMode) { return {}; }

std::string quick_open_empty_text(std::string_view query, PaletteMode mode) {
  // Skips leading white space by hand: for "  >x" `start` is 2. A blank query gives `npos`, which
  // must be ruled out before indexing.
  const auto start = query.find_first_not_of(" \t\r\n\f\v");
  if (start != std::string_view::npos && query[start] == '>') {
    return "No matching commands. Try \u201csidebar\u201d, \u201cquery\u201d, or \u201cconnection\u201d.";
  }
  if (mode == PaletteMode::Legacy) {
    return "Nothing called \u201c" + std::string(query) +
           "\u201d. Try a table name, an env like \u201cprod\u201d, or start with SELECT to write a query.";
  }
  return "No matching tables, queries or connections. Start with SELECT to write a query, or type > for commands.";
}

// The engine's state is not read, so `available` is true for each row whatever is open. Rows keep
// the order of the command table.
std::vector<CommandListEntry> list_commands(const EngineContext&) {
  std::vector<CommandListEntry> entries;
  for (const CommandRow& row : command_rows()) {
    entries.push_back({std::string(keymap_command_name(row.command)), std::string(row.group), std::string(row.title),
                       std::string(row.label), std::string(row.glyph), true});
  }
  return entries;
}

}  // namespace vesk::engine
