/*
 * Copies the engine's approval requests and activity rows into the records sent to the owner. Most
 * fields pass straight through; the dangers, the grant, the result's held flag and the verb and
 * target are worked out during the copy. Those last three are looked up at the time of the call,
 * so the same row can give a different record later.
 */
#include "server/session/agent_dtos.h"

#include <utility>

#include "engine/agents/statement_verbs.h"
#include "server/session/result_is_kept.h"

namespace vesk::server {

namespace {

DangerDto danger_dto(const engine::AgentDanger& danger) {
  // An opaque danger carries only its command, with no subject. Its case leaves the switch and
  // shares the final return, so the function returns a value on every path.
  switch (danger.kind) {
    case engine::AgentDanger::Kind::Unbounded:
      return UnboundedDanger{danger.command, danger.subject};
    case engine::AgentDanger::Kind::Destructive:
      return DestructiveDanger{danger.command, danger.subject};
    case engine::AgentDanger::Kind::Opaque:
      break;
  }
  return OpaqueDanger{danger.command};
}

}  // namespace

ApprovalDto approval_dto(const engine::AgentApprovalRequest& request) {
  ApprovalDto dto;
  dto.id = request.id;
  dto.session_id = request.session_id;
  dto.client = request.client;
  dto.connection_id = request.connection_id;
  dto.connection_name = request.connection_name;
  dto.database = request.database;
  dto.env = request.env;
  dto.tool = request.tool;
  dto.reason = request.reason;
  dto.query_summary = request.query_summary;
  dto.query_concerns = request.query_concerns;
  dto.statements = request.statements;
  for (const engine::AgentDanger& danger : request.dangers) dto.dangers.push_back(danger_dto(danger));
  dto.grant = approval_grant(request.writes);
  dto.asked_at = request.asked_at;
  dto.expires_at = request.expires_at;
  dto.confirm_word = request.confirm_word;
  return dto;
}

AgentActivityDto agent_activity_dto(const engine::EngineState& engine, const engine::AgentActivityEntry& row) {
  AgentActivityDto dto;
  dto.id = row.id;
  dto.at = row.at;
  dto.session_id = row.session_id;
  dto.client = row.client;
  dto.connection_id = row.connection_id;
  dto.connection_name = row.connection_name;
  dto.env = row.env;
  dto.tool = row.tool;
  dto.reason = row.reason;
  dto.sql = row.sql;
  dto.outcome = row.outcome;
  dto.words = row.words;
  dto.rows = row.rows;
  dto.ms = row.ms;
  dto.history_id = row.history_id;
  dto.result_id = row.result_id;
  // The id is tested first because it is dereferenced next; a row without a result counts as not
  // held.
  dto.result_held = row.result_id && result_is_kept(engine, *row.result_id);
  // When nothing can be derived, verb and target keep their initial values and the rest of the row
  // is still filled.
  if (auto derived = engine::activity_verb_and_target(*engine.store, row)) {
    dto.verb = std::move(derived->verb);
    dto.target = std::move(derived->target);
  }
  dto.database = row.database;
  dto.access_kind = row.access_kind;
  dto.approval = row.approval;
  dto.approval_at = row.approval_at;
  dto.dismissed_at = row.dismissed_at;
  return dto;
}

}  // namespace vesk::server
