#pragma once
// What the shortcut settings screen shows: every shortcut with its default
// and current chords. Other pieces call it `KeymapView`.

#include <optional>
#include <string>
#include <vector>

#include "engine/shell/keymap/keymap_command.h"
#include "engine/shell/keymap/keymap_file.h"

namespace vesk::engine {

struct KeyBindingRow {
  // None for the fixed rows.
  std::optional<KeymapCommand> command;
  std::string group;
  std::string title;
  std::string context;
  std::string default_label;
  std::string label;
  std::vector<std::string> bindings;
  std::vector<std::string> default_bindings;
  bool customized = false;

  friend bool operator==(const KeyBindingRow&, const KeyBindingRow&) = default;
};

struct KeyBindingsView {
  // "App" first, then the groups in the order the rows first name them.
  std::vector<std::string> groups;
  // The shortcut help rows, in their order.
  std::vector<KeyBindingRow> rows;

  friend bool operator==(const KeyBindingsView&, const KeyBindingsView&) = default;
};

// A command with an entry in `keymap` shows that entry's chords, labelled
// one by one and joined by " / " (a chord that does not parse shows as
// written); every other row shows its defaults.
KeyBindingsView key_bindings_view(const Keymap& keymap);

}  // namespace vesk::engine
