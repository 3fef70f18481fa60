/*
 * Answers the app's requests about agents: access levels, approvals, activity, kept results and
 * the number of connected agents. agent_control_method picks a function by method; that function
 * turns the parameters into engine types, calls the engine and encodes the result. Calls that
 * would block are wrapped in a closure and handed to run_blocking_and_await, while pending
 * approvals, answers and the agent count are handled in place. Engine failures pass through
 * error_with_refused_kind before they go into the reply.
 */
#include "server/dispatch/agent_methods.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/agents/agent_access_settings.h"
#include "engine/agents/agent_activity_list.h"
#include "engine/agents/agent_connections.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/approval_estimate.h"
#include "engine/agents/approvals.h"
#include "engine/runs/result_tab.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/task_await.h"
#include "server/params/agent_control_params.h"
#include "server/session/agent_dtos.h"
#include "server/wire/agent_method_replies.h"
#include "server/wire/agent_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/shell_replies.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

using base::Async;
namespace json = base::json;

// The reply {"ok": true}, for methods that have nothing else to tell.
json::Value ok_reply() { return json::Value(json::Object{{"ok", json::Value(true)}}); }

// The engine's levels have no "off", so Off becomes an empty optional and the change then carries
// no level.
std::optional<engine::AgentLevel> engine_level(params::AgentAccessLevel level) {
  switch (level) {
    case params::AgentAccessLevel::Off:
      return std::nullopt;
    case params::AgentAccessLevel::ApproveEverything:
      return engine::AgentLevel::ApproveEverything;
    case params::AgentAccessLevel::ReadOnly:
      return engine::AgentLevel::ReadOnly;
    case params::AgentAccessLevel::ReadApproveWrites:
      return engine::AgentLevel::ReadApproveWrites;
    case params::AgentAccessLevel::ReadWrite:
      break;
  }
  return engine::AgentLevel::ReadWrite;
}

// The reverse of engine_level for the four real levels. Nothing maps to Off, so a listed row does
// not come back as Off.
params::AgentAccessLevel wire_level(engine::AgentLevel level) {
  switch (level) {
    case engine::AgentLevel::ApproveEverything:
      return params::AgentAccessLevel::ApproveEverything;
    case engine::AgentLevel::ReadOnly:
      return params::AgentAccessLevel::ReadOnly;
    case engine::AgentLevel::ReadApproveWrites:
      return params::AgentAccessLevel::ReadApproveWrites;
    case engine::AgentLevel::ReadWrite:
      break;
  }
  return params::AgentAccessLevel::ReadWrite;
}

// Translates one by one instead of casting, so the wire enum and the engine enum may order their
// values differently.
engine::ApprovalAnswer engine_answer(params::ApprovalAnswer answer) {
  switch (answer) {
    case params::ApprovalAnswer::Allow:
      return engine::ApprovalAnswer::Allow;
    case params::ApprovalAnswer::AllowSession:
      return engine::ApprovalAnswer::AllowSession;
    case params::ApprovalAnswer::Deny:
      return engine::ApprovalAnswer::Deny;
    case params::ApprovalAnswer::Dismiss:
      break;
  }
  return engine::ApprovalAnswer::Dismiss;
}

// Every setting, read afresh. Blocks on the store.
MethodResult access_list(const engine::EngineState& engine) {
  auto rows = engine::load_agent_access(engine);
  // A failed load is an error reply, not an empty list; an empty list means the load worked and
  // found no rows.
  if (!rows) return std::unexpected(error_with_refused_kind(rows.error()));
  AgentAccessResult result;
  result.items.reserve(rows->size());
  for (const engine::AgentAccessRow& row : *rows) {
    result.items.push_back({row.connection_id, wire_level(row.level), row.row_cap, row.char_cap});
  }
  return to_reply_value(result);
}

Async<MethodResult> agent_access(engine::EngineContext engine) {
  // The closure owns the engine context, so the reference given to access_list stays valid for as
  // long as the blocking work runs.
  auto call = [engine = std::move(engine)]() { return access_list(*engine); };
  auto working = run_blocking_and_await(std::move(call), std::string(request_failed_message));
  co_return co_await std::move(working);
}

// The work of "setAgentAccess": the change, then the list as it is now.
MethodResult set_agent_access_task(const engine::EngineContext& engine, const params::SetAgentAccessParams& params) {
  // The connection id and level are converted to the engine's types; both caps are passed on as
  // received.
  engine::AgentAccessChange change{params.connection_id.str(), engine_level(params.level), params.row_cap,
                                   params.char_cap};
  // A refused change returns its error at once, and the list is not read.
  if (auto changed = engine::set_agent_access(engine, change); !changed) {
    return std::unexpected(error_with_refused_kind(changed.error()));
  }
  // Read from the store again, not put together from the change, so the reply has the same form as
  // that of "agentAccess". If this read fails, the reply is an error although the change was made.
  return access_list(*engine);
}

Async<MethodResult> set_agent_access(const params::SetAgentAccessParams& params, engine::EngineContext engine) {
  // `params` is copied into the closure, so the blocking work does not depend on the caller's
  // request.
  auto call = [engine = std::move(engine), params]() { return set_agent_access_task(engine, params); };
  auto working = run_blocking_and_await(std::move(call), std::string(request_failed_message));
  co_return co_await std::move(working);
}

// Runs in place, without run_blocking_and_await. With nothing waiting, the reply holds an empty
// list.
MethodResult pending_approvals(const engine::EngineState& engine) {
  PendingApprovalsResult result;
  for (const engine::ApprovalRequest& request : engine::pending_approval_requests(engine)) {
    result.items.push_back(approval_dto(request));
  }
  return to_reply_value(result);
}

MethodResult answer_approval(const engine::EngineContext& engine, const params::AnswerApprovalParams& params) {
  // Stays empty when the request carries no confirmation text, so the engine can tell a missing
  // text from an empty one.
  std::optional<std::string> confirm;
  if (params.confirm) confirm = params.confirm->str();
  auto answered = engine::answer_agent_request(engine, params.id, engine_answer(params.answer), confirm);
  if (!answered) return std::unexpected(error_with_refused_kind(answered.error()));
  return ok_reply();
}

Async<MethodResult> approval_estimate(std::uint64_t id, engine::EngineContext engine) {
  // The estimate is a coroutine of its own, so it is awaited directly instead of being wrapped as
  // blocking work.
  auto estimating = engine::estimate_pending_request(std::move(engine), id);
  core::Result<engine::ApprovalEstimate> estimate = co_await std::move(estimating);
  // An error here means the estimate call failed. An estimate that merely could not be made comes
  // back as a normal reply with the state Unavailable.
  if (!estimate) co_return std::unexpected(error_with_refused_kind(estimate.error()));
  ApprovalEstimateResult result{estimate->unavailable ? EstimateState::Unavailable : EstimateState::Counted,
                                estimate->rows,
                                std::move(estimate->table),
                                std::move(estimate->verb),
                                estimate->capped,
                                std::move(estimate->words)};
  co_return to_reply_value(result);
}

Async<MethodResult> agent_activity(std::uint32_t limit, engine::EngineContext engine) {
  // The return type is spelled out because the two returns have different types, which a lambda
  // cannot deduce.
  auto call = [engine = std::move(engine), limit]() -> MethodResult {
    auto rows = engine::list_agent_activity(*engine, limit);
    if (!rows) return std::unexpected(error_with_refused_kind(rows.error()));
    AgentActivityResult result;
    result.items.reserve(rows->rows.size());
    // agent_activity_dto needs the engine as well, so the entries are converted inside the
    // closure, while it still holds the context.
    for (const engine::AgentActivityEntry& row : rows->rows) result.items.push_back(agent_activity_dto(*engine, row));
    // Passed on beside the rows, so the client learns of entries that the reply does not contain.
    result.left_out = rows->left_out;
    return to_reply_value(result);
  };
  auto working = run_blocking_and_await(std::move(call), std::string(request_failed_message));
  co_return co_await std::move(working);
}

// The work of "clearAgentActivity".
MethodResult clear_agent_activity_task(const engine::EngineContext& engine) {
  // Only success or failure matters here; the reply does not include the list after clearing.
  if (auto cleared = engine::clear_agent_activity(engine); !cleared) {
    return std::unexpected(error_with_refused_kind(cleared.error()));
  }
  return ok_reply();
}

Async<MethodResult> clear_activity(engine::EngineContext engine) {
  auto call = [engine = std::move(engine)]() { return clear_agent_activity_task(engine); };
  auto working = run_blocking_and_await(std::move(call), std::string(request_failed_message));
  co_return co_await std::move(working);
}

Async<MethodResult> open_agent_result(std::string result_id, engine::EngineContext engine) {
  // The id is moved into the closure, which needs its own string because it runs apart from this
  // coroutine's parameters.
  auto call = [engine = std::move(engine), result_id = std::move(result_id)]() -> MethodResult {
    auto opened = engine::open_kept_result_tab(engine, result_id);
    if (!opened) return std::unexpected(error_with_refused_kind(opened.error()));
    return to_reply_value(OpenTabResult{opened->id, opened->created, workspace_of_engine(opened->workspace)});
  };
  auto working = run_blocking_and_await(std::move(call), std::string(request_failed_message));
  co_return co_await std::move(working);
}

}  // namespace

// Claims the whole family, so an Agent method without a case in agent_control_method is answered
// there with not_available.
bool answers_agent_control_method(Method method) { return family_of(method) == MethodFamily::Agent; }

// `request` is taken by value and lives in this coroutine's frame until the awaited work is done.
// `engine` is moved in the branches that await, and each of them returns, so nothing reads it
// afterwards.
Async<MethodResult> agent_control_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::agentAccess: {
      auto answering = agent_access(std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::setAgentAccess: {
      auto answering = set_agent_access(request.params<params::SetAgentAccessParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::pendingApprovals:
      co_return pending_approvals(*engine);
    case Method::answerApproval:
      co_return answer_approval(engine, request.params<params::AnswerApprovalParams>());
    case Method::approvalEstimate: {
      // The id is read out of the request as a plain number, so the estimate does not refer back
      // to the request.
      auto answering = approval_estimate(request.params<params::ApprovalEstimateParams>().id, std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::agentActivity: {
      auto answering = agent_activity(request.params<params::AgentActivityParams>().limit, std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::clearAgentActivity: {
      auto answering = clear_activity(std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::openAgentResult: {
      auto answering =
          open_agent_result(request.params<params::OpenAgentResultParams>().result_id.str(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::agentSessions:
      // Takes no parameters; the reply is built from the count of connected agents alone.
      co_return to_reply_value(agent_sessions_result(engine::connected_agent_count(*engine->agents)));
    default:
      break;
  }
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
