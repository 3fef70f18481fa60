#pragma once
// The row count shown with a pending agent write before the owner answers:
// a safe count statement, rebuilt from the write, run read-only under a
// private SQL session with a 3 s limit. A count, or a refusal to build
// one, is kept for the request, so a dialog that asks again does not count
// again; a failure that may pass (a closed connection, a time-out) is not.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/agents/approval_state.h"
#include "engine/agents/write_estimate.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// A whole number with white space (Unicode) around it and an optional
// leading "+"; anything else, or a value past 64 bits, is none.
std::optional<std::uint64_t> parse_count_text(std::optional<std::string_view> text);

// A count of `count` rows against the plan: a statement with a LIMIT
// touches at most that many, and a count that reaches it is capped.
ApprovalEstimate counted_estimate(const EstimatePlan& plan, std::uint64_t count);

// No count: `plan` names the table and verb when there was one.
ApprovalEstimate unavailable_estimate(std::string words, const EstimatePlan* plan = nullptr);

struct WorkedEstimate {
  ApprovalEstimate estimate;
  bool keep = false;  // stored in the slot for every later caller
};

// Answers from the slot when it is filled; otherwise waits for its permit
// and works the estimate out (once more when the last worker kept nothing).
base::Async<ApprovalEstimate> estimate_through_slot(std::shared_ptr<ApprovalEstimateSlot> slot,
                                                    std::function<base::Async<WorkedEstimate>()> work);

// The count, or the words of why there is none.
using CountOutcome = std::variant<std::uint64_t, std::string>;

// Runs the count statement on the open handle under a fresh agent SQL
// session number; that number's sessions are ended afterwards on every path.
base::Async<CountOutcome> run_estimate_count(EngineContext engine, std::uint64_t handle, std::string count_sql);

// Awaits `counting`, then ends every SQL session of `owner`, also when it
// throws or is dropped.
base::Async<CountOutcome> count_closing_owner_sessions(EngineContext engine, std::uint64_t owner,
                                                       base::Async<CountOutcome> counting);

// The request's estimate; kind Other, "That request was already decided."
// when no pending request has the id.
base::Async<core::Result<ApprovalEstimate>> estimate_pending_request(EngineContext engine, std::uint64_t id);

}  // namespace vesk::engine
