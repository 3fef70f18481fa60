#pragma once
// Turns what an engine prints for EXPLAIN (a JSON document, an indented text
// tree, or SQLite's query-plan rows) into one flat list of plan steps.

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"
#include "core/explain/explain_plan.h"

namespace vesk::core {

// The raw output: each row's cells joined with a tab, NULL written "NULL",
// rows joined with a line feed.
std::string native_plan_text(const ResultSet& result);

// The steps of a plan in output order; a plan without a recognised step gives
// the single step "Native plan".
std::vector<PlanNode> read_plan_nodes(EngineKind kind, const ResultSet& result, std::string_view native);

// The sentence that explains a step, chosen from its title.
std::string_view plan_step_explanation(std::string_view title);

}  // namespace vesk::core
