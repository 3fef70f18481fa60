#include "server/session/event_steps_stand_in.h"

namespace vesk::server {

HistoryEntryDto history_item_from_entry(const engine::HistoryEntry& entry, core::EngineKind) {
  HistoryEntryDto item;
  item.id = entry.id;
  item.connection_id = entry.connection_id;
  item.connection_name = entry.connection_name;
  item.env = entry.env;
  item.title = entry.title;
  item.sql = entry.sql;
  item.kind = entry.kind;
  item.status = entry.status;
  item.error_line = entry.error_line;
  item.rows = entry.rows;
  item.ms = entry.ms;
  item.ran_at = entry.ran_at;
  item.repeats = 1;
  item.source = entry.source;
  item.agent_client = entry.agent_client;
  item.database = entry.database;
  return item;
}

ActivityVerbAndTarget activity_verb_and_target(const engine::Store&, const engine::AgentActivityEntry&) {
  return {};
}

}  // namespace vesk::server
