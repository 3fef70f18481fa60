/*
 * Keeps the list of open databases as one JSON array in the UI state, read and written as a whole.
 * Reading accepts two entry forms, while writing produces only the object form, so a list of pairs
 * is converted by its next save. These functions take no lock themselves; a caller that reads,
 * changes and saves has to hold one across all three steps.
 */
#include "engine/connections/open_databases.h"

#include <optional>

#include "base/json/value.h"
#include "engine/connections/connection_keys.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

constexpr std::string_view list_key = "ui.open_databases";

// Takes a null pointer so that a missing member and one of the wrong type fail alike.
std::optional<std::string> text_of(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// The object form (other keys skipped, a repeated key refused) or a pair
// [connection, database].
std::optional<OpenDatabase> read_entry(const json::Value& value) {
  // ["c1", "sales"] reads the same as an object with "connection" c1 and "database" sales; a pair
  // of any other length is refused.
  if (const json::Array* pair = value.if_array()) {
    if (pair->size() != 2) return std::nullopt;
    auto connection = text_of(&(*pair)[0]);
    auto database = text_of(&(*pair)[1]);
    if (!connection || !database) return std::nullopt;
    return OpenDatabase{std::move(*connection), std::move(*database)};
  }
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  for (const json::Member& m : *object) {
    if (m.repeated() && (m.key() == "connection" || m.key() == "database")) return std::nullopt;
  }
  auto connection = text_of(object->find("connection"));
  auto database = text_of(object->find("database"));
  if (!connection || !database) return std::nullopt;
  return OpenDatabase{std::move(*connection), std::move(*database)};
}

}  // namespace

std::vector<OpenDatabase> read_open_databases(Store& store) {
  auto stored = ui_state_get(store, list_key);
  if (!stored || !*stored || !(*stored)->is_array()) return {};
  std::vector<OpenDatabase> list;
  for (const json::Value& entry : (*stored)->as_array()) {
    auto read = read_entry(entry);
    // One unreadable entry empties the whole result instead of being skipped.
    if (!read) return {};
    list.push_back(std::move(*read));
  }
  return list;
}

// An empty list is written as an empty array, and neither duplicates nor order are checked here.
core::Result<void> save_open_databases(Store& store, const std::vector<OpenDatabase>& list) {
  json::Array entries;
  entries.reserve(list.size());
  for (const OpenDatabase& entry : list) {
    entries.push_back(json::Object{{"connection", entry.connection}, {"database", entry.database}});
  }
  auto written = ui_state_put_json(store, list_key, json::Value(std::move(entries)));
  if (!written) {
    return std::unexpected(engine_error_from_state_error(written.error(), "Could not save the open databases: "));
  }
  return {};
}

// The id must match exactly and carry no database part; the keys come back in list order.
std::vector<std::string> open_databases_of_connection(Store& store, std::string_view connection_id) {
  std::vector<std::string> keys;
  for (const OpenDatabase& entry : read_open_databases(store)) {
    if (entry.connection == connection_id) keys.push_back(connection_key_of(entry.connection, entry.database));
  }
  return keys;
}

}  // namespace vesk::engine
