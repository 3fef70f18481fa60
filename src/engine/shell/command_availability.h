#pragma once
// Whether a window command can be used in the window's present state. The
// answer comes from a small flat record so the workspace reply and the
// palette can ask it for every command on every keystroke: no allocation,
// no lock, nothing read beyond the record.

#include <cstdint>

#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {

// The window's state as the availability rules read it. Engines: 0
// PostgreSQL, 1 MySQL, 2 SQLite, 255 unknown. `tab_transaction`: 255 none,
// 1 a transaction is open, 2 a transaction that can only be rolled back,
// 0 a state in which nothing new may start on the tab's session.
struct CommandState {
  std::uint64_t tab_count = 0;
  std::uint64_t connected_count = 0;
  std::uint16_t zoom = 100;
  std::uint8_t tab_kind = 2;  // 1 a table tab, 0 another tab, 2 no active tab
  bool query_tab = false;
  bool tab_pinned = false;
  bool tab_is_preview = false;
  bool tab_connected = false;
  bool connection_in_transaction = false;
  bool tab_running = false;
  std::uint8_t tab_engine = 255;
  std::uint8_t tab_transaction = 255;
  bool tools_available = false;
  bool can_reopen = false;
  bool can_back = false;
  bool can_forward = false;
  bool demo_blocked = false;
  bool can_backup = false;
  bool can_restore = false;
};

// The availability numbering of the 56 commands (0 QuickOpen … 55 Guide),
// which differs from the command table's order.
std::uint8_t command_number(KeymapCommand command);

// Numbers outside 3 to 52 (the view toggles, the app's own commands, and
// any unknown number) are always enabled.
bool command_enabled(std::uint8_t number, const CommandState& state);
bool command_enabled(KeymapCommand command, const CommandState& state);

}  // namespace vesk::engine
