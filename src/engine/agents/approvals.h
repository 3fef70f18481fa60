#pragma once
// The owner's approvals of agents' SQL calls: a call that needs one waits,
// holding no lock, until the owner allows or denies it, its time-out
// passes, its agent session ends or the app closes. Every published
// request ends with exactly one "resolved" event; the party that takes a
// request out of the pending map under the approval lock decides the
// outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/agents/approval_state.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

enum class ApprovalAnswer : std::uint8_t { Allow, AllowSession, Deny, Dismiss };

// What one agent session may have waiting for the owner at once (so many
// requests, so many bytes), and what every session together may: the
// owner's `pendingApprovals` lists every waiting request in one reply, which
// must stay under the reply frame limit (16 MiB) or the owner could see none
// of them. A call past any bound is refused at once
// (`ApprovalOutcome::Overloaded`).
inline constexpr std::size_t max_pending_requests_per_session = 16;
inline constexpr std::size_t max_pending_bytes_per_session = std::size_t{8} << 20;
inline constexpr std::size_t max_pending_bytes = std::size_t{12} << 20;

// The bytes a request takes in the owner's listing, JSON escapes included.
std::size_t pending_request_bytes(const ApprovalRequest& request);

// "allow", "allowSession", "deny", "dismiss"; anything else is none.
std::optional<ApprovalAnswer> parse_approval_answer(std::string_view word);

// The time-out the owner set, held within 30 s to 1 h (120 s when never set).
std::uint32_t approval_timeout_secs(const EngineState& engine);

// Waits for the owner's answer to `request` (its id and expiry are given
// here), sleeping on the engine's clock.
base::Async<ApprovalOutcome> approval_wait(EngineContext engine, ApprovalRequest request);

// Blocks on the store (the activity row of the answered request).
core::Result<void> answer_agent_request(const EngineContext& engine, std::uint64_t id, ApprovalAnswer answer,
                                        const std::optional<std::string>& confirm);

// Every pending request, in id order.
std::vector<ApprovalRequest> pending_approval_requests(const EngineState& engine);

void publish_approval_resolved(const EngineState& engine, std::uint64_t id, ApprovalOutcome outcome);

// Closes the session's waiting requests, drops what it was allowed for the
// rest of the session, and closes its later requests at once.
void close_session_requests(const EngineContext& engine, std::string_view session_id);

// Refuses the connection's waiting requests that would not ask the owner at
// `access` (`ApprovalRequest::asks_at`): the owner changed the level, and
// an answer given under the new one must not run what the old one asked
// about.
void refuse_requests_not_asked_at(const EngineContext& engine, std::string_view connection_id, AgentAccess access);

// Closes every waiting request, in id order, as the app shuts down.
void close_all_approvals(const EngineContext& engine);

// The kinds the owner allowed for the rest of this session on this
// connection, under the same `scope` (`agent_grant_scope`), sorted.
std::vector<ApprovalKind> session_approval_kinds(const EngineState& engine, std::string_view session_id,
                                                 std::string_view connection_id, std::string_view scope = {});

// Ends every session's grants on the connection: the owner changed its
// agent level, its settings or a database label, so what was allowed
// under the old ones is not allowed under the new.
void end_connection_grants(const EngineState& engine, std::string_view connection_id);

// The estimate slot of a pending request, made on first use; none once the
// request is no longer pending.
std::shared_ptr<ApprovalEstimateSlot> approval_estimate_slot(const EngineState& engine, std::uint64_t id);

// Held by a waiting call from the moment its request is pending. Dropped
// before an outcome (the call went away), it takes the request out and
// publishes it as closed.
class ApprovalGuard {
 public:
  ApprovalGuard(EngineContext engine, std::uint64_t id) : engine_(std::move(engine)), id_(id) {}
  ApprovalGuard(const ApprovalGuard&) = delete;
  ApprovalGuard& operator=(const ApprovalGuard&) = delete;
  ~ApprovalGuard();

  void settle() { settled_ = true; }

 private:
  EngineContext engine_;
  std::uint64_t id_ = 0;
  bool settled_ = false;
};

}  // namespace vesk::engine
