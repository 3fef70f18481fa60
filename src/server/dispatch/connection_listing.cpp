/*
 * Builds the sidebar's rows by joining what is stored about a connection with its live session
 * state. Both public functions end in summarize, which fills one row; they differ in how it gets
 * passwords and labels. A row asked for alone looks up its own, with null readings. A listing
 * reads the colours, the open databases and the label readings up front, and the secrets when
 * first needed, and shares them among its rows.
 */
#include "server/dispatch/connection_listing.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/connections/connection_groups.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/keychain.h"
#include "engine/connections/open_databases.h"
#include "engine/connections/sidebar_color_css.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"
#include "server/wire/connection_replies.h"
#include "server/wire/session_state_dto.h"

namespace vesk::server {

namespace {

// Keeps "nothing stored" apart from a failed read: no keychain, or a read that finds nothing, is
// None, while a read that fails is Unreadable.
PasswordPresence look_up_password(engine::Store& store, std::string_view connection_id) {
  const auto& keychain = store.keychain();
  if (!keychain) return PasswordPresence::None;
  auto secret = keychain->get_secret(connection_id, "password");
  if (!secret) return PasswordPresence::Unreadable;
  return *secret ? PasswordPresence::Stored : PasswordPresence::None;
}

// Whether the saved connection of an id has a password; asked only when the
// dispatcher has no fresh answer.
using PasswordLookUp = std::function<PasswordPresence(std::string_view connection_id)>;

// parent is the saved connection and entry is what the row shows: the same object for the
// connection's own row, or a connection derived from it for an opened database. Name, group,
// position and password come from parent; engine, spec and session come from entry and key.
// readings may be null, which means a row asked for alone.
ConnectionSummaryDto summarize(const engine::EngineState& engine, DispatcherState& dispatcher,
                               const engine::SavedConnection& parent, const engine::SavedConnection& entry,
                               const std::string& key, std::optional<engine::SidebarColor> color,
                               const PasswordLookUp& look_up, const engine::LabelReadings* readings) {
  ConnectionSummaryDto summary;
  summary.id = key;
  summary.name = parent.name;
  summary.label = parent.label;
  // A listing reads what decides the labels once for all its rows; one
  // summary reads only its own.
  const engine::EffectiveLabel effective =
      readings ? engine::effective_database_label(engine, *readings, entry, entry.database)
               : engine::effective_database_label(engine, entry, entry.database);
  summary.env = effective.environment.value_or(entry.env);
  summary.engine = entry.engine;
  summary.read_only = effective.read_only;

  // The view is read once, so the access and the session shown in a row come from the same state.
  const engine::ConnectionStateView view = engine.sessions->connection_state_view(key);
  OpenDatabaseFacts open;
  if (const auto* opened = view.state.if_open()) {
    open = open_database_facts(engine, opened->handle);
    open.label_id = engine::connection_label_id(engine, key, entry);
    summary.access = session_state_dto(engine::open_session_info(engine, opened->handle)).access;
  } else if (std::holds_alternative<engine::ConnectionState::Lost>(view.state.value)) {
    summary.access = TableAccessDto::unavailable();
  } else {
    summary.access = effective.read_only ? TableAccessDto::locked() : TableAccessDto::writable();
  }
  summary.session = connection_state_dto(view.event, view.state, &entry, open);

  summary.group_id = parent.group_id;
  summary.group_key = engine::connection_group_key(parent);
  summary.color = color;
  if (color) summary.color_css = std::string(engine::sidebar_color_css(*color));
  summary.position = parent.position;

  // A SQLite file has no password to look up.
  if (entry.engine != core::EngineKind::Sqlite) {
    // The answer is cached under the row's key, but the look-up asks for parent.id: a database
    // opened from connection A has its own key and uses A's password.
    const PasswordPresence presence =
        password_presence(dispatcher, key, std::chrono::steady_clock::now(),
                          [&] { return look_up(parent.id); });
    summary.has_password = presence == PasswordPresence::Stored;
    summary.keychain_unreadable = presence == PasswordPresence::Unreadable;
  }
  summary.spec = connection_spec_dto(entry);
  // Compares addresses, not contents: a connection's own row must be passed the same object twice,
  // or it would be given itself as parent.
  if (&parent != &entry) summary.parent_id = parent.id;
  if (!readings) {
    summary.label_id = engine::connection_assigned_label_id(engine, key, entry);
  } else if (auto database = engine::connection_current_database(engine, key, entry)) {
    summary.label_id = engine::assigned_label_in(*readings, key, *database);
  }
  return summary;
}

}  // namespace

ConnectionSummaryDto summarize_connection(const engine::EngineState& engine, DispatcherState& dispatcher,
                                          const engine::SavedConnection& connection,
                                          std::optional<engine::SidebarColor> color) {
  return summarize(engine, dispatcher, connection, connection, connection.id, color,
                   [&engine](std::string_view id) { return look_up_password(*engine.store, id); }, nullptr);
}

core::Result<std::vector<ConnectionSummaryDto>> summarize_connections(
    const engine::EngineState& engine, DispatcherState& dispatcher,
    const std::vector<engine::SavedConnection>& connections) {
  auto colors = engine::read_connection_colors(*engine.store);
  if (!colors) return core::fail(std::move(colors.error()));
  std::vector<ConnectionSummaryDto> summaries;
  summaries.reserve(connections.size());
  const std::vector<engine::OpenDatabase> opened = engine::read_open_databases(*engine.store);
  // The secret store is read once for the whole listing, at the first
  // connection the dispatcher has no fresh answer for.
  std::optional<engine::KeychainResult<std::set<std::string, std::less<>>>> with_password;
  // Captures by reference so the result of the first look-up serves the later ones. An error is
  // kept too: each later look-up in this listing then gives Unreadable without asking the keychain
  // again.
  const PasswordLookUp look_up = [&](std::string_view id) {
    const auto& keychain = engine.store->keychain();
    if (!keychain) return PasswordPresence::None;
    if (!with_password) {
      std::set<std::string, std::less<>> ids;
      // A SQLite file has no password to look up.
      for (const engine::SavedConnection& connection : connections) {
        // All such ids go in, not just the one asked for. With A and C on servers and B a SQLite
        // file, the look-up for A asks for A and C, and C is then answered from the set.
        if (connection.engine != core::EngineKind::Sqlite) ids.insert(connection.id);
      }
      with_password = keychain->ids_with_secret(ids, engine::password_secret);
    }
    if (!*with_password) return PasswordPresence::Unreadable;
    return (*with_password)->contains(id) ? PasswordPresence::Stored : PasswordPresence::None;
  };
  // What decides each row's label is read once for the whole listing.
  const engine::LabelReadings readings = engine::read_label_readings(engine);
  for (const engine::SavedConnection& connection : connections) {
    std::optional<engine::SidebarColor> color;
    if (auto found = colors->find(connection.id); found != colors->end()) color = found->second;
    summaries.push_back(summarize(engine, dispatcher, connection, connection, connection.id, color, look_up, &readings));
    for (const engine::OpenDatabase& open : opened) {
      if (open.connection != connection.id) continue;
      // The derived connection has its own id, which serves as the row's key, while the colour and
      // password stay the parent's.
      const engine::SavedConnection database = engine::saved_connection_for_database(connection, open.database);
      summaries.push_back(summarize(engine, dispatcher, connection, database, database.id, color, look_up, &readings));
    }
  }
  return summaries;
}

}  // namespace vesk::server
