#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/statement_effects.h"

namespace vesk::core {

// What a whole script will do, for the agent tools and their approvals.
struct ScriptAssessment {
  std::vector<std::string> statements;  // the split statements' texts, in order
  std::vector<StatementEffect> effects;
  // What the script does past the database's data (`statement_outside_effects`),
  // each text once, in order of first occurrence.
  std::vector<std::string> outside_effects;
  std::vector<std::string> parameters;  // bind-parameter names, each once, in order of first occurrence
  // Upper-cased first word of the first statement that controls a transaction.
  std::optional<std::string> transaction_statement;
  bool changes_data = false;        // some statement could not run read only
  bool mysql_unclassified = false;  // MySQL, two or more statements, one of them neither read nor write

  // Whether the script raises something the owner must see: an effect or
  // an outside effect.
  bool has_concerns() const { return !effects.empty() || !outside_effects.empty(); }

  friend bool operator==(const ScriptAssessment&, const ScriptAssessment&) = default;
};

ScriptAssessment assess_script(std::string_view script, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
