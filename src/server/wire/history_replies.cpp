#include "server/wire/history_replies.h"

#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<engine::HistoryKind>::ops() {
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
