/*
 * Describes how the agent control requests are read: two word types map JSON strings to enums, and
 * the records use them as field types beside ids, caps and limits. Every record rejects unknown
 * keys, so a misspelt "rowcap" fails the read instead of silently leaving the cap unset.
 */
#include "server/params/agent_control_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<AgentAccessLevel>::ops() {
  // The words stand in the enum's declared order, as no other mapping is given: "readOnly" is
  // third and AgentAccessLevel::ReadOnly has value 2. A new level must go at the same position in
  // both lists.
  static const WordType type({"off", "approveEverything", "readOnly", "readApproveWrites", "readWrite"},
                             &set_word<AgentAccessLevel>);
  return type.ops;
}

const TypeOps& TypeOf<ApprovalAnswer>::ops() {
  static const WordType type({"allow", "allowSession", "deny", "dismiss"}, &set_word<ApprovalAnswer>);
  return type.ops;
}

const TypeOps& TypeOf<SetAgentAccessParams>::ops() {
  using R = SetAgentAccessParams;
  static const RecordType type("SetAgentAccessParams", UnknownKeys::Reject,
                               {required_field<&R::connection_id>("connectionId"), required_field<&R::level>("level"),
                                defaulted_field<&R::row_cap>("rowCap"), defaulted_field<&R::char_cap>("charCap")});
  return type.ops;
}

// The Deny initialiser in the record is no fallback for a missing answer, because the field is
// required; confirm may be left out.
const TypeOps& TypeOf<AnswerApprovalParams>::ops() {
  using R = AnswerApprovalParams;
  static const RecordType type("AnswerApprovalParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::answer>("answer"),
                                defaulted_field<&R::confirm>("confirm")});
  return type.ops;
}

const TypeOps& TypeOf<ApprovalEstimateParams>::ops() {
  static const RecordType type("ApprovalEstimateParams", UnknownKeys::Reject,
                               {required_field<&ApprovalEstimateParams::id>("id")});
  return type.ops;
}

// The limit must be sent: the member's initial 0 does not stand in for a missing key.
const TypeOps& TypeOf<AgentActivityParams>::ops() {
  static const RecordType type("AgentActivityParams", UnknownKeys::Reject,
                               {required_field<&AgentActivityParams::limit>("limit")});
  return type.ops;
}

const TypeOps& TypeOf<OpenAgentResultParams>::ops() {
  static const RecordType type("OpenAgentResultParams", UnknownKeys::Reject,
                               {required_field<&OpenAgentResultParams::result_id>("resultId")});
  return type.ops;
}

}  // namespace vesk::server::params
