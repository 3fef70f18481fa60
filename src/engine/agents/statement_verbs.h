#pragma once
// What an agent's SQL does, in words: the verb and target table of a
// statement (shown with every activity row) and the summary and concerns of
// a script (shown to the owner with an approval request). Pure text work on
// the SQL tokenizer's tokens.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_assessment.h"
#include "engine/agents/agent_target.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/store/agent_rows.h"

namespace vesk::engine {

class Store;

// `verb` is one of "SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE",
// "DROP TABLE", "CREATE TABLE", "ALTER TABLE"; an empty target is none.
struct StatementVerb {
  std::string verb;
  std::optional<std::string> target;
  friend bool operator==(const StatementVerb&, const StatementVerb&) = default;
};

std::optional<StatementVerb> statement_verb_and_target(std::string_view statement, core::SqlDialect dialect,
                                                       bool backslash_escapes, bool ansi_quotes);

// The first statement of the row's SQL, read by the rules of the row's
// connection's engine (PostgreSQL's when the connection is gone) with that
// engine's default quoting.
std::optional<StatementVerb> activity_verb_and_target(Store& store, const AgentActivityEntry& row);

// How the target's server reads an agent's SQL: its quoting, how its
// versioned comments run (when the open reported a MySQL or MariaDB
// version) and its current database.
core::ServerReading agent_server_reading(const OpenedTarget& target, const DialectFlags& flags);

struct StatementEffects {
  std::string summary;
  std::vector<std::string> concerns;
  friend bool operator==(const StatementEffects&, const StatementEffects&) = default;
};

StatementEffects describe_statement_effects(const core::ScriptAssessment& assessment, core::SqlDialect dialect,
                                            bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::engine
