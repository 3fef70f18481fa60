/*
 * Reads the saved and open connections, reduces them with the window's state to one flat record,
 * and judges each row of the command table against it. The rows keep the table's order, and a
 * command that cannot run is still listed, marked as not available.
 */
#include "engine/shell/command_list.h"

#include "engine/connections/open_database.h"
#include "engine/shell/command_context.h"
#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {

std::vector<CommandListEntry> list_commands(const EngineContext& engine) {
  // Without the list, the commands that need a connection are judged as if
  // none were open.
  auto connections = list_open_databases(*engine);
  const CommandContext context =
      build_command_context(*engine, connections ? *connections : std::vector<SavedConnection>{});
  const CommandState state = command_state_of(context);

  std::vector<CommandListEntry> entries;
  entries.reserve(keymap_command_count);
  // Every row is tested against the same record, so the answers agree with each other.
  for (const CommandRow& row : command_rows()) {
    entries.push_back({std::string(keymap_command_name(row.command)), std::string(row.group),
                       std::string(row.title), std::string(row.label), std::string(row.glyph),
                       command_enabled(row.command, state)});
  }
  return entries;
}

}  // namespace vesk::engine
