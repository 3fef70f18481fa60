/*
 * Joins the planner's statements into one text and picks its frame: the foreign-key frame for a
 * rebuild, none for MySQL, a plain transaction otherwise. For MySQL the finished text is then
 * split again into steps.
 */
#include "engine/designer/review_script.h"

#include <fmt/format.h>

#include <string_view>

#include "core/sql/statement_splitter.h"

namespace vesk::engine {

bool runs_outside_transaction(const core::SchemaChangePlan& plan) { return plan.engine == core::EngineKind::MySql; }

ReviewScript build_review_script(const core::SchemaChangePlan& plan, core::EngineKind engine) {
  std::string joined;
  for (const std::string& statement : plan.statements) {
    // Trailing semicolons are cut before one is added, so "A", "A;" and "A;;" all come out as
    // "A;".
    std::string_view text = statement;
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    if (!joined.empty()) joined += "\n\n";
    joined += text;
    joined += ';';
  }
  ReviewScript script;
  if (plan.rebuild) {
    script.sql = fmt::format(
        "PRAGMA foreign_keys = OFF;\nBEGIN IMMEDIATE;\n\n{}\n\nPRAGMA foreign_key_check;\n-- Commit only if every "
        "reference is valid.\nCOMMIT;\nPRAGMA foreign_keys = ON;",
        joined);
  } else if (runs_outside_transaction(plan)) {
    script.sql = std::move(joined);
  } else {
    script.sql = fmt::format("BEGIN;\n\n{}\n\nCOMMIT;", joined);
  }
  // The steps are cut from the finished script, so they match the text shown.
  if (engine == core::EngineKind::MySql) {
    for (core::ScriptStatement& statement : core::split_statements(script.sql, engine, true, false)) {
      script.steps.push_back(std::move(statement.text));
    }
  }
  return script;
}

}  // namespace vesk::engine
