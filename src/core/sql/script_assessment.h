#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/statement_effects.h"
#include "core/sql/versioned_comments.h"

namespace vesk::core {

// What a whole script will do, for the agent tools and their approvals.
struct ScriptAssessment {
  std::vector<std::string> statements;  // the split statements' texts, in order
  std::vector<StatementEffect> effects;
  // What the script does past the database's data (`statement_outside_effects`),
  // each text once, in order of first occurrence.
  std::vector<std::string> outside_effects;
  // Labels of what has effects the app cannot name (`unnamed_effect`), each
  // once, in order; a statement already carrying a removal or opaque code
  // effect adds none.
  std::vector<std::string> unnamed_effects;
  std::vector<std::string> parameters;  // bind-parameter names, each once, in order of first occurrence
  // Upper-cased first word of the first statement that controls a transaction.
  std::optional<std::string> transaction_statement;
  bool changes_data = false;        // some statement could not run read only
  bool mysql_unclassified = false;  // MySQL, two or more statements, one of them neither read nor write

  // Whether the script raises something the owner must see: an effect, an
  // effect that cannot be named, or an outside effect.
  bool has_concerns() const { return !effects.empty() || !unnamed_effects.empty() || !outside_effects.empty(); }

  friend bool operator==(const ScriptAssessment&, const ScriptAssessment&) = default;
};

// How the server a script is sent to reads it, beyond its dialect.
struct ServerReading {
  bool backslash_escapes = false;
  bool ansi_quotes = false;
  // MySQL family: how versioned comments are read; none when unknown, and
  // then every reading some server could make is judged.
  std::optional<CommentReader> comments;
  // The database that names without a schema belong to; empty when unknown.
  std::string current_database;
};

// The effects, outside effects and writes are those of every reading of
// the script (`versioned_comment_readings`) together: where the reading
// cannot be told, the more dangerous counts. The statements are the
// script's own.
ScriptAssessment assess_script(std::string_view script, SqlDialect dialect, const ServerReading& reading);

// With versioned comments read by an unknown server and no current database.
ScriptAssessment assess_script(std::string_view script, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
