#include "engine/shell/palette_context.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/open_database.h"
#include "engine/connections/prefs_changes.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

constexpr std::uint64_t history_rows = 500;

// The databases of a connected server the owner may switch to: connectable,
// neither the server's current one nor the one the key uses, not hidden.
std::vector<OtherDatabase> other_databases(const EngineState& engine, const SavedConnection& connection,
                                           const std::optional<std::string>& current) {
  std::vector<core::DatabaseEntry> listed = engine.sessions->cached_databases_of(connection.id);
  if (listed.empty()) return {};
  std::vector<DatabaseSettings> settings;
  if (auto rows = engine.store->list_connection_databases(connection_id_of_key(connection.id))) {
    settings = std::move(*rows);
  }
  std::vector<OtherDatabase> out;
  for (core::DatabaseEntry& entry : listed) {
    if (!entry.can_connect || entry.current || (current && entry.name == *current)) continue;
    auto row = std::find_if(settings.begin(), settings.end(),
                            [&](const DatabaseSettings& s) { return s.name == entry.name; });
    if (row != settings.end() && row->hidden) continue;
    out.push_back(OtherDatabase{std::move(entry.name), row != settings.end() ? row->env : std::nullopt});
  }
  return out;
}

}  // namespace

PaletteContext build_palette_context(const EngineContext& engine, bool with_history) {
  const EngineState& state = *engine;
  PaletteContext context;
  std::vector<SavedConnection> connections;
  if (auto listed = list_open_databases(state)) connections = std::move(*listed);

  std::vector<std::pair<std::string, ConnectionState>> states = state.sessions->list_connection_states();
  std::unordered_map<std::string_view, ConnectionState*> by_key;
  by_key.reserve(states.size());
  for (auto& [key, connection_state] : states) by_key.emplace(key, &connection_state);

  context.summaries.reserve(connections.size());
  for (const SavedConnection& connection : connections) {
    OpenDatabaseSummary summary;
    summary.key = connection.id;
    summary.name = connection.name;
    summary.detail = !connection.host.empty() ? connection.host : connection.file.value_or("");
    summary.label = connection.label;
    summary.current_database = connection_current_database(state, connection.id);
    if (auto found = by_key.find(connection.id); found != by_key.end()) {
      if (auto* open = std::get_if<ConnectionState::Open>(&found->second->value)) {
        summary.read_only = editing_lock_state(state, open->handle) == EditingAccess::Locked;
        if (connection.engine != core::EngineKind::Sqlite) {
          summary.other_databases = other_databases(state, connection, summary.current_database);
        }
        summary.tables = std::move(open->listing);
      }
    }
    summary.no_default = label_rules_for_connection(state, connection.id).read_only;
    const std::uint8_t env = connection_env(state, connection.id);
    summary.env = env <= static_cast<std::uint8_t>(Environment::Local) ? static_cast<Environment>(env)
                                                                        : Environment::Dev;
    summary.position = connection.position;
    context.summaries.push_back(std::move(summary));
  }

  // The tables were moved out above; the command context reads only the
  // states' kinds and handles.
  context.commands = build_command_context(state, connections, states);
  context.recent_tables = cached_ui_prefs(engine).prefs.recent_tables;
  if (auto saved = state.store->list_saved_queries()) context.saved_queries = std::move(*saved);
  if (with_history) {
    if (auto rows = state.store->recent_history(history_rows)) context.history = std::move(*rows);
  }
  return context;
}

std::vector<PaletteItem> command_palette_items(const EngineContext& engine, std::string_view query, PaletteMode mode) {
  const PaletteContext context = build_palette_context(engine, palette_reads_history(query, mode));
  return palette_items(context, query, mode);
}

}  // namespace vesk::engine
