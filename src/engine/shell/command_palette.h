#pragma once
// The one search box of the window: quick open (tables, open tabs,
// connections, databases, saved queries), the command palette and the
// broad candidate list the front end filters itself. The list is built
// from a `PaletteContext`, a copy of everything it reads, so building it
// takes no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/engine_records.h"
#include "engine/connections/environment.h"
#include "engine/connections/ui_prefs.h"
#include "engine/shell/command_context.h"
#include "engine/store/history_entry.h"
#include "engine/store/saved_query.h"

namespace vesk::engine {

// In the order of their codes 0 to 3.
enum class PaletteMode : std::uint8_t { Legacy, QuickOpen, Commands, Candidates };

namespace palette_target {
struct Table {
  std::string connection;
  std::string schema;
  std::string name;
  friend bool operator==(const Table&, const Table&) = default;
};
struct Connect {
  std::string connection;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct New {
  friend bool operator==(const New&, const New&) = default;
};
struct Refresh {
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct Query {
  std::string connection;  // empty when no connection could be chosen
  std::string sql;
  friend bool operator==(const Query&, const Query&) = default;
};
struct Saved {
  std::string id;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Tab {
  std::uint64_t id = 0;
  friend bool operator==(const Tab&, const Tab&) = default;
};
struct Command {
  std::string id;
  friend bool operator==(const Command&, const Command&) = default;
};
struct Database {
  std::string connection;
  std::string database;
  friend bool operator==(const Database&, const Database&) = default;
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
  bool enabled = true;
  std::string keys;
  std::optional<std::string> search_text;  // "candidates" only

  friend bool operator==(const PaletteItem&, const PaletteItem&) = default;
};

// A database of a connected server the owner may switch to.
struct OtherDatabase {
  std::string name;
  std::optional<Environment> env;
};

// One entry of the connection list as the palette sees it.
struct OpenDatabaseSummary {
  std::string key;
  std::string name;
  std::string detail;  // host, else file, else empty
  std::optional<std::string> label;
  std::optional<std::string> current_database;
  // Present only while connected.
  std::optional<std::vector<core::TableEntry>> tables;
  std::vector<OtherDatabase> other_databases;
  bool read_only = false;   // the session is read only and editing is locked
  bool no_default = false;  // never chosen for a query whose connection is gone
  Environment env = Environment::Dev;
  std::int64_t position = 0;
};

struct PaletteContext {
  std::vector<OpenDatabaseSummary> summaries;  // in connection-list order
  CommandContext commands;
  std::vector<RecentTable> recent_tables;
  std::vector<SavedQuery> saved_queries;  // newest first
  std::vector<HistoryEntry> history;      // newest first; read for "candidates" only
};

// The whole list for one keystroke, in its final order.
std::vector<PaletteItem> palette_items(const PaletteContext& context, std::string_view query, PaletteMode mode);

// Whether a list for this query and mode reads the query history.
bool palette_reads_history(std::string_view query, PaletteMode mode);

// The text shown when the list is empty.
std::string quick_open_empty_text(std::string_view query, PaletteMode mode);

}  // namespace vesk::engine
