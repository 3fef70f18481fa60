/*
 * Rewrites the given rows in place, looking up each distinct connection's engine once per call:
 * 500 rows from two connections cost two lookups.
 */
#include "engine/runs/history_masking.h"

#include <map>
#include <string>

#include "engine/connections/connection_keys.h"
#include "engine/runs/mask_secrets.h"

namespace vesk::engine {

void mask_history_secrets(const EngineState& engine, std::span<HistoryEntry> entries) {
  std::map<std::string, core::EngineKind, std::less<>> rules;
  for (HistoryEntry& entry : entries) {
    auto found = rules.find(entry.connection_id);
    if (found == rules.end()) {
      core::EngineKind kind = core::EngineKind::Postgres;
      if (auto saved = find_saved_connection(engine, entry.connection_id)) kind = saved->engine;
      // The PostgreSQL fallback is cached too, so a missing connection is not looked up again.
      found = rules.emplace(entry.connection_id, kind).first;
    }
    entry.sql = mask_secrets_in_sql(entry.sql, found->second);
    entry.title = mask_secrets_in_sql(entry.title, found->second);
  }
}

}  // namespace vesk::engine
