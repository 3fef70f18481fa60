#pragma once
// The shortcut list of the settings screen: the fixed shortcuts of text
// fields, the editor, the grid and the tabs, which the owner cannot change,
// then the commands of the command table.

#include <optional>
#include <span>
#include <string_view>

#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {

struct ShortcutHelpRow {
  std::span<const std::string_view> chords;
  std::string_view group;
  std::string_view title;
  std::string_view label;
  std::string_view context;
  // None for the fixed rows.
  std::optional<KeymapCommand> command;
};

// The 15 fixed rows; then, in table order, the commands that have default
// chords; then those that have none.
std::span<const ShortcutHelpRow> shortcut_help_rows();

// A chord the system keeps for itself, and what it is kept for ("Copy").
struct ReservedChord {
  std::string_view chord;
  std::string_view what;
};

std::span<const ReservedChord> reserved_chords();

}  // namespace vesk::engine
