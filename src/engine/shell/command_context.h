#pragma once
// One snapshot of the window's state, from which the command list and the
// palette decide which commands can run. Building it changes nothing: the
// connection states, the zoom and the workspace are read one after another,
// each under its own lock, so the answer may mix nearby moments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "engine/shell/command_availability.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

struct CommandContext {
  std::vector<Tab> tabs;  // strip order
  std::size_t tab_count = 0;
  std::size_t database_count = 0;  // entries of the connection list passed in
  std::uint16_t ui_zoom = 100;
  std::uint8_t active_kind = 2;  // 1 a table tab, 0 another tab, 2 none
  // The eight fields below mean something only with an active tab.
  bool active_is_query = false;
  bool active_pinned = false;
  bool active_preview = false;
  bool active_connection_open = false;
  // The active tab's open database is read only and editing is locked.
  bool active_connection_in_transaction = false;
  bool active_running = false;
  std::uint8_t active_engine = 255;
  std::uint8_t active_in_transaction = 255;
  bool has_target = false;
  bool can_reopen = false;
  bool can_back = false;
  bool can_forward = false;
  bool demo_blocked = false;
  bool can_backup = false;
  bool can_restore = false;
  std::optional<std::size_t> active;

  const Tab* active_tab() const { return active && *active < tabs.size() ? &tabs[*active] : nullptr; }
};

// `connections` is the connection list as `list_open_databases` gives it:
// every saved connection, then each open database under its own key.
CommandContext build_command_context(const EngineState& engine, const std::vector<SavedConnection>& connections);
// The same over a snapshot of the connection states the caller took.
CommandContext build_command_context(const EngineState& engine, const std::vector<SavedConnection>& connections,
                                     const std::vector<std::pair<std::string, ConnectionState>>& states);

// The flat record the availability rules read.
CommandState command_state_of(const CommandContext& context);

}  // namespace vesk::engine
