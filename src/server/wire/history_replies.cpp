/*
 * Turns stored history rows into wire items and describes how history and saved-query records are
 * written as JSON. history_item_from_entry fills a HistoryEntryDto from a row, and each ops()
 * hands the reply encoder one table pairing members or words with their wire spelling. Every table
 * is a function-local static, built on the first call and kept until the program ends, so the
 * reference returned stays valid. The result records hold vectors of items, which are written
 * through the item types' own tables.
 */
#include "server/wire/history_replies.h"

#include <algorithm>
#include <limits>

#include "core/sql/statement_target.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// The item owns its strings, so the entry may go away once this returns. Two values do not come
// straight from the row: the table name, worked out here from the SQL, and the repeat count, which
// the caller supplies.
HistoryEntryDto history_item_from_entry(const engine::HistoryEntry& entry, core::EngineKind engine,
                                        std::uint64_t repeats) {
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
  item.table = core::statement_target_table(entry.sql, engine);
  // The clamp has to come before the cast: 4294967296 repeats become 4294967295, where a bare cast
  // would wrap to 0.
  item.repeats = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(repeats, std::numeric_limits<std::uint32_t>::max()));
  item.source = entry.source;
  item.agent_client = entry.agent_client;
  item.database = entry.database;
  return item;
}

const ReplyOps& ReplyOf<engine::HistoryKind>::ops() {
  // Words are picked by the enum value's position, so their order must follow the enumerators. A
  // new enumerator needs its word at the same place.
  static const ReplyWordType type({"read", "count", "change"}, &word_position<engine::HistoryKind>);
  return type.ops;
}

const ReplyOps& ReplyOf<engine::HistoryStatus>::ops() {
  static const ReplyWordType type({"ok", "error", "stopped"}, &word_position<engine::HistoryStatus>);
  return type.ops;
}

const ReplyOps& ReplyOf<engine::HistorySource>::ops() {
  static const ReplyWordType type({"you", "agent"}, &word_position<engine::HistorySource>);
  return type.ops;
}

const ReplyOps& ReplyOf<HistoryEntryDto>::ops() {
  using R = HistoryEntryDto;
  // These keys are what the front end reads, and the same row is the payload of "history.added",
  // so a renamed key changes both. Only "database" is dropped when empty; the optional "errorLine"
  // and "agentClient" keep their keys.
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::connection_name>("connectionName"),
      reply_field<&R::env>("env"),
      reply_field<&R::title>("title"),
      reply_field<&R::sql>("sql"),
      reply_field<&R::kind>("kind"),
      reply_field<&R::status>("status"),
      reply_field<&R::error_line>("errorLine"),
      reply_field<&R::rows>("rows"),
      reply_field<&R::ms>("ms"),
      reply_field<&R::ran_at>("ranAt"),
      reply_field<&R::table>("table"),
      reply_field<&R::repeats>("repeats"),
      reply_field<&R::source>("source"),
      reply_field<&R::agent_client>("agentClient"),
      omitted_when_absent<&R::database>("database"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<HistoryResult>::ops() {
  static const ReplyRecordType type({reply_field<&HistoryResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<SavedQueryDto>::ops() {
  using R = SavedQueryDto;
  // SavedQueryDto is the store's own type, so this table decides which of its members go out. A
  // member added to the store type is not sent until it is listed here.
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::title>("title"),
      reply_field<&R::note>("note"),
      reply_field<&R::sql>("sql"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::connection_name>("connectionName"),
      reply_field<&R::env>("env"),
      reply_field<&R::created_at>("createdAt"),
      reply_field<&R::updated_at>("updatedAt"),
      reply_field<&R::author>("author"),
      omitted_when_absent<&R::database>("database"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SavedQueriesResult>::ops() {
  static const ReplyRecordType type({reply_field<&SavedQueriesResult::items>("items")});
  return type.ops;
}

}  // namespace vesk::server
