/*
 * Chooses for each tool call between the app and a run in this process, and turns every outcome
 * into a ToolResult. relay_tool_call asks connect_to_app for a route; a local route runs here
 * unless needs_owner_approval says the owner must decide, in which case the app is launched and
 * polled until it answers. All steps work on the same RelayFields, so the caller's lock must cover
 * the whole call.
 */
#include "server/mcp/relay_tool_call.h"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/sql/script_assessment.h"
#include "engine/agents/agent_connections.h"
#include "engine/agents/agent_decision.h"
#include "engine/agents/agent_sessions.h"
#include "engine/agents/agent_target.h"
#include "engine/agents/run_agent_tool.h"
#include "engine/agents/statement_verbs.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/open_handles.h"
#include "server/mcp/app_launch.h"
#include "server/mcp/connect_to_app.h"
#include "server/mcp/local_mode.h"

namespace vesk::server {

namespace {

using Clock = std::chrono::steady_clock;
namespace tool_kind = engine::agent_tool;

ToolResult failure(std::string_view text) { return ToolResult{std::string(text), true}; }

// The SQL of run_query, run_write and explain_query; only they can wait for
// the owner.
const tool_kind::SqlCall* sql_call(const engine::AgentTool& tool) {
  // The pointer leads into `tool` and is valid only as long as that is.
  if (const auto* call = std::get_if<tool_kind::RunQuery>(&tool)) return call;
  if (const auto* call = std::get_if<tool_kind::RunWrite>(&tool)) return call;
  if (const auto* call = std::get_if<tool_kind::ExplainQuery>(&tool)) return call;
  return nullptr;
}

// Decides as the open app would, without running anything, whether the
// call would wait for the owner's approval. Any step that fails or answers
// otherwise leaves the call to the local run, which gives its own answer.
base::Async<bool> needs_owner_approval(engine::EngineContext engine, const engine::AgentTool& tool) {
  // `tool` is only borrowed across the awaits below, so the caller must keep it until this
  // finishes.
  const tool_kind::SqlCall* call = sql_call(tool);
  if (call == nullptr) co_return false;
  // The lambda owns copies of the engine and the connection text, so it does not depend on this
  // frame while it runs elsewhere.
  auto resolve = [engine, text = call->connection] { return engine::resolve_agent_target(*engine, false, text); };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  auto* target = std::get_if<engine::ResolvedTarget>(&resolved);
  if (target == nullptr) co_return false;
  const engine::AgentLevel level = target->connection.level;
  if (level != engine::AgentLevel::ApproveEverything && level != engine::AgentLevel::ReadApproveWrites &&
      level != engine::AgentLevel::ReadWrite) {
    co_return false;
  }
  // Access and dialect are read now because the target is moved away when the connection is
  // opened.
  const engine::AgentAccess access = target->connection.access;
  const core::SqlDialect dialect = target->connection.connection.engine;
  auto opening = engine::open_agent_connection(engine, std::move(*target), true);
  auto opened = co_await std::move(opening);
  const auto* open = std::get_if<engine::OpenedTarget>(&opened);
  if (open == nullptr) co_return false;
  const std::uint64_t handle = open->handle;
  auto probing = engine::probe_dialect_settings(engine, handle, dialect);
  const engine::DialectFlags flags = co_await std::move(probing);
  const core::ScriptAssessment assessment =
      core::assess_script(call->sql, dialect, engine::agent_server_reading(*open, flags));
  if (!assessment.parameters.empty()) co_return false;
  if (std::holds_alternative<tool_kind::RunQuery>(tool)) {
    const bool read_only = !assessment.changes_data && !assessment.has_concerns() &&
                           !assessment.transaction_statement && !assessment.mysql_unclassified;
    // A run_query holding a DELETE changes data, so it goes to the local run for its answer and no
    // app is launched for it.
    if (!read_only) co_return false;
  }
  const bool locked = engine::editing_lock_state(*engine, handle) == engine::EditingAccess::Locked;
  const engine::AgentDecision decision = engine::agent_write_refusal(access, assessment, locked, {});
  // Both a plain permission and a plain refusal give false; only a decision that waits for the
  // owner gives true.
  co_return std::holds_alternative<engine::agent_decision::NeedsApproval>(decision);
}

// Armed for a local run: when the call is abandoned before the run returns,
// the next local call takes a new session id and the abandoned session is
// ended on its own task.
class CancelGuard {
 public:
  // `renew` refers into the relay fields, so the guard must be destroyed while they are alive and
  // the lock is held. As a local of run_locally it goes with that coroutine's frame, also when the
  // call is dropped halfway.
  CancelGuard(boost::asio::any_io_executor executor, engine::EngineContext engine, std::string session_id,
              bool& renew)
      : executor_(std::move(executor)), engine_(std::move(engine)), session_id_(std::move(session_id)),
        renew_(renew) {}
  // A copy would end the same session a second time.
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;
  ~CancelGuard() {
    if (!armed_) return;
    renew_ = true;
    // A destructor cannot await, so the ending runs as its own task, which takes over the engine
    // and the id.
    base::spawn(executor_, engine::end_agent_session(std::move(engine_), std::move(session_id_)));
  }
  void disarm() { armed_ = false; }

 private:
  boost::asio::any_io_executor executor_;
  engine::EngineContext engine_;
  std::string session_id_;
  bool& renew_;
  bool armed_ = true;
};

base::Async<ToolResult> run_locally(RelayFields& fields, engine::EngineContext engine, engine::AgentTool tool,
                                    StartedFlag started) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Armed before the run starts, so that dropping the call at its first suspension is covered too.
  CancelGuard guard(executor, engine, fields.session_id, fields.renew_session);
  engine::AgentSession session{fields.session_id, fields.client_name, true};
  auto running = engine::run_agent_tool(std::move(tool), std::move(engine), std::move(session),
                                        started_callback(std::move(started)));
  engine::AgentToolReply reply = co_await std::move(running);
  // Reached only when the run returned; an exception leaves the guard armed as well.
  guard.disarm();
  co_return ToolResult{std::move(reply.text), reply.is_error};
}

// After a launch: the app, once it answers, within the readiness time.
base::Async<CallRoute> await_launched_app(RelayFields& fields) {
  // Has no end of its own: the caller's ready_timeout stops it. With the defaults, 15000 ms and a
  // pause of 250 ms, there is time for at most 60 pauses.
  for (;;) {
    auto connecting = connect_to_app(fields);
    CallRoute route = co_await std::move(connecting);
    // Local means that the app does not answer yet. A Failed route is returned at once and not
    // tried again.
    if (!std::holds_alternative<route::Local>(route)) co_return route;
    co_await base::sleep_for(fields.times.retry_pause);
  }
}

// Kept apart from an error result because the caller may send the call again after a lost link.
struct LinkLost {};
using Relayed = std::variant<ToolResult, LinkLost>;

// Owns the link for the exchange and gives it back to the fields only if a reply came. After a
// timeout or a failure it is destroyed here, so the next call cannot pick up a broken link.
base::Async<Relayed> relay(RelayFields& fields, RelayLink link, const engine::AgentTool& tool, StartedFlag started) {
  const AgentSessionDto session{fields.session_id, fields.client_name};
  base::json::Value params = agent_call_params_value(session, tool);
  auto exchange = send_agent_request(link, "agentCall", std::move(params), std::move(started));
  auto answered = co_await base::with_timeout(fields.times.reply_timeout, std::move(exchange));
  // Dropped without a Close: the app ends that socket's session and its calls.
  if (!answered) co_return failure(no_answer_text);
  if (std::holds_alternative<outcome::LinkFailed>(*answered)) co_return LinkLost{};
  // Only now may the link move, because the exchange held a reference to it. An unreadable reply
  // also gets here.
  fields.link = std::move(link);
  if (const auto* replied = std::get_if<outcome::Replied>(&*answered)) co_return reply_outcome(replied->reply);
  co_return failure(unreadable_reply_text);
}

}  // namespace

// Tells which calls must not be sent twice: after a lost link their change may already have
// happened.
bool is_write_tool(const engine::AgentTool& tool) {
  return std::holds_alternative<tool_kind::RunWrite>(tool) || std::holds_alternative<tool_kind::OpenInVesk>(tool) ||
         std::holds_alternative<tool_kind::StageEdits>(tool) || std::holds_alternative<tool_kind::SaveQuery>(tool);
}

ToolResult reply_outcome(const RelayReply& reply) {
  if (reply.ok) {
    // A success without a result is unreadable, not an empty answer.
    if (!reply.result || reply.result->is_null()) return failure(unreadable_reply_text);
    auto result = read_agent_call_result(*reply.result);
    if (!result) return failure(unreadable_reply_text);
    return ToolResult{std::move(result->text), result->is_error};
  }
  if (!reply.error) return failure(unreadable_reply_text);
  std::string text = reply.error->message;
  // Message "Not allowed." with hint "Ask the owner." becomes "Not allowed. Ask the owner."
  if (reply.error->hint) text += " " + *reply.error->hint;
  return ToolResult{std::move(text), true};
}

// Makes at most two rounds. Only a lost link on a tool that does not write leads to the second,
// and that one asks for a route afresh, so it may end in a local run.
base::Async<ToolResult> relay_tool_call(RelayFields& fields, engine::AgentTool tool, StartedFlag started) {
  bool retried = false;
  for (;;) {
    auto connecting = connect_to_app(fields);
    CallRoute route = co_await std::move(connecting);
    if (auto* failed = std::get_if<route::Failed>(&route)) co_return std::move(failed->result);

    if (auto* local = std::get_if<route::Local>(&route)) {
      auto checking = needs_owner_approval(local->engine, tool);
      // The check runs nothing of the call and leaves `tool` whole, so it can still be moved into
      // the local run or relayed.
      if (!co_await std::move(checking)) {
        auto running = run_locally(fields, std::move(local->engine), std::move(tool), std::move(started));
        co_return co_await std::move(running);
      }
      auto launching = launch_app(fields.data_dir);
      // A value is the reason why the launch failed; no value means that it went through.
      if (std::optional<std::string> reason = co_await std::move(launching)) {
        co_return failure("This request needs approval, but VESK could not be opened: " + *reason +
                          ". Open VESK and try again.");
      }
      auto waiting = await_launched_app(fields);
      auto ready = co_await base::with_timeout(fields.times.ready_timeout, std::move(waiting));
      // Nothing has been sent to the app yet, which is what the text promises.
      if (!ready) co_return failure(not_ready_text);
      // The wait never returns Local, and Failed leaves on the next line, so the route is Remote
      // below.
      route = std::move(*ready);
      if (auto* late = std::get_if<route::Failed>(&route)) co_return std::move(late->result);
    }

    auto& remote = std::get<route::Remote>(route);
    // `tool` is lent and `started` copied, because a second round needs both again.
    auto relaying = relay(fields, std::move(remote.link), tool, started);
    Relayed relayed = co_await std::move(relaying);
    if (auto* result = std::get_if<ToolResult>(&relayed)) co_return std::move(*result);
    // Checked before the retry, so a write is relayed at most once.
    if (is_write_tool(tool)) co_return failure(write_link_lost_text);
    if (retried) co_return failure(read_link_lost_text);
    retried = true;
  }
}

}  // namespace vesk::server
