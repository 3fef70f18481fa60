#pragma once
// The script the owner reads before a table change is applied: the
// planner's statements, each ending in one ";", a blank line apart, framed
// as the apply will run them. What runs is the planner's statements, framed
// by the core's apply; this text is for reading.

#include <string>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/schema/schema_change.h"

namespace vesk::engine {

struct ReviewScript {
  std::string sql;
  // MySQL only: the script's statements, one step each, since its DDL
  // commits statement by statement. Empty for the other engines.
  std::vector<std::string> steps;
};

// Whether the plan's statements run outside a transaction: MySQL commits
// each DDL statement on its own, so the core runs them unwrapped.
bool runs_outside_transaction(const core::SchemaChangePlan& plan);

ReviewScript build_review_script(const core::SchemaChangePlan& plan, core::EngineKind engine);

}  // namespace vesk::engine
