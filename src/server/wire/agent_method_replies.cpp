/*
 * Ties the agent reply records to the keys they are written under. Each ops() builds its table on
 * the first call, in a function-local static, so the reference it returns stays valid for later
 * callers.
 */
#include "server/wire/agent_method_replies.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<EstimateState>::ops() {
  // Words follow the enumerators' order: Counted is 0 and takes the first word.
  static const ReplyWordType type({"counted", "unavailable"}, &word_position<EstimateState>);
  return type.ops;
}

const ReplyOps& ReplyOf<ApprovalEstimateResult>::ops() {
  using R = ApprovalEstimateResult;
  static const ReplyRecordType type({reply_field<&R::state>("state"), reply_field<&R::rows>("rows"),
                                     reply_field<&R::table>("table"), reply_field<&R::verb>("verb"),
                                     reply_field<&R::capped>("capped"), reply_field<&R::words>("words")});
  return type.ops;
}

const ReplyOps& ReplyOf<AgentActivityResult>::ops() {
  static const ReplyRecordType type({reply_field<&AgentActivityResult::items>("items"),
                                     reply_field<&AgentActivityResult::left_out>("leftOut")});
  return type.ops;
}

}  // namespace vesk::server
