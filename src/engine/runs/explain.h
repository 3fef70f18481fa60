#pragma once
// How the database would run a query tab's statement, or, once the owner
// approved it, how it did run (EXPLAIN ANALYZE executes the statement). The
// explain takes the tab like a small run: its busy mark, a job of its own,
// and the tab's SQL session when it has one, so it sees the tab's open
// transaction. Other pieces call `explain_method` `explain_request`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/async/async.h"
#include "core/explain/explain_plan.h"
#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ExplainRequest {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::string sql;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;  // byte offsets
  std::optional<std::uint64_t> caret;
  bool analyze = false;
  bool approved = false;
  // 0: read only; 2: may write (the owner's explain always).
  std::uint8_t access = 2;
};

struct ExplainRefusal {
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  bool needs_approval = false;

  friend bool operator==(const ExplainRefusal&, const ExplainRefusal&) = default;
};

struct PlanResult {
  core::ExplainPlan plan;
  // The tab's transaction after the explain, when it ran in the tab's
  // session and the tab is still the one it ran in.
  std::optional<TabTransaction> session;
};

using ExplainOutcome = std::variant<PlanResult, ExplainRefusal>;

ExplainRefusal refusal_from_text(std::string_view message);

inline constexpr std::string_view analyze_approval_message = "Analyze runs the statement";
inline constexpr std::string_view analyze_approval_detail =
    "EXPLAIN ANALYZE executes this SQL. Writes follow the current transaction and access rules.";

// Never fails otherwise: every failure is a refusal.
base::Async<ExplainOutcome> start_explain(EngineContext engine, ExplainRequest request);

// The approval an ANALYZE waits for, with the statement it would run.
struct ExplainNeedsApproval {
  std::string statement;
  ExplainRefusal refusal;
};

using ExplainMethodOutcome = std::variant<PlanResult, ExplainNeedsApproval, ExplainRefusal>;

// The owner's "explain": `access` is always 2.
base::Async<ExplainMethodOutcome> explain_method(EngineContext engine, ExplainRequest request);

}  // namespace vesk::engine
