#pragma once
// STAND-IN for the command palette, quick open and the command list until
// they land: the palette finds nothing (its empty texts are the real ones),
// and the command list gives every command of the command table with its
// default shortcut, each available. The palette's issue replaces this file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/connections/environment.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// In the order of their codes 0 to 3.
enum class PaletteMode : std::uint8_t { Legacy, QuickOpen, Commands, Candidates };

namespace palette_target {
struct Table {
  std::string connection;
  std::optional<std::string> schema;
  std::optional<std::string> name;
};
struct Connect {
  std::string connection;
};
struct New {};
struct Refresh {};
struct Query {
  std::string connection;
  std::optional<std::string> sql;
};
struct Saved {
  std::string id;
};
struct Tab {
  std::uint64_t id = 0;
};
struct Command {
  std::string id;
};
struct Database {
  std::string connection;
  std::optional<std::string> database;
};
}  // namespace palette_target

using PaletteTarget =
    std::variant<palette_target::Table, palette_target::Connect, palette_target::New, palette_target::Refresh,
                 palette_target::Query, palette_target::Saved, palette_target::Tab, palette_target::Command,
                 palette_target::Database>;

struct PaletteItem {
  std::string group;
  std::string title;
  std::string meta;
  std::optional<Environment> env;
  std::string glyph;
  PaletteTarget target;
  bool enabled = false;
  std::string keys;
  std::optional<std::string> search_text;
};

struct CommandListEntry {
  std::string id;
  std::string group;
  std::string title;
  std::string keys;
  std::string glyph;
  bool available = false;
};

std::vector<PaletteItem> command_palette_items(const EngineContext& engine, std::string_view query, PaletteMode mode);
std::string quick_open_empty_text(std::string_view query, PaletteMode mode);
std::vector<CommandListEntry> list_commands(const EngineContext& engine);

}  // namespace vesk::engine
