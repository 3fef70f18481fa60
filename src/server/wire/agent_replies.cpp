/*
 * Gives the approval, access and session replies their wire keys, and builds the session count
 * reply. Every ops() keeps its table in a function-local static, set up on the first call and
 * shared by later ones. The list replies hold only an "items" key; the records inside are
 * described by their own ops().
 */
#include "server/wire/agent_replies.h"

#include <algorithm>
#include <limits>

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<ApprovalDto>::ops() {
  using R = ApprovalDto;
  // Absent optionals are treated in two ways here: database, querySummary and queryConcerns lose
  // their key, while confirmWord keeps its key and is written as null.
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::session_id>("sessionId"),
      reply_field<&R::client>("client"),
      reply_field<&R::connection_id>("connectionId"),
      reply_field<&R::connection_name>("connectionName"),
      omitted_when_absent<&R::database>("database"),
      reply_field<&R::env>("env"),
      reply_field<&R::tool>("tool"),
      reply_field<&R::reason>("reason"),
      omitted_when_absent<&R::query_summary>("querySummary"),
      omitted_when_absent<&R::query_concerns>("queryConcerns"),
      reply_field<&R::statements>("statements"),
      reply_field<&R::dangers>("dangers"),
      reply_field<&R::grant>("grant"),
      reply_field<&R::asked_at>("askedAt"),
      reply_field<&R::expires_at>("expiresAt"),
      reply_field<&R::confirm_word>("confirmWord"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<PendingApprovalsResult>::ops() {
  static const ReplyRecordType type({reply_field<&PendingApprovalsResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<params::AgentAccessLevel>::ops() {
  // A word is chosen by the enumerator's position, so a level added or moved in the enum needs the
  // same change here.
  static const ReplyWordType type({"off", "approveEverything", "readOnly", "readApproveWrites", "readWrite"},
                                  &word_position<params::AgentAccessLevel>);
  return type.ops;
}

const ReplyOps& ReplyOf<AgentAccessDto>::ops() {
  using R = AgentAccessDto;
  static const ReplyRecordType type({reply_field<&R::connection_id>("connectionId"), reply_field<&R::level>("level"),
                                     reply_field<&R::row_cap>("rowCap"), reply_field<&R::char_cap>("charCap")});
  return type.ops;
}

const ReplyOps& ReplyOf<AgentAccessResult>::ops() {
  static const ReplyRecordType type({reply_field<&AgentAccessResult::items>("items")});
  return type.ops;
}

const ReplyOps& ReplyOf<AgentSessionsResult>::ops() {
  static const ReplyRecordType type({reply_field<&AgentSessionsResult::connected>("connected")});
  return type.ops;
}

AgentSessionsResult agent_sessions_result(std::uint64_t connected) {
  // Held in 64 bits so that std::min compares two values of one type. Clamping comes before the
  // cast: 4294967296 becomes 4294967295, where a bare cast would wrap to 0.
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  return {static_cast<std::uint32_t>(std::min(connected, most))};
}

}  // namespace vesk::server
