#include "core/sql/named_effects.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/sql/function_name.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/read_only_verb_rules.h"
#include "core/sql/script_statement.h"
#include "core/sql/set_statement.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

bool word_at(Tokens tokens, std::size_t i, std::string_view keyword) {
  return i < tokens.size() && is_word(tokens[i], keyword);
}

bool any_word(Tokens tokens, std::size_t i, std::initializer_list<std::string_view> keywords) {
  return i < tokens.size() &&
         std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return is_word(tokens[i], k); });
}

// The statement's first word, with the second where the first says little
// on its own ("ALTER TABLE", "CREATE OR").
std::string leading_label(Tokens tokens, std::size_t at) {
  if (at >= tokens.size() || tokens[at].kind != SqlTokenKind::Word) return "this statement";
  std::string label = ascii_upper(tokens[at].text);
  const bool two = any_word(tokens, at, {"ALTER", "CREATE", "DROP", "LOAD", "SET", "PRAGMA", "CLUSTER", "LOCK"});
  if (two && at + 1 < tokens.size() && tokens[at + 1].kind == SqlTokenKind::Word) {
    label += " " + ascii_upper(tokens[at + 1].text);
  }
  return label;
}

// A function of `side_effect_functions` called anywhere in the statement,
// or a U& name the server could not decode, which cannot be compared.
std::optional<std::string> side_effect_call(Tokens tokens, SqlDialect dialect) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& t = tokens[i];
    if (t.kind != SqlTokenKind::Word && t.kind != SqlTokenKind::QuotedIdent) continue;
    const bool escaped = t.text.starts_with("U&") || t.text.starts_with("u&");
    const bool call = i + 1 < tokens.size() && is_punct(tokens[i + 1], '(');
    if (!call && !escaped) continue;
    const FunctionNameRead read = read_function_name(tokens, i, dialect);
    if (!read.name) return ascii_upper(t.text);
    const bool called = read.after < tokens.size() && is_punct(tokens[read.after], '(');
    if (called && std::ranges::find(side_effect_functions, *read.name) != side_effect_functions.end()) {
      return *read.name + "()";
    }
  }
  return std::nullopt;
}

// A data-changing verb past `main`, other than the main statement's own
// clauses: ON UPDATE / ON DELETE of a reference, FOR [NO KEY] UPDATE of a
// row lock, MERGE's THEN actions. MySQL's INSERT(...) and REPLACE(...) are
// string functions.
bool another_write(Tokens tokens, std::size_t main) {
  for (std::size_t i = main + 1; i < tokens.size(); ++i) {
    const auto verb = write_verb(tokens[i]);
    if (!verb) continue;
    if (i + 1 < tokens.size() && is_punct(tokens[i + 1], '(')) continue;
    const bool owned = any_word(tokens, i - 1, {"ON", "FOR", "KEY", "THEN"});
    if (!owned) return true;
  }
  return false;
}

// ON CONFLICT ... DO UPDATE (PostgreSQL and SQLite) and ON DUPLICATE KEY
// UPDATE (MySQL) change the rows already there, whatever the rows inserted.
std::optional<std::string> upsert_clause(Tokens tokens) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (is_word(tokens[i], "DO") && is_word(tokens[i + 1], "UPDATE")) return "INSERT \u2026 ON CONFLICT DO UPDATE";
    if (is_word(tokens[i], "DUPLICATE") && word_at(tokens, i + 1, "KEY")) {
      return "INSERT \u2026 ON DUPLICATE KEY UPDATE";
    }
  }
  return std::nullopt;
}

// A conflict resolution of SQLite ("INSERT OR REPLACE", "UPDATE OR
// REPLACE", and a table's "ON CONFLICT REPLACE") removes the rows in the way.
bool replaces_on_conflict(Tokens tokens, std::size_t verb) {
  if (word_at(tokens, verb + 1, "OR") && word_at(tokens, verb + 2, "REPLACE")) return true;
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (is_word(tokens[i], "CONFLICT") && is_word(tokens[i + 1], "REPLACE")) return true;
  }
  return false;
}

bool known_table_engine(const TokenText& token) {
  std::string_view name = token.text;
  if (token.kind == SqlTokenKind::QuotedIdent || token.kind == SqlTokenKind::String) {
    if (name.size() < 2) return false;
    name = name.substr(1, name.size() - 2);
  }
  for (std::string_view known : {"InnoDB", "Aria", "MyISAM", "MEMORY", "HEAP"}) {
    if (ascii_iequals(name, known)) return true;
  }
  return false;
}

// CREATE TABLE of a new table with none of the forms that reach past it:
// OR REPLACE (which comes before TABLE, and so never gets here), a
// partition of or a child of another table, a tablespace, a directory of
// its own, a storage engine that keeps rows elsewhere, a table access
// method, a virtual table's module. AS SELECT counts as its SELECT.
std::optional<std::string> create_table_issue(Tokens tokens, std::size_t table, SqlDialect dialect) {
  const auto depths = paren_depths(tokens);
  if (!depths) return "CREATE TABLE";
  bool in_query = false;
  for (std::size_t i = table + 1; i < tokens.size(); ++i) {
    const TokenText& t = tokens[i];
    const bool top = (*depths)[i] == 0;
    if (top && any_word(tokens, i, {"AS", "SELECT", "WITH", "VALUES", "TABLE"})) in_query = true;
    if (is_word(t, "PARTITION") && word_at(tokens, i + 1, "OF")) return "CREATE TABLE \u2026 PARTITION OF";
    if (is_word(t, "INHERITS")) return "CREATE TABLE \u2026 INHERITS";
    if (is_word(t, "TABLESPACE")) return "CREATE TABLE \u2026 TABLESPACE";
    if (is_word(t, "DIRECTORY")) return "CREATE TABLE \u2026 DIRECTORY";
    if (is_word(t, "EXECUTE")) return "CREATE TABLE \u2026 EXECUTE";
    if (top && !in_query && (is_word(t, "CONNECTION") || is_word(t, "UNION"))) return "CREATE TABLE \u2026 CONNECTION";
    if (top && !in_query && is_word(t, "USING") && dialect == SqlDialect::Postgres) {
      return "CREATE TABLE \u2026 USING";
    }
    if (top && !in_query && is_word(t, "ENGINE")) {
      std::size_t value = i + 1;
      if (value < tokens.size() && is_punct(tokens[value], '=')) ++value;
      if (value >= tokens.size() || !known_table_engine(tokens[value])) return "CREATE TABLE \u2026 ENGINE";
    }
  }
  if (another_write(tokens, table)) return "CREATE TABLE \u2026 AS";
  return std::nullopt;
}

std::optional<std::string> create_index_issue(Tokens tokens, std::size_t index) {
  for (std::size_t i = index + 1; i < tokens.size(); ++i) {
    if (is_word(tokens[i], "TABLESPACE")) return "CREATE INDEX \u2026 TABLESPACE";
    if (is_word(tokens[i], "PARSER")) return "CREATE INDEX \u2026 PARSER";
  }
  return std::nullopt;
}

std::optional<std::string> write_issue(Tokens tokens, std::size_t verb, SqlDialect dialect) {
  const TokenText& word = tokens[verb];
  if (is_word(word, "INSERT")) {
    if (dialect == SqlDialect::Sqlite && replaces_on_conflict(tokens, verb)) return "INSERT OR REPLACE";
    if (auto upsert = upsert_clause(tokens)) return upsert;
    if (another_write(tokens, verb)) return "INSERT";
    return std::nullopt;
  }
  if (is_word(word, "UPDATE")) {
    if (dialect == SqlDialect::Sqlite && replaces_on_conflict(tokens, verb)) return "UPDATE OR REPLACE";
    if (another_write(tokens, verb)) return "UPDATE";
    return std::nullopt;
  }
  if (is_word(word, "DELETE") || is_word(word, "MERGE")) {
    if (another_write(tokens, verb)) return ascii_upper(word.text);
    return std::nullopt;
  }
  if (is_word(word, "CREATE")) {
    std::size_t at = skip_keywords(tokens, verb + 1, {"TEMP", "TEMPORARY", "UNLOGGED", "GLOBAL", "LOCAL"});
    if (word_at(tokens, at, "TABLE")) {
      if (dialect == SqlDialect::Sqlite && replaces_on_conflict(tokens, at)) return "CREATE TABLE \u2026 ON CONFLICT REPLACE";
      return create_table_issue(tokens, at, dialect);
    }
    at = skip_keywords(tokens, verb + 1, {"UNIQUE"});
    if (word_at(tokens, at, "INDEX") && at <= verb + 2) return create_index_issue(tokens, at);
  }
  return leading_label(tokens, verb);
}

}  // namespace

std::optional<std::string> unnamed_effect(std::string_view statement, SqlDialect dialect, bool backslash_escapes,
                                          bool ansi_quotes) {
  const ScriptStatement whole{std::string(statement), 1, 1};
  const std::optional<ReadOnlyIssue> issue = read_only_issue(whole, dialect, backslash_escapes, ansi_quotes);
  if (!issue) return std::nullopt;
  // A versioned comment is judged in each reading of it, not as written.
  if (issue->kind == ReadOnlyIssueKind::VersionedComment) return std::nullopt;

  const auto lexed = tokenize_sql(statement, dialect, backslash_escapes, ansi_quotes);
  const std::vector<TokenText> all = significant_tokens(statement, lexed);
  Tokens tokens(all);
  if (tokens.empty()) return std::nullopt;
  // A write under SET STATEMENT runs with settings of its own, which may
  // change what it does.
  if (set_statement_body(tokens, dialect)) return "SET STATEMENT";
  std::size_t verb = 0;
  if (tokens.front().kind != SqlTokenKind::Word) return "this statement";
  if (is_word(tokens.front(), "WITH")) {
    const std::optional<std::size_t> main = with_main_verb(tokens, 0);
    if (!main || !write_verb(tokens[*main])) return "WITH";
    // A data-changing WITH part runs whatever the main statement is.
    for (std::size_t i = 1; i < *main; ++i) {
      if (write_verb(tokens[i]) && !(i + 1 < tokens.size() && is_punct(tokens[i + 1], '('))) return "WITH";
    }
    verb = *main;
  }
  // A read that is more than a read: what the read-only check found in it.
  if (!write_verb(tokens[verb]) && !is_word(tokens[verb], "CREATE")) {
    switch (issue->kind) {
      case ReadOnlyIssueKind::SideEffectFunction:
        if (auto call = side_effect_call(tokens, dialect)) return call;
        return ascii_lower(issue->text) + "()";
      case ReadOnlyIssueKind::SelectInto:
        return "SELECT \u2026 INTO";
      case ReadOnlyIssueKind::RowLock:
        return issue->text;
      default:
        break;
    }
  }
  if (auto found = write_issue(tokens, verb, dialect)) return found;
  return side_effect_call(tokens, dialect);
}

}  // namespace vesk::core
