/*
 * Lays the caller's keymap over the built-in shortcut help rows, giving one view row for each help
 * row, and then derives the group order from the finished rows. Because the help rows drive the
 * loop, a keymap entry whose name matches none of their commands does not appear.
 */
#include "engine/shell/keymap/key_bindings_view.h"

#include <algorithm>

#include "engine/shell/keymap/key_chord.h"
#include "engine/shell/keymap/shortcut_help.h"

namespace vesk::engine {

namespace {

// An empty chord list gives an empty label.
std::string chords_label(const std::vector<std::string>& chords) {
  std::string label;
  for (const std::string& chord : chords) {
    if (!label.empty()) label += " / ";
    const std::optional<KeyChord> parsed = parse_key_chord(chord);
    label += parsed ? key_chord_label(*parsed) : chord;
  }
  return label;
}

std::vector<std::string> group_order(const std::vector<KeyBindingRow>& rows) {
  std::vector<std::string> groups;
  for (const KeyBindingRow& row : rows) {
    if (std::find(groups.begin(), groups.end(), row.group) == groups.end()) groups.push_back(row.group);
  }
  const auto app = std::find(groups.begin(), groups.end(), "App");
  // Moves "App" to the front and keeps the order of the rest: {"Tabs", "App", "Editor"} becomes
  // {"App", "Tabs", "Editor"}. When "App" is absent the middle equals the end, and rotate changes
  // nothing.
  std::rotate(groups.begin(), app, app == groups.end() ? app : app + 1);
  return groups;
}

}  // namespace

KeyBindingsView key_bindings_view(const Keymap& keymap) {
  KeyBindingsView view;
  const std::span<const ShortcutHelpRow> help = shortcut_help_rows();
  view.rows.reserve(help.size());
  for (const ShortcutHelpRow& help_row : help) {
    KeyBindingRow row;
    row.command = help_row.command;
    row.group = help_row.group;
    row.title = help_row.title;
    row.context = help_row.context;
    row.default_label = help_row.label;
    row.default_bindings.assign(help_row.chords.begin(), help_row.chords.end());
    const auto entry = help_row.command ? keymap.find(keymap_command_name(*help_row.command)) : keymap.end();
    if (entry != keymap.end()) {
      row.bindings = entry->second;
      row.label = chords_label(entry->second);
      // Set by the mere presence of an entry, even when its chords equal the defaults.
      row.customized = true;
    } else {
      row.bindings = row.default_bindings;
      row.label = row.default_label;
    }
    view.rows.push_back(std::move(row));
  }
  view.groups = group_order(view.rows);
  return view;
}

}  // namespace vesk::engine
