/*
 * Builds a saved query from a title, SQL text and a saved connection, writes it to the store and
 * hands back the same record. Title and connection are checked first, so a refusal there comes
 * before the saved queries are read. The list is then read for an earlier creation time, and the
 * upsert comes last, so a failure before it writes nothing.
 */
#include "engine/runs/save_named_query.h"

#include <chrono>

#include "base/text/random_uuid.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/run_record.h"
#include "engine/store/store.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

core::Result<SavedQuery> save_named_query(const EngineState& engine, std::optional<std::string> id,
                                          std::string_view connection_key, std::string_view title, std::string note,
                                          std::string sql, std::optional<std::string> author) {
  const std::string_view trimmed = base::trim_white_space(title);
  if (trimmed.empty()) return core::fail(core::VeskError::other("Give this query a name."));
  auto connection = find_saved_connection(engine, connection_key);
  if (!connection) {
    // Only a connection that is really gone is called removed; a store that
    // cannot be read says so in its own words.
    if (connection.error().kind == core::ErrorKind::NotFound) {
      return core::fail(core::VeskError(core::ErrorKind::NotFound, "The connection was removed."));
    }
    return core::fail(std::move(connection.error()));
  }
  const std::int64_t now = unix_millis_saturating(std::chrono::system_clock::now());

  SavedQuery query;
  query.id = id ? std::move(*id) : base::new_random_uuid();
  auto listed = engine.store->list_saved_queries();
  if (!listed) return core::fail(engine_error_from_state_error(listed.error()));
  // The current time stands unless the list holds the same id. An id given by the caller but not
  // found in the list is therefore saved as a new query.
  query.created_at = now;
  for (const SavedQuery& saved : *listed) {
    if (saved.id == query.id) query.created_at = saved.created_at;
  }
  query.title = std::string(trimmed);
  query.note = std::move(note);
  query.sql = std::move(sql);
  query.connection_id = std::string(connection_id_of_key(connection_key));
  query.connection_name = connection->name;
  const std::uint8_t env = connection_env(engine, connection_key);
  // The environment arrives as a raw byte. A value above Local becomes Dev instead of being cast
  // to an enum value outside the range.
  query.env = env <= static_cast<std::uint8_t>(Environment::Local) ? static_cast<Environment>(env) : Environment::Dev;
  query.database = connection_current_database(engine, connection_key);
  query.updated_at = now;
  query.author = std::move(author);
  if (auto written = engine.store->upsert_saved_query(query); !written) {
    return core::fail(engine_error_from_state_error(written.error()));
  }
  return query;
}

}  // namespace vesk::engine
