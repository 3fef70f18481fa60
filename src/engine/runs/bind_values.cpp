/*
 * Turns typed parameter values into SQL literals, splices them into copies of the statements, and
 * quotes identifiers where the dialect needs it. substitute_bind_parameters looks a value up by
 * parameter name and passes it through bind_value_literal, which keeps recognised literals and
 * hands the rest to quote_value. The backslash_escapes flag has to match how the server reads
 * strings, since it decides whether a backslash is doubled. Identifier quoting is a separate path
 * with its own keyword list.
 */
#include "engine/runs/bind_values.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::engine {

namespace {

// Accepts "-12.5", ".5" and "5."; "1e5", "+3", "1.2.3" and a lone "-" fail, so those values end up
// as quoted text.
bool is_number_text(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty()) return false;
  int dots = 0;
  int digits = 0;
  for (char c : t) {
    if (c == '.') {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return dots <= 1 && digits >= 1;
}

// 'text' whose inside holds no lone quote once doubled quotes are taken out.
bool is_quoted_literal(std::string_view t) {
  // The size check stops a single quote character from counting as both the opening and the
  // closing quote.
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
  const std::string_view inside = t.substr(1, t.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\'') continue;
    if (i + 1 < inside.size() && inside[i + 1] == '\'') {
      // Steps over the second quote of a pair, so three quotes in a row read as one pair and a
      // lone quote, which fails.
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::string quote_value(std::string_view value, bool backslash_escapes) {
  std::string out = "'";
  out.reserve(value.size() + 2);
  for (char c : value) {
    // With backslash_escapes on, a\b is written 'a\\b'; with it off the backslash is an ordinary
    // character and stays single. Quotes are doubled either way.
    if (c == '\\' && backslash_escapes) out += '\\';
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

constexpr std::array<std::string_view, 54> quoting_keywords = {
    "select",     "from",   "where",      "group",  "order",  "by",     "table",   "user",   "limit",
    "join",       "on",     "and",        "or",     "not",    "null",   "default", "check",  "primary",
    "references", "column", "constraint", "unique", "union",  "all",    "as",      "case",   "when",
    "then",       "else",   "end",        "into",   "values", "desc",   "asc",     "having", "distinct",
    "grant",      "to",     "create",     "alter",  "drop",   "index",  "key",     "offset", "left",
    "right",      "in",     "is",         "like",   "with",   "window", "rank",    "read",   "match"};

bool is_quoting_keyword(std::string_view name) {
  return std::any_of(quoting_keywords.begin(), quoting_keywords.end(),
                     [name](std::string_view word) { return core::ascii_iequals(name, word); });
}

bool is_plain_identifier(std::string_view name, core::SqlDialect dialect) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t at = 0;
  bool first = true;
  while (at < length) {
    UChar32 c = 0;
    // U8_NEXT moves the index past one code point and gives a negative value for malformed UTF-8,
    // which makes the name one that needs quotes.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
    const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool letter = ascii_letter || c == '_' || (c > 0x7F && u_isalpha(c));
    const bool number = (c >= '0' && c <= '9') || (c > 0x7F && (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
    const bool dollar = c == '$' && dialect == core::SqlDialect::MySql;
    // A digit or a dollar sign can follow but not lead: "a1" stays bare and "1a" is quoted.
    if (first ? !letter : !(letter || number || dollar)) return false;
    // Postgres folds bare names to lower case, so "Orders" has to be quoted to keep its capital.
    if (dialect == core::SqlDialect::Postgres && u_isUUppercase(c)) return false;
    first = false;
  }
  return !is_quoting_keyword(name);
}

}  // namespace

std::string bind_value_literal(std::string_view value, bool backslash_escapes) {
  const std::string_view t = base::trim_white_space(value);
  if (is_number_text(t)) return std::string(t);
  if (core::ascii_iequals(t, "true") || core::ascii_iequals(t, "false")) return std::string(t);
  if (core::ascii_iequals(t, "null")) return "NULL";
  if (is_quoted_literal(t)) {
    const std::string_view inside = t.substr(1, t.size() - 2);
    // Where backslashes escape, the quote pairing checked above does not settle where the literal
    // ends: in 'a\' the last quote would be escaped. Such a value is treated as plain text and
    // quoted as a whole.
    if (!(backslash_escapes && inside.find('\\') != std::string_view::npos)) return std::string(t);
  }
  // Quotes the untrimmed value, so spaces around text survive; an empty value becomes ''.
  return quote_value(value, backslash_escapes);
}

std::vector<core::ScriptStatement> substitute_bind_parameters(const std::vector<core::ScriptStatement>& statements,
                                                              const std::vector<core::BindParameter>& parameters,
                                                              const std::map<std::string, std::string>& values,
                                                              bool backslash_escapes) {
  std::vector<core::ScriptStatement> out;
  out.reserve(statements.size());
  for (std::size_t index = 0; index < statements.size(); ++index) {
    core::ScriptStatement statement = statements[index];
    if (!values.empty()) {
      // Goes from the last parameter to the first because the offsets refer to the original text.
      // In ":a + :b", writing 100 for :a first would shift :b by one. This relies on the list
      // being in text order within a statement.
      for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        if (it->statement != index) continue;
        auto value = values.find(it->name);
        if (value == values.end() || it->end > statement.text.size() || it->start > it->end) continue;
        statement.text.replace(it->start, it->end - it->start, bind_value_literal(value->second, backslash_escapes));
      }
    }
    // A value may bring line breaks of its own, or replace none, so the last line is counted again
    // from the finished text.
    statement.end_line = statement.start_line +
                         static_cast<std::uint32_t>(std::count(statement.text.begin(), statement.text.end(), '\n'));
    out.push_back(std::move(statement));
  }
  return out;
}

std::string quote_identifier_if_needed(std::string_view name, core::SqlDialect dialect) {
  if (is_plain_identifier(name, dialect)) return std::string(name);
  const char quote = dialect == core::SqlDialect::MySql ? '`' : '"';
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace vesk::engine
