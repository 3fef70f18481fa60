/*
 * Judges a SQL script by splitting it into statements and collecting their effects, bind
 * parameters, transaction control and writes in one ScriptAssessment. assess_script runs
 * assess_text on the script as given and, for MySQL, again on each text from
 * versioned_comment_readings, merging those results into the first. Merging only adds: lists gain
 * missing entries and flags turn from false to true. The splitter, the tokenizer and the effect
 * checks get the same escape and quote flags.
 */
#include "core/sql/script_assessment.h"

#include <algorithm>

#include "core/sql/bind_parameters.h"
#include "core/sql/named_effects.h"
#include "core/sql/outside_effects.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

// SET of a variable named like "autocommit" ("@@session.autocommit",
// "`autocommit`"): turning autocommit off opens a transaction.
bool sets_autocommit(std::span<const TokenText> tokens) {
  // A name is looked for only from SET or a top-level comma up to the next "=" or TO. In SET a =
  // f(1, autocommit) the comma sits at depth 1, so the word belongs to a value and the result is
  // false.
  std::size_t depth = 0;
  bool assignment_start = true;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      // A stray ")" must not wrap the unsigned depth, or later commas would no longer count as top
      // level.
      if (depth > 0) --depth;
    } else if (depth == 0 && is_punct(token, ',')) {
      assignment_start = true;
    } else if (token.kind == SqlTokenKind::String) {
      continue;
    } else if (assignment_start && depth == 0) {
      if (is_word(token, "TO") || is_punct(token, '=')) {
        assignment_start = false;
        continue;
      }
      std::string_view name = token.text;
      while (!name.empty() && (name.front() == '`' || name.front() == '"')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == '`' || name.back() == '"')) name.remove_suffix(1);
      // The name sought has ten letters, so the size test spares shorter ones the lower-casing.
      // For @@session.autocommit the last word token matches, as the MySQL lexer splits at "@" and
      // ".".
      if (name.size() >= 10 && ascii_lower(name).ends_with("autocommit")) return true;
    }
  }
  return false;
}

// PREPARE and SET need a further look because both also start statements that have nothing to do
// with transactions.
std::optional<std::string> transaction_word(std::span<const TokenText> tokens) {
  if (tokens.empty() || tokens.front().kind != SqlTokenKind::Word) return std::nullopt;
  std::string word = ascii_upper(tokens.front().text);
  static constexpr std::string_view control[] = {"BEGIN", "START",    "ABORT",     "END", "COMMIT",
                                                 "RELEASE", "ROLLBACK", "SAVEPOINT", "XA"};
  if (std::find(std::begin(control), std::end(control), word) != std::end(control)) return word;
  if (word == "PREPARE" && tokens.size() > 1 && is_word(tokens[1], "TRANSACTION")) return word;
  if (word == "SET" && sets_autocommit(tokens)) return word;
  return std::nullopt;
}

// A linear search that keeps the order of first occurrence.
template <typename T>
void add_once(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

ScriptAssessment assess_text(std::string_view script, SqlDialect dialect, const ServerReading& reading) {
  const bool backslash_escapes = reading.backslash_escapes;
  const bool ansi_quotes = reading.ansi_quotes;
  const std::vector<ScriptStatement> statements = split_statements(script, dialect, backslash_escapes, ansi_quotes);
  ScriptAssessment out;
  out.changes_data = std::any_of(statements.begin(), statements.end(), [&](const ScriptStatement& s) {
    return read_only_issue(s, dialect, backslash_escapes, ansi_quotes).has_value();
  });
  out.effects = assess_statement_effects(statements, dialect, backslash_escapes, ansi_quotes);
  // The call above judges all statements together; here each is judged alone, to learn whether it
  // already has a named effect. An UnfilteredWrite does not count as one, so a statement with
  // nothing else can still get a label.
  for (const ScriptStatement& statement : statements) {
    const std::vector<StatementEffect> own =
        assess_statement_effects(std::span(&statement, 1), dialect, backslash_escapes, ansi_quotes);
    if (std::any_of(own.begin(), own.end(),
                    [](const StatementEffect& e) { return e.kind != StatementEffectKind::UnfilteredWrite; })) {
      continue;
    }
    if (auto label = unnamed_effect(statement.text, dialect, backslash_escapes, ansi_quotes)) {
      add_once(out.unnamed_effects, *label);
    }
  }
  for (const ScriptStatement& statement : statements) {
    const std::vector<TokenText> tokens =
        significant_tokens(statement.text, tokenize_sql(statement.text, dialect, backslash_escapes, ansi_quotes));
    // Each pass overwrites the result, which is none until the loop breaks, so the first match in
    // script order wins.
    out.transaction_statement = transaction_word(tokens);
    if (out.transaction_statement) break;
  }
  out.mysql_unclassified = dialect == SqlDialect::MySql && statements.size() >= 2 &&
                           std::any_of(statements.begin(), statements.end(), [](const ScriptStatement& s) {
                             return classify_statement(s.text, SqlDialect::MySql).kind ==
                                    StatementClassKind::Unclassified;
                           });
  for (const BindParameter& parameter : collect_bind_parameters(statements, dialect, backslash_escapes, ansi_quotes)) {
    if (std::find(out.parameters.begin(), out.parameters.end(), parameter.name) == out.parameters.end()) {
      out.parameters.push_back(parameter.name);
    }
  }
  for (const ScriptStatement& statement : statements) {
    // The reference is not const so that a new text can be moved into the result, after the search
    // has read it.
    for (std::string& effect : statement_outside_effects(statement.text, dialect, backslash_escapes, ansi_quotes,
                                                         reading.current_database)) {
      if (std::find(out.outside_effects.begin(), out.outside_effects.end(), effect) == out.outside_effects.end()) {
        out.outside_effects.push_back(std::move(effect));
      }
    }
  }
  out.statements.reserve(statements.size());
  for (const ScriptStatement& statement : statements) out.statements.push_back(statement.text);
  return out;
}

}  // namespace

ScriptAssessment assess_script(std::string_view script, SqlDialect dialect, const ServerReading& reading) {
  ScriptAssessment out = assess_text(script, dialect, reading);
  if (dialect != SqlDialect::MySql) return out;
  const CommentReadings readings =
      versioned_comment_readings(script, reading.backslash_escapes, reading.ansi_quotes, reading.comments);
  for (const std::string& text : readings.texts) {
    const ScriptAssessment read = assess_text(text, dialect, reading);
    for (const StatementEffect& effect : read.effects) add_once(out.effects, effect);
    for (const std::string& effect : read.outside_effects) add_once(out.outside_effects, effect);
    for (const std::string& label : read.unnamed_effects) add_once(out.unnamed_effects, label);
    for (const std::string& parameter : read.parameters) add_once(out.parameters, parameter);
    // The script's own transaction word has precedence, then that of the first reading to have
    // one.
    if (!out.transaction_statement) out.transaction_statement = read.transaction_statement;
    out.changes_data = out.changes_data || read.changes_data;
    out.mysql_unclassified = out.mysql_unclassified || read.mysql_unclassified;
  }
  // With this effect added, has_concerns() holds even when none of the texts judged above showed
  // anything.
  if (readings.more) add_once(out.effects, StatementEffect{StatementEffectKind::OpaqueCode, "/*!", std::nullopt});
  return out;
}

ScriptAssessment assess_script(std::string_view script, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes) {
  return assess_script(script, dialect, ServerReading{.backslash_escapes = backslash_escapes, .ansi_quotes = ansi_quotes});
}

}  // namespace vesk::core
