#pragma once
// Before a run starts: the refusal of writes on a connection locked for
// editing, the statement effects worth asking the owner about, and the
// re-splitting of statements after values were written into them.

#include <optional>
#include <string>
#include <vector>

#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"
#include "core/sql/statement_effects.h"
#include "engine/connections/labels.h"
#include "engine/runs/run_context.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The label's own name; otherwise the environment's title; otherwise the
// database name, or "this database".
std::string environment_title(const RunContext& context);

// The refusal of the first statement that could not run read only, when
// editing is locked: "{title} is read only." with the detail and line.
std::optional<core::VeskError> read_only_refusal_for_run(const RunContext& context,
                                                         const std::vector<core::ScriptStatement>& statements,
                                                         bool backslash_escapes, bool ansi_quotes);

// The effects the safety settings and the label's rules ask about, in order.
std::vector<core::StatementEffect> filter_statement_effects(const EngineState& engine,
                                                            const std::vector<core::StatementEffect>& effects,
                                                            const LabelRules& rules);

// One effect as a sentence for the owner.
std::string effect_line(const core::StatementEffect& effect);

// Each statement split again, its pieces keeping the lines of the whole
// script; a statement that splits into nothing is kept as it was.
std::vector<core::ScriptStatement> resplit_statements(const std::vector<core::ScriptStatement>& statements,
                                                      core::SqlDialect dialect, bool backslash_escapes,
                                                      bool ansi_quotes);

}  // namespace vesk::engine
