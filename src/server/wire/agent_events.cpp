#include "server/wire/agent_events.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<ApprovalOutcomeDto>::ops() {
  static const ReplyWordType type({"allowed", "denied", "timedOut", "closed"}, &word_position<ApprovalOutcomeDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<AgentActivityDto>::ops() {
  using R = AgentActivityDto;
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::at>("at"),
      reply_field<&R::session_id>("sessionId"),
      reply_field<&R::client>("client"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::connection_name>("connectionName"),
      reply_field<&R::env>("env"),
      reply_field<&R::tool>("tool"),
      reply_field<&R::reason>("reason"),
      reply_field<&R::sql>("sql"),
      reply_field<&R::outcome>("outcome"),
      reply_field<&R::words>("words"),
      reply_field<&R::rows>("rows"),
      reply_field<&R::ms>("ms"),
      reply_field<&R::history_id>("historyId"),
      reply_field<&R::result_id>("resultId"),
      reply_field<&R::result_held>("resultHeld"),
      reply_field<&R::verb>("verb"),
      reply_field<&R::target>("target"),
      omitted_when_absent<&R::database>("database"),
      omitted_when_absent<&R::access_kind>("accessKind"),
      omitted_when_absent<&R::approval>("approval"),
      omitted_when_absent<&R::approval_at>("approvalAt"),
      omitted_when_absent<&R::dismissed_at>("dismissedAt"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<push::AgentApprovalResolved>::ops() {
  using R = push::AgentApprovalResolved;
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::outcome>("outcome")});
  return type.ops;
}

}  // namespace vesk::server
