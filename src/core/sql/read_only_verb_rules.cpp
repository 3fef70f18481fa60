#include "core/sql/read_only_verb_rules.h"

#include <algorithm>
#include <string>

#include "core/sql/function_name.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

// The text is passed apart from the token because the reported phrase can be longer than the
// token, as "FOR UPDATE" is when the token is FOR.
ReadOnlyIssue issue_at(const TokenText& token, std::string text, ReadOnlyIssueKind kind,
                       const ScriptStatement& statement) {
  return {std::move(text), token.line + statement.start_line - 1, kind};
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return ascii_iequals(word, w); });
}

// A pragma's name: a quoted one is its text between the first and the last
// byte.
std::string name_of(const TokenText& token) {
  if (token.kind != SqlTokenKind::QuotedIdent) return ascii_lower(token.text);
  // An unterminated one-byte name (SQLite's "[" at the very end) has no inside.
  if (token.text.size() < 2) return {};
  return ascii_lower(token.text.substr(1, token.text.size() - 2));
}

static_assert(std::none_of(side_effect_functions.begin(), side_effect_functions.end(),
                           [](std::string_view name) { return name.empty(); }),
              "the list's size is larger than its names");

// The comparison is exact and the list is in lower case, so a name with capitals would not match.
bool is_side_effect_function(std::string_view lowered) {
  return std::find(side_effect_functions.begin(), side_effect_functions.end(), lowered) != side_effect_functions.end();
}

// Pragmas that only read a setting when used bare.
constexpr std::string_view bare_pragmas[] = {
    "encoding",       "page_size",      "page_count",    "module_list",    "pragma_list",
    "user_version",   "data_version",   "database_list", "function_list",  "collation_list",
    "schema_version", "freelist_count", "compile_options",
};
// Pragmas that read bare or with an argument in parentheses.
constexpr std::string_view call_pragmas[] = {
    "table_info",  "table_list",  "index_list",  "index_info",       "table_xinfo",
    "index_xinfo", "quick_check", "integrity_check", "foreign_key_list", "foreign_key_check",
};

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Finds the statement that follows the common table expressions and judges its verb, then scans
// the whole text, since an expression can itself write: "WITH x AS (DELETE FROM t RETURNING *)
// SELECT * FROM x" is refused at DELETE.
std::optional<ReadOnlyIssue> with_rule(Tokens tokens, std::size_t with_index, SqlDialect dialect,
                                       const ScriptStatement& statement) {
  const auto main = with_main_verb(tokens, with_index);
  if (!main) return issue_at(tokens[with_index], "WITH", ReadOnlyIssueKind::NotARead, statement);
  const TokenText& verb = tokens[*main];
  // The main verb is judged before the scan because the scan lets INSERT and REPLACE pass in front
  // of a parenthesis, which is right for a function but not for the main verb.
  if (write_verb(verb)) return issue_at(verb, ascii_upper(verb.text), ReadOnlyIssueKind::DataChange, statement);
  return hidden_write_issue(tokens, true, dialect, statement);
}

// Each round of the loop steps over one option or reaches a verdict. ANALYZE can be stepped over
// although it runs the statement, because what follows must pass the read rules itself: on
// PostgreSQL, "EXPLAIN ANALYZE DELETE FROM t" is refused at DELETE.
std::optional<ReadOnlyIssue> explain_walk(Tokens tokens, std::size_t explain_index, SqlDialect dialect,
                                          const ScriptStatement& statement) {
  const TokenText& explain = tokens[explain_index];
  // "EXPLAIN", or MySQL's "DESC"/"DESCRIBE", as the owner wrote it.
  const std::string verb = ascii_upper(explain.text);
  std::size_t at = explain_index + 1;
  while (true) {
    if (at >= tokens.size()) return issue_at(explain, verb, ReadOnlyIssueKind::ExplainOther, statement);
    const TokenText& token = tokens[at];
    if (is_punct(token, '(')) {
      // An options list: skip to its matching ")".
      std::size_t depth = 0;
      // The loop starts on the opening parenthesis, so the depth is at least 1 when the first
      // closing one is met. It stops on the matching parenthesis, or runs off the end when there
      // is none, which is refused.
      for (; at < tokens.size(); ++at) {
        if (is_punct(tokens[at], '(')) {
          ++depth;
        } else if (is_punct(tokens[at], ')') && --depth == 0) {
          break;
        }
      }
      if (at >= tokens.size()) return issue_at(explain, verb, ReadOnlyIssueKind::ExplainOther, statement);
      ++at;
      continue;
    }
    if (is_word(token, "QUERY") && at + 1 < tokens.size() && is_word(tokens[at + 1], "PLAN")) {
      at += 2;
      continue;
    }
    if (is_word(token, "FORMAT") && at + 1 < tokens.size() && is_punct(tokens[at + 1], '=')) {
      // Skips the word, the equals sign and the value. With the value absent this lands past the
      // end, which the check at the top of the loop turns into a refusal.
      at += 3;
      continue;
    }
    if (token.kind == SqlTokenKind::Word &&
        is_one_of(token.text, {"ANALYZE", "ANALYSE", "VERBOSE", "EXTENDED", "PARTITIONS"})) {
      ++at;
      continue;
    }
    if (is_word(token, "FOR")) return issue_at(token, verb + " FOR", ReadOnlyIssueKind::ExplainOther, statement);
    if (token.kind == SqlTokenKind::Word && is_one_of(token.text, {"SELECT", "VALUES", "TABLE", "WITH"})) {
      // Only the verb rules start at `at`; the scan they lead to still covers the tokens before
      // it, options included.
      return read_only_verb_issue(tokens, at, dialect, statement);
    }
    // MySQL's EXPLAIN of a table describes its columns.
    if (dialect == SqlDialect::MySql &&
        (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent) && !write_verb(token)) {
      // The first word is already known not to be a write verb, so the scan runs without the verb
      // check but still looks for INTO, row locks and side-effect functions.
      return hidden_write_issue(tokens, false, dialect, statement);
    }
    return issue_at(token, ascii_upper(token.text), ReadOnlyIssueKind::ExplainOther, statement);
  }
}

// MariaDB's ANALYZE runs the statement; only ANALYZE FORMAT=JSON of a read is one.
std::optional<ReadOnlyIssue> analyze_rule(Tokens tokens, std::size_t analyze_index, const ScriptStatement& statement) {
  const std::size_t at = analyze_index;
  // In "ANALYZE FORMAT=JSON SELECT 1" the offsets 1 to 3 hold the option and offset 4 the wrapped
  // statement, which is judged afresh, so a DELETE there is refused.
  if (at + 4 < tokens.size() && is_word(tokens[at + 1], "FORMAT") && is_punct(tokens[at + 2], '=') &&
      is_word(tokens[at + 3], "JSON")) {
    return read_only_verb_issue(tokens, at + 4, SqlDialect::MySql, statement);
  }
  return issue_at(tokens[at], "ANALYZE", ReadOnlyIssueKind::NotARead, statement);
}

std::optional<ReadOnlyIssue> pragma_rule(Tokens tokens, std::size_t pragma_index, const ScriptStatement& statement) {
  const TokenText& pragma = tokens[pragma_index];
  std::size_t name_at = pragma_index + 1;
  if (name_at + 1 < tokens.size() && is_punct(tokens[name_at + 1], '.')) name_at += 2;
  if (name_at >= tokens.size() ||
      (tokens[name_at].kind != SqlTokenKind::Word && tokens[name_at].kind != SqlTokenKind::QuotedIdent)) {
    return issue_at(pragma, "", ReadOnlyIssueKind::PragmaChange, statement);
  }
  const std::string name = name_of(tokens[name_at]);
  const bool last = name_at + 1 == tokens.size();
  const bool bare = last || tokens[name_at + 1].kind == SqlTokenKind::Semicolon;
  const bool call = !last && is_punct(tokens[name_at + 1], '(');
  if ((bare && (listed(bare_pragmas, name) || listed(call_pragmas, name))) || (call && listed(call_pragmas, name))) {
    return hidden_write_issue(tokens, false, SqlDialect::Sqlite, statement);
  }
  return issue_at(pragma, name, ReadOnlyIssueKind::PragmaChange, statement);
}

}  // namespace

std::optional<ReadOnlyIssue> read_only_verb_issue(Tokens tokens, std::size_t first_word, SqlDialect dialect,
                                                  const ScriptStatement& statement) {
  const TokenText& word = tokens[first_word];
  const std::string w = ascii_upper(word.text);
  const auto refuse = [&](ReadOnlyIssueKind kind) { return issue_at(word, w, kind, statement); };
  const bool sqlite = dialect == SqlDialect::Sqlite;
  const bool mysql = dialect == SqlDialect::MySql;

  if (w == "SELECT" || w == "VALUES") return hidden_write_issue(tokens, true, dialect, statement);
  if (w == "TABLE") {
    return sqlite ? refuse(ReadOnlyIssueKind::NotARead) : hidden_write_issue(tokens, true, dialect, statement);
  }
  if (w == "SHOW") {
    // The verb check is off because SHOW can name a verb without running it, as in "SHOW CREATE
    // TABLE t".
    return sqlite ? refuse(ReadOnlyIssueKind::NotARead) : hidden_write_issue(tokens, false, dialect, statement);
  }
  if (w == "DESC" || w == "DESCRIBE") {
    // MySQL takes DESCRIBE as a synonym of EXPLAIN, including DESCRIBE
    // ANALYZE, which runs the statement it explains; so it gets the EXPLAIN
    // walk, where a table name still just describes the table.
    return mysql ? explain_walk(tokens, first_word, dialect, statement) : refuse(ReadOnlyIssueKind::NotARead);
  }
  if (w == "WITH") return with_rule(tokens, first_word, dialect, statement);
  if (w == "EXPLAIN") return explain_walk(tokens, first_word, dialect, statement);
  if (w == "ANALYZE") return mysql ? analyze_rule(tokens, first_word, statement) : refuse(ReadOnlyIssueKind::NotARead);
  if (w == "PRAGMA") return sqlite ? pragma_rule(tokens, first_word, statement) : refuse(ReadOnlyIssueKind::NotARead);
  if (is_one_of(w, {"XA", "END", "BEGIN", "START", "ABORT", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"})) {
    return refuse(ReadOnlyIssueKind::TransactionControl);
  }
  if (is_one_of(w, {"SET", "USE", "LOCK", "RESET", "DISCARD"})) return refuse(ReadOnlyIssueKind::SessionCommand);
  // Unknown words are refused, so a new kind of read stays blocked until it gets a rule above.
  return refuse(ReadOnlyIssueKind::NotARead);
}

// Walks the whole statement, subqueries included, and returns the first offending token. The lock
// tests come before the verb test, so that FOR UPDATE is reported as a row lock and not as an
// UPDATE.
std::optional<ReadOnlyIssue> hidden_write_issue(Tokens tokens, bool with_verbs, SqlDialect dialect,
                                                const ScriptStatement& statement) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& t = tokens[i];
    const TokenText* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    if (is_word(t, "LOCK") && next && is_word(*next, "IN")) {
      return issue_at(t, "LOCK IN SHARE MODE", ReadOnlyIssueKind::RowLock, statement);
    }
    if (is_word(t, "INTO")) return issue_at(t, "INTO", ReadOnlyIssueKind::SelectInto, statement);
    // The following word is needed to tell a lock from other uses of FOR, such as "substring(s FOR
    // 3)". Only that one word is reported, so FOR NO KEY UPDATE appears as "FOR NO".
    if (is_word(t, "FOR") && next && next->kind == SqlTokenKind::Word &&
        is_one_of(next->text, {"NO", "KEY", "SHARE", "UPDATE"})) {
      return issue_at(t, "FOR " + ascii_upper(next->text), ReadOnlyIssueKind::RowLock, statement);
    }
    const bool call = next && is_punct(*next, '(');
    if (with_verbs) {
      if (const auto verb = write_verb(t)) {
        // INSERT(...) and REPLACE(...) are MySQL string functions.
        const bool string_function = call && (*verb == "INSERT" || *verb == "REPLACE");
        // "REPLACE(name, 'a', 'b')" passes here and goes on to the function check, while "REPLACE
        // t VALUES (1)" is a data change.
        if (!string_function) return issue_at(t, std::string(*verb), ReadOnlyIssueKind::DataChange, statement);
      }
    }
    // A U& name is read even when no parenthesis follows directly, because a UESCAPE clause may
    // stand between the name and its parenthesis.
    const bool escaped = t.text.starts_with("U&") || t.text.starts_with("u&");
    if ((call || escaped) && (t.kind == SqlTokenKind::Word || t.kind == SqlTokenKind::QuotedIdent)) {
      // A name the server cannot decode cannot be compared, so it is not let through.
      const FunctionNameRead read = read_function_name(tokens, i, dialect);
      if (!read.name) return issue_at(t, ascii_upper(t.text), ReadOnlyIssueKind::SideEffectFunction, statement);
      // The parenthesis is looked for where the name reader stopped, not at the next token, so a
      // listed name that is not called, such as a column, is let through.
      const bool called = read.after < tokens.size() && is_punct(tokens[read.after], '(');
      if (called && is_side_effect_function(*read.name)) {
        return issue_at(t, ascii_upper(*read.name), ReadOnlyIssueKind::SideEffectFunction, statement);
      }
    }
  }
  return std::nullopt;
}

bool sqlite_pragma_reads_argument(std::string_view name) { return listed(call_pragmas, name); }

}  // namespace vesk::core
