/*
 * Joins the access rows with the saved connections and finds which of them a tool call's text
 * means. `list_agent_connections` builds the candidates, and `resolve_agent_target` matches the
 * whole text against them first, then each split at a "/". Both steps go through
 * `match_agent_connection`, whose index is valid only for the list it was given. Nothing is kept
 * between calls, so each one reads the store again.
 */
#include "engine/agents/agent_connections.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only A to Z change, by adding 32 ('A' 65 becomes 'a' 97). Bytes of non-ASCII letters compare
  // as they are, so "É" and "é" stay different.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Rules 2 and 3: every candidate whose title, then name, equals the text
// ignoring ASCII case.
AgentMatch match_by(std::span<const AgentConnection> candidates, std::string_view text, bool by_title) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // One arm is a new string and the other an existing one, so the result is a temporary string;
    // binding it to the reference keeps it alive for this iteration.
    const std::string& against = by_title ? connection_title(candidates[i]) : candidates[i].connection.name;
    if (equal_ignoring_ascii_case(against, text)) found.push_back(i);
  }
  if (found.empty()) return std::monostate{};
  if (found.size() == 1) return found.front();
  std::vector<std::string> titles;
  // The reply lists titles even when names were compared, so that connections sharing a name can
  // be told apart by environment.
  for (std::size_t i : found) titles.push_back(connection_title(candidates[i]));
  return fmt::format("More than one connection is named '{}': {}. Name one of them.", text, fmt::join(titles, ", "));
}

// The remembered entry equal to the name, then the one entry equal ignoring
// ASCII case, else the name as written.
std::string listed_name(const std::vector<core::DatabaseEntry>& listed, std::string_view name) {
  // The exact pass runs first so that case variants cannot hide an exact entry. With "Shop" and
  // "shop" listed, "shop" gives "shop", while "SHOP" fits both and is returned as written.
  for (const auto& entry : listed) {
    if (entry.name == name) return entry.name;
  }
  const core::DatabaseEntry* only = nullptr;
  for (const auto& entry : listed) {
    if (!equal_ignoring_ascii_case(entry.name, name)) continue;
    if (only) return std::string(name);
    only = &entry;
  }
  return only ? only->name : std::string(name);
}

// Whether the text can be the candidate's id, name, or title under any
// environment ("{name} (" ... ")").
bool could_name(const AgentConnection& candidate, std::string_view text) {
  if (candidate.id == text) return true;
  const std::string& name = candidate.connection.name;
  if (equal_ignoring_ascii_case(name, text)) return true;
  // The 3 stands for " (" and ")", and the strict comparison asks for at least one character
  // between them: for the name "shop", "shop (x)" passes with 8 > 7 and "shop ()" does not. It
  // also keeps both `substr` calls in range. The environment itself is not checked here; the later
  // title match does that.
  return text.size() > name.size() + 3 && equal_ignoring_ascii_case(text.substr(0, name.size()), name) &&
         text.substr(name.size(), 2) == " (" && text.back() == ')';
}

}  // namespace

core::Result<std::vector<AgentAccessRow>> load_agent_access(const EngineState& engine) {
  auto saved = load_saved_connections(engine);
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto rows = read_agent_access_rows(*engine.store);
  if (!rows) return std::unexpected(engine_error_from_state_error(rows.error()));
  std::vector<AgentAccessRow> access;
  for (auto& row : *rows) {
    const bool known = std::any_of(saved->begin(), saved->end(),
                                   [&](const SavedConnection& c) { return c.id == row.connection_id; });
    const auto level = parse_agent_level(row.level);
    // A row left behind by a removed connection, or one whose level does not parse, grants
    // nothing; it is skipped without failing the whole load.
    if (!known || !level) continue;
    access.push_back({std::move(row.connection_id), row.row_cap, row.char_cap, *level});
  }
  return access;
}

std::string connection_title(const AgentConnection& connection) {
  return fmt::format("{} ({})", connection.connection.name, environment_display_name(connection.connection.env));
}

ActivityTarget activity_target_of(const AgentConnection& connection) {
  return ActivityTarget{connection.id, connection.connection.name, connection.connection.env,
                        connection.connection.database};
}

core::Result<std::vector<AgentConnection>> list_agent_connections(const EngineState& engine, bool app_closed) {
  auto access = load_agent_access(engine);
  if (!access) return std::unexpected(std::move(access.error()));
  auto saved = load_saved_connections(engine);
  if (!saved) return std::unexpected(std::move(saved.error()));
  std::vector<AgentConnection> listed;
  for (auto& connection : *saved) {
    auto row = std::find_if(access->begin(), access->end(),
                            [&](const AgentAccessRow& r) { return r.connection_id == connection.id; });
    // No access row means the connection is not listed at all, so agents cannot name it either.
    if (row == access->end()) continue;
    AgentConnection agent;
    const std::uint8_t env = connection_env(engine, connection.id);
    connection.env = env == no_environment ? Environment::Dev : static_cast<Environment>(env);
    // The saved database stays when there is no current one.
    if (auto current = connection_current_database(engine, connection.id)) connection.database = std::move(current);
    agent.connection = std::move(connection);
    // Taken from the access row, because `connection` was moved from on the line above.
    agent.id = row->connection_id;
    agent.row_cap = row->row_cap;
    agent.char_cap = row->char_cap;
    agent.level = row->level;
    agent.access = effective_agent_access(row->level, app_closed);
    listed.push_back(std::move(agent));
  }
  return listed;
}

// Tries the id (exact case), then the title, then the name, and the first rule that finds anything
// decides. Two equal titles therefore end in the ambiguity text without names being tried.
AgentMatch match_agent_connection(std::span<const AgentConnection> candidates, std::string_view text) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].id == text) return i;
  }
  if (auto by_title = match_by(candidates, text, true); !std::holds_alternative<std::monostate>(by_title)) {
    return by_title;
  }
  return match_by(candidates, text, false);
}

std::variant<ResolvedTarget, std::string> resolve_agent_target(const EngineState& engine, bool app_closed,
                                                               std::string_view text) {
  // Refused before any look-up: a long text of many "/" would otherwise be
  // split and matched once per "/".
  if (text.size() > max_agent_connection_text_bytes) {
    return fmt::format("The connection text is over the {}-byte limit. Use list_connections.",
                       max_agent_connection_text_bytes);
  }
  auto candidates = list_agent_connections(engine, app_closed);
  // A store failure also becomes reply text, since the caller gets either a target or a string.
  if (!candidates) return candidates.error().message;
  const std::string not_found =
      fmt::format("No connection named '{}' is available to agents. Use list_connections.", text);
  // Nothing granted: no split can name anything.
  if (candidates->empty()) return not_found;

  std::optional<std::string> ambiguity;
  // The whole text goes first so that a connection whose own name contains "/" can be reached.
  // Such a match carries no database, and the connection keeps its current one.
  AgentMatch whole = match_agent_connection(*candidates, text);
  if (const auto* index = std::get_if<std::size_t>(&whole)) return ResolvedTarget{(*candidates)[*index], {}};
  // Kept rather than returned, because a split further on may still name exactly one connection.
  if (auto* error = std::get_if<std::string>(&whole)) ambiguity = std::move(*error);

  // Each candidate's remembered databases and saved row, read at most once
  // for the whole text.
  struct Known {
    bool read = false;
    std::vector<core::DatabaseEntry> databases;
    std::optional<SavedConnection> saved;
  };
  std::vector<Known> known(candidates->size());
  auto known_of = [&](std::size_t i) -> const Known& {
    Known& k = known[i];
    if (!k.read) {
      // Set before the look-ups, so a saved row that could not be read is not asked for again at
      // the next "/".
      k.read = true;
      k.databases = engine.sessions->cached_databases_of((*candidates)[i].id);
      if (auto saved = find_saved_connection(engine, (*candidates)[i].id)) k.saved = std::move(*saved);
    }
    return k;
  };

  // Splits run from left to right and the first single match wins: "a/b/c" is tried as "a" with
  // database "b/c", then as "a/b" with database "c".
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    const std::string_view left = base::trim_white_space(text.substr(0, slash));
    const std::string_view right = base::trim_white_space(text.substr(slash + 1));
    // A "/" at either end, or with only white space beside it, names no connection or no database.
    if (left.empty() || right.empty()) continue;
    // Only a candidate whose id, name or "name (Env)" can equal the left
    // side is worth its database look-up; the others match under no
    // environment, so leaving them out changes no outcome.
    std::vector<std::size_t> possible;
    for (std::size_t i = 0; i < candidates->size(); ++i) {
      if (could_name((*candidates)[i], left)) possible.push_back(i);
    }
    if (possible.empty()) continue;
    // `named` and `databases` grow together, so an index from the match below fits both. It does
    // not index `candidates`, since `possible` may have skipped some.
    std::vector<AgentConnection> named;
    std::vector<std::string> databases;
    for (std::size_t i : possible) {
      const Known& k = known_of(i);
      AgentConnection copy = (*candidates)[i];
      std::string database = listed_name(k.databases, right);
      // The environment is worked out anew for the named database, because a title includes it:
      // the left side has to carry this database's label, not that of the connection's current
      // one. Without a saved row or a label it is Dev.
      copy.connection.env = Environment::Dev;
      if (k.saved) {
        if (auto env = effective_database_label(engine, *k.saved, database).environment) copy.connection.env = *env;
      }
      copy.connection.database = database;
      named.push_back(std::move(copy));
      databases.push_back(std::move(database));
    }
    AgentMatch match = match_agent_connection(named, left);
    if (const auto* index = std::get_if<std::size_t>(&match)) {
      return ResolvedTarget{std::move(named[*index]), std::move(databases[*index])};
    }
    // A later ambiguity replaces an earlier one, so the reply describes the last ambiguous
    // reading.
    if (auto* error = std::get_if<std::string>(&match)) ambiguity = std::move(*error);
  }
  if (ambiguity) return std::move(*ambiguity);
  return not_found;
}

}  // namespace vesk::engine
