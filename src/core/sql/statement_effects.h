#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

enum class StatementEffectKind : std::uint8_t {
  UnfilteredWrite = 0,  // an UPDATE or DELETE without a WHERE clause
  Destructive = 1,      // drops or empties something
  OpaqueCode = 2,       // runs code whose effects cannot be seen from the text
};

// What a statement does beyond returning rows, for the run policy's
// confirmations and the agent's approvals. The run policy knows `label` as
// the effect's verb and `target` as its object.
struct StatementEffect {
  StatementEffectKind kind = StatementEffectKind::UnfilteredWrite;
  std::string label;  // "DELETE", "TRUNCATE", "DROP TABLE", "ALTER TABLE … DROP", "CALL", ...
  std::optional<std::string> target;  // none for OpaqueCode; otherwise as written, possibly empty

  friend bool operator==(const StatementEffect&, const StatementEffect&) = default;
};

// The effects of each statement in order; statements without tokens give none.
std::vector<StatementEffect> assess_statement_effects(std::span<const ScriptStatement> statements, SqlDialect dialect,
                                                      bool backslash_escapes, bool ansi_quotes);

// The tables that DROP TABLE and TRUNCATE statements name, as written, each
// once, joined with ", "; none when there are none.
std::optional<std::string> dropped_table_names(std::span<const std::string> statements, SqlDialect dialect,
                                               bool backslash_escapes, bool ansi_quotes);

struct FromTablesAndWhere {
  std::vector<std::string> tables;  // the names after each top-level FROM, as written
  bool has_where = false;           // a top-level WHERE occurs

  friend bool operator==(const FromTablesAndWhere&, const FromTablesAndWhere&) = default;
};

// Parenthesised groups (subqueries) are not looked into. No-session flags.
FromTablesAndWhere from_tables_and_where(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
