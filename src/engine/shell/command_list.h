#pragma once  // Notes on this area: docs/engine/shell.md
// The app's command list for menus and the palette: the 56 commands of the
// command table with whether each can run in the window's present state.
// Reads only; never fails. Blocking (it reads the saved connections).

#include <string>
#include <vector>

#include "engine/state/engine_state.h"

namespace vesk::engine {

struct CommandListEntry {
  std::string id;
  std::string group;
  std::string title;
  std::string keys;  // the default shortcut's label
  std::string glyph;
  bool available = false;
};

std::vector<CommandListEntry> list_commands(const EngineContext& engine);

}  // namespace vesk::engine
