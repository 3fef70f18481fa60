/*
 * Rebuilds one UPDATE, DELETE, DROP TABLE or TRUNCATE as a SELECT count(*) on the same table,
 * without running anything. estimate_agent_write screens the text first, then hands its tokens to
 * the planner for that verb, and finally has is_safe_count read the finished query as if it were
 * new. The WHERE text is copied unchanged, so whatever the planner lets through becomes part of
 * the query. A refusal travels as the string side of the variant and ends the work; a shape that
 * is not recognised is refused, not approximated.
 */
#include "engine/agents/write_estimate.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string_view>

#include "core/sql/bind_parameters.h"
#include "core/sql/function_name.h"
#include "core/sql/script_assessment.h"
#include "core/sql/set_statement.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"

namespace vesk::engine {

namespace {

using core::SqlTokenKind;
using core::TokenText;

constexpr std::string_view one_statement = "VESK can only estimate a request of one statement.";
constexpr std::string_view unsafe = "VESK could not build a safe count for this statement.";
constexpr std::string_view parameters = "VESK cannot estimate a statement with parameters.";
constexpr std::string_view single_table = "VESK can only estimate a single UPDATE or DELETE on one table.";
constexpr std::string_view drop_or_truncate = "VESK can only estimate a DROP TABLE or TRUNCATE of one table.";
constexpr std::string_view function_calls = "VESK only estimates a WHERE without function calls.";
constexpr std::string_view limit_number = "VESK can only estimate a LIMIT written as a number.";

using Estimate = std::variant<EstimatePlan, std::string>;

// The explicit std::string is needed because a string_view does not convert to the variant by
// itself.
Estimate refuse(std::string_view text) { return std::string(text); }

bool is_word(const TokenText& token) { return token.kind == SqlTokenKind::Word; }

bool is_one_of(const TokenText& token, std::initializer_list<std::string_view> words) {
  if (!is_word(token)) return false;
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return core::token_is_keyword(token, w); });
}

// Punctuation carries the kind Other, so a string or quoted name holding the same character does
// not match.
bool is_punct(const TokenText& token, std::string_view text) {
  return token.kind == SqlTokenKind::Other && token.text == text;
}

// Words that cannot be taken as a bare table name or alias. Without SET in the list, UPDATE t SET
// a = 1 would read SET as the alias of t and then miss its SET clause.
const std::initializer_list<std::string_view> clause_words = {
    "SET",  "WHERE", "FROM",    "USING",   "JOIN",          "INNER",     "LEFT",    "RIGHT", "FULL",     "OUTER",
    "CROSS", "NATURAL", "STRAIGHT_JOIN", "PARTITION", "INDEXED", "NOT", "ORDER", "LIMIT", "RETURNING", "AS"};

// Words that may stand before a parenthesis without calling anything, as in id IN (1, 2) or AND (a
// OR b).
const std::initializer_list<std::string_view> call_keywords = {
    "IN",   "EXISTS", "ANY",  "ALL",     "SOME", "VALUES",  "SELECT", "AND",     "OR",       "NOT",
    "WHERE", "FROM",  "ON",   "AS",      "BETWEEN", "CASE", "WHEN",   "THEN",    "ELSE",     "USING",
    "LATERAL", "UNION", "INTERSECT", "EXCEPT"};

// Functions a WHERE may call when their names are written bare. The count query runs them, so a
// name belongs here only if calling it changes nothing.
const std::initializer_list<std::string_view> plain_functions = {
    "lower", "upper", "length", "char_length", "coalesce", "nullif", "abs", "round", "floor", "ceil", "trim", "ltrim",
    "rtrim", "substr", "substring", "date", "cast", "now", "current_date", "current_timestamp", "extract", "concat"};

// Operators or function names depending on their position, which is_call settles by the token
// before them.
const std::initializer_list<std::string_view> operator_words = {"JOIN", "IS", "LIKE", "ILIKE"};

// Whether the token at `i` (followed by "(") calls a function.
bool is_call(std::span<const TokenText> tokens, std::size_t i) {
  const TokenText& token = tokens[i];
  // Quoted and dotted names are tested before the word lists, so "lower"(x) and s.lower(x) are
  // calls. Either may name a function other than the built-in one.
  if (token.kind == SqlTokenKind::QuotedIdent) return true;
  if (i > 0 && is_punct(tokens[i - 1], ".")) return true;
  if (!is_word(token)) return false;
  if (is_one_of(token, call_keywords) || is_one_of(token, plain_functions)) return false;
  // After an operand the word is an operator, as in name LIKE ('a'). After a listed keyword or
  // another operator it begins an expression and is a call, as in AND like(a, b). After
  // punctuation, only a closing parenthesis makes it an operator.
  if (is_one_of(token, operator_words) && i > 0) {
    const TokenText& before = tokens[i - 1];
    switch (before.kind) {
      case SqlTokenKind::Number:
      case SqlTokenKind::String:
      case SqlTokenKind::QuotedIdent:
      case SqlTokenKind::Parameter:
        return false;
      case SqlTokenKind::Word:
        return is_one_of(before, call_keywords) || is_one_of(before, operator_words);
      default:
        return !is_punct(before, ")");
    }
  }
  return true;
}

// Both tokens must be views into `text`, with `first` not after `last`. Whatever stands between
// them is kept, including comments, which is_safe_count looks for later.
std::string_view span_text(std::string_view text, const TokenText& first, const TokenText& last) {
  const auto from = static_cast<std::size_t>(first.text.data() - text.data());
  const auto to = static_cast<std::size_t>(last.text.data() + last.text.size() - text.data());
  return text.substr(from, to - from);
}

Estimate drop_or_truncate_plan(std::span<const TokenText> tokens) {
  std::size_t i = 1;
  bool only = false;
  std::string verb;
  if (core::token_is_keyword(tokens[0], "TRUNCATE")) {
    verb = "TRUNCATE";
    i = core::skip_keywords(tokens, 1, {"TABLE"});
    if (i < tokens.size() && core::token_is_keyword(tokens[i], "ONLY")) {
      only = true;
      ++i;
    }
  } else {
    verb = "DROP TABLE";
    if (tokens.size() < 2 || !core::token_is_keyword(tokens[1], "TABLE")) return refuse(drop_or_truncate);
    i = core::skip_keywords(tokens, 2, {"IF", "EXISTS"});
  }
  core::DottedName name = core::read_dotted_name(tokens, i);
  // The name must end the statement. DROP TABLE a, b stops at index 3 of 5 tokens and is refused,
  // and so is a trailing CASCADE, whose reach a count of one table would not show.
  if (name.name.empty() || name.next != tokens.size()) return refuse(drop_or_truncate);
  EstimatePlan plan;
  // The query is built before the name is moved into the plan; the other order would read a
  // moved-from string.
  plan.count_sql = "SELECT count(*) FROM " + std::string(only ? "ONLY " : "") + name.name;
  plan.table = std::move(name.name);
  plan.verb = std::move(verb);
  return plan;
}

Estimate update_or_delete_plan(std::string_view text, std::span<const TokenText> tokens,
                               const std::vector<std::uint32_t>& depth, core::SqlDialect dialect) {
  const bool update = core::token_is_keyword(tokens[0], "UPDATE");
  std::size_t i = 1;
  if (update) {
    i = core::skip_keywords(tokens, 1, {"LOW_PRIORITY", "IGNORE"});
    if (i < tokens.size() && core::token_is_keyword(tokens[i], "OR")) i += 2;
  } else {
    i = core::skip_keywords(tokens, 1, {"LOW_PRIORITY", "QUICK", "IGNORE"});
    // FROM must come right after the modifiers, which turns away the multi-table form DELETE a
    // FROM a JOIN b.
    if (i >= tokens.size() || !core::token_is_keyword(tokens[i], "FROM")) return refuse(single_table);
    ++i;
  }
  // ONLY is carried into the count, since PostgreSQL would otherwise add the rows of inheriting
  // tables, which the write leaves alone.
  bool only = false;
  if (i < tokens.size() && core::token_is_keyword(tokens[i], "ONLY")) {
    only = true;
    ++i;
  }
  if (i >= tokens.size() || is_one_of(tokens[i], clause_words)) return refuse(single_table);
  core::DottedName name = core::read_dotted_name(tokens, i);
  if (name.name.empty()) return refuse(single_table);
  i = name.next;

  // The alias has to reach the count query too, because the WHERE may qualify its columns with it.
  // It may follow the name with or without AS.
  std::optional<std::string_view> alias;
  if (i < tokens.size() && core::token_is_keyword(tokens[i], "AS")) {
    if (i + 1 < tokens.size() && (tokens[i + 1].kind == SqlTokenKind::QuotedIdent ||
                                  (is_word(tokens[i + 1]) && !is_one_of(tokens[i + 1], clause_words)))) {
      alias = tokens[i + 1].text;
      i += 2;
    } else {
      return refuse(single_table);
    }
  } else if (i < tokens.size() && (tokens[i].kind == SqlTokenKind::QuotedIdent ||
                                   (is_word(tokens[i]) && !is_one_of(tokens[i], clause_words)))) {
    alias = tokens[i].text;
    ++i;
  }

  // The clause word that ends the target part, or none.
  std::optional<std::size_t> clause;
  if (update) {
    if (i >= tokens.size() || !core::token_is_keyword(tokens[i], "SET")) return refuse(single_table);
    // Only depth 0 is examined, so the FROM and WHERE of a subquery in the SET list are passed
    // over. An outer FROM, JOIN or USING before the clause brings in another table and is refused.
    for (std::size_t k = i + 1; k < tokens.size(); ++k) {
      if (depth[k] != 0 || !is_word(tokens[k])) continue;
      if (is_one_of(tokens[k], {"WHERE", "ORDER", "LIMIT", "RETURNING"})) {
        clause = k;
        break;
      }
      if (is_one_of(tokens[k], {"FROM", "JOIN", "USING"})) return refuse(single_table);
    }
  } else if (i < tokens.size()) {
    // USING, JOIN or a comma after the target of a DELETE is refused here, since the count reads
    // one table.
    if (!is_one_of(tokens[i], {"WHERE", "ORDER", "LIMIT", "RETURNING"})) return refuse(single_table);
    clause = i;
  }

  std::optional<std::string_view> where;
  std::vector<std::string> qualified;
  // With no clause at all this is the end of the tokens, so the LIMIT search finds nothing and the
  // count covers the whole table.
  std::size_t rest = clause.value_or(tokens.size());
  if (clause && core::token_is_keyword(tokens[*clause], "WHERE")) {
    // The condition is the token range from `from` up to but not including `to`, which stops at
    // the first outer ORDER, LIMIT or RETURNING. An empty range is a WHERE without a condition.
    const std::size_t from = *clause + 1;
    std::size_t to = from;
    while (to < tokens.size() && !(depth[to] == 0 && is_one_of(tokens[to], {"ORDER", "LIMIT", "RETURNING"}))) ++to;
    if (to == from) return refuse(single_table);
    for (std::size_t k = from; k < to; ++k) {
      // Refused at whatever depth it stands, because a SELECT with INTO can write its result
      // instead of returning it.
      if (core::token_is_keyword(tokens[k], "INTO")) return refuse(single_table);
      // At the outer level these words would carry the rebuilt SELECT past its condition: GROUP BY
      // returns one count per group, and FOR UPDATE locks rows.
      if (depth[k] == 0 && is_one_of(tokens[k], {"UNION", "INTERSECT", "EXCEPT", "GROUP", "HAVING", "WINDOW", "FOR",
                                                  "INTO", "OFFSET", "FETCH", "LOCK"})) {
        return refuse(single_table);
      }
    }
    for (std::size_t k = from; k + 1 < to; ++k) {
      if (is_punct(tokens[k + 1], "(") && is_call(tokens, k)) return refuse(function_calls);
    }
    // Collects what follows a dot, once per name, so o.id > 1 AND o.id < 9 gives one entry. A star
    // after the dot is neither a word nor a quoted name and is passed over.
    for (std::size_t k = from + 1; k < to; ++k) {
      if (!is_punct(tokens[k - 1], ".")) continue;
      if (tokens[k].kind != SqlTokenKind::Word && tokens[k].kind != SqlTokenKind::QuotedIdent) continue;
      const core::FunctionNameRead read = core::read_function_name(tokens, k, dialect);
      if (!read.name) return refuse(unsafe);
      if (std::find(qualified.begin(), qualified.end(), *read.name) == qualified.end()) qualified.push_back(*read.name);
    }
    where = span_text(text, tokens[from], tokens[to - 1]);
    rest = to;
  }

  std::optional<std::uint64_t> limit;
  // ORDER BY and RETURNING are passed over, as neither changes how many rows the write touches.
  for (std::size_t k = rest; k < tokens.size(); ++k) {
    if (depth[k] != 0) continue;
    if (core::token_is_keyword(tokens[k], "WHERE")) return refuse(single_table);
    if (core::token_is_keyword(tokens[k], "LIMIT")) {
      // LIMIT and its number must be the last two tokens, which refuses LIMIT 5, 10. Testing the
      // size first also keeps tokens[k + 1] in range when LIMIT is the last word.
      if (k + 2 != tokens.size() || tokens[k + 1].kind != SqlTokenKind::Number) return refuse(limit_number);
      std::uint64_t value = 0;
      const std::string_view digits = tokens[k + 1].text;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole token must be used up: 1e3 stops at the e and is refused, and a number too large
      // for 64 bits comes back as an error.
      if (error != std::errc() || end != digits.data() + digits.size()) return refuse(limit_number);
      limit = value;
      break;
    }
  }

  EstimatePlan plan;
  // UPDATE orders AS o SET paid = 1 WHERE o.id < 9 LIMIT 5 becomes SELECT count(*) FROM orders o
  // WHERE o.id < 9, with 5 in `limit`. A LIMIT inside the query would cap its single result row
  // and not the rows counted, so the caller gets it separately.
  plan.count_sql = "SELECT count(*) FROM " + std::string(only ? "ONLY " : "") + name.name;
  if (alias) plan.count_sql += " " + std::string(*alias);
  if (where) plan.count_sql += " WHERE " + std::string(*where);
  plan.table = std::move(name.name);
  plan.verb = update ? "UPDATE" : "DELETE";
  plan.limit = limit;
  plan.qualified_names = std::move(qualified);
  return plan;
}

// The rebuilt statement must itself be one plain read without comments.
bool is_safe_count(std::string_view sql, core::SqlDialect dialect, bool backslash_escapes, bool ansi_quotes) {
  const auto tokens = core::tokenize_sql(sql, dialect, backslash_escapes, ansi_quotes);
  for (const auto& token : tokens) {
    if (token.kind == SqlTokenKind::LineComment || token.kind == SqlTokenKind::BlockComment || token.versioned) {
      return false;
    }
  }
  // Read with the same quoting flags as the original statement, so that strings and names in the
  // copied text end in the same places.
  const core::ScriptAssessment assessment = core::assess_script(sql, dialect, backslash_escapes, ansi_quotes);
  return assessment.statements.size() == 1 && !assessment.changes_data && !assessment.has_concerns() &&
         !assessment.transaction_statement && assessment.parameters.empty();
}

}  // namespace

std::variant<EstimatePlan, std::string> estimate_agent_write(std::span<const std::string> statements,
                                                             core::SqlDialect dialect, bool backslash_escapes,
                                                             bool ansi_quotes) {
  if (statements.size() != 1) return refuse(one_statement);
  // SET STATEMENT ... FOR changes rows as the statement after FOR does.
  const std::string_view text = core::statement_run_by(statements.front(), dialect);

  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return is accepted only as part of a CRLF pair; one at the end of the text is
    // refused as well.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return refuse(unsafe);
  }
  const auto all = core::tokenize_sql(text, dialect, backslash_escapes, ansi_quotes);
  for (const auto& token : all) {
    // Whether a versioned comment runs depends on the server's version, so its contents cannot be
    // counted on either way.
    if (token.versioned) return refuse(unsafe);
    // MySQL's sql_mode decides whether a backslash escapes the next character, and with it where
    // the string ends.
    if (dialect == core::EngineKind::MySql && token.kind == SqlTokenKind::String &&
        text.substr(token.start, token.end - token.start).find('\\') != std::string_view::npos) {
      return refuse(unsafe);
    }
  }
  const core::ScriptStatement statement{std::string(text)};
  // The plan has no place for bound values, so a count that needs them could not be run.
  if (!core::collect_bind_parameters(std::span(&statement, 1), dialect, backslash_escapes, ansi_quotes).empty()) {
    return refuse(parameters);
  }

  auto significant = core::significant_tokens(text, all);
  while (!significant.empty() && significant.back().kind == SqlTokenKind::Semicolon) significant.pop_back();
  // Trailing semicolons are gone by now, so one that remains separates statements: DELETE FROM t;
  // passes this test, DELETE FROM t; SELECT 1 does not.
  for (const auto& token : significant) {
    if (token.kind == SqlTokenKind::Semicolon) return refuse(one_statement);
  }
  const std::span<const TokenText> tokens(significant);
  const auto depth = core::paren_depths(tokens);
  // The planners read tokens[0] and the depths without checking them, so both are settled here.
  if (!depth || tokens.empty() || !is_word(tokens[0])) return refuse(single_table);

  Estimate estimate;
  if (is_one_of(tokens[0], {"DROP", "TRUNCATE"})) {
    estimate = drop_or_truncate_plan(tokens);
  } else if (is_one_of(tokens[0], {"UPDATE", "DELETE"})) {
    estimate = update_or_delete_plan(text, tokens, *depth, dialect);
  } else {
    return refuse(single_table);
  }
  // Only a plan is read a second time; a planner's refusal is returned with its own text.
  if (const auto* plan = std::get_if<EstimatePlan>(&estimate)) {
    if (!is_safe_count(plan->count_sql, dialect, backslash_escapes, ansi_quotes)) return refuse(unsafe);
  }
  return estimate;
}

// A count of zero is a real answer and is returned as a number; only a missing count gives the
// text.
std::variant<std::uint64_t, std::string> no_row_count_error(std::optional<std::uint64_t> count) {
  if (count) return *count;
  return std::string("The database did not return a row count.");
}

}  // namespace vesk::engine
