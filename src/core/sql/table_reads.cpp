#include "core/sql/table_reads.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// A name's text without its quotes; none for a form that names something
// other than what it spells (U&"…", whose escapes the lexer does not read).
std::optional<std::string> plain_name(const TokenText& token) {
  const std::string_view text = token.text;
  if (token.kind == SqlTokenKind::Word) return std::string(text);
  if (text.size() >= 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '&') return std::nullopt;
  if (text.size() < 2) return std::string(text);
  const char open = text.front();
  const char close = open == '[' ? ']' : open;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == close && text[i + 1] == close && i + 2 < text.size()) ++i;
  }
  return out;
}

bool is_name(const TokenText& token, bool strings_as_names) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent ||
         (strings_as_names && token.kind == SqlTokenKind::String && token.text.starts_with('"'));
}

bool ends_from_list(const TokenText& token) {
  static constexpr std::array<std::string_view, 16> words{"WHERE",  "GROUP",     "HAVING", "ORDER", "LIMIT",  "OFFSET",
                                                          "FETCH",  "WINDOW",    "UNION",  "INTERSECT", "EXCEPT", "FOR",
                                                          "RETURNING", "SET", "VALUES", "SELECT"};
  return token.kind == SqlTokenKind::Word &&
         std::ranges::any_of(words, [&](std::string_view word) { return ascii_iequals(token.text, word); });
}

// Whether the token starts a table place: the next name is a table.
bool opens_table_place(const TokenText& token) {
  if (token.kind != SqlTokenKind::Word) return false;
  const std::string_view t = token.text;
  if (t.size() >= 4 && ascii_iequals(t.substr(t.size() - 4), "JOIN")) return true;  // JOIN, STRAIGHT_JOIN
  return ascii_iequals(t, "FROM") || ascii_iequals(t, "USING") || ascii_iequals(t, "UPDATE") ||
         ascii_iequals(t, "INTO") || ascii_iequals(t, "TABLE");
}

std::size_t count_in(std::span<const TokenText> tokens, std::string_view schema, std::string_view table,
                     bool strings_as_names) {
  std::size_t count = 0;
  // Paren depths at which a FROM list is open: a comma there starts
  // another table place.
  std::vector<std::uint32_t> from_lists;
  std::uint32_t depth = 0;
  bool table_place = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (token.text == "(") {
      ++depth;
      table_place = false;
      continue;
    }
    if (token.text == ")") {
      if (depth > 0) --depth;
      while (!from_lists.empty() && from_lists.back() > depth) from_lists.pop_back();
      table_place = false;
      continue;
    }
    if (token.text == "," && !from_lists.empty() && from_lists.back() == depth) {
      table_place = true;
      continue;
    }
    if (opens_table_place(token)) {
      table_place = true;
      const bool list = is_word(token, "FROM") || is_word(token, "USING") ||
                        (token.text.size() >= 4 && ascii_iequals(token.text.substr(token.text.size() - 4), "JOIN"));
      if (list && (from_lists.empty() || from_lists.back() != depth)) from_lists.push_back(depth);
      continue;
    }
    if (ends_from_list(token)) {
      while (!from_lists.empty() && from_lists.back() >= depth) from_lists.pop_back();
      table_place = false;
      continue;
    }
    if (!table_place) continue;
    if (is_word(token, "ONLY") || is_word(token, "LATERAL") || is_word(token, "IGNORE") ||
        is_word(token, "LOW_PRIORITY") || is_word(token, "OR")) {
      continue;
    }
    table_place = false;
    if (!is_name(token, strings_as_names)) continue;
    // The dotted name from here: its last part is the table, the one before
    // it the schema.
    std::vector<std::optional<std::string>> parts{plain_name(token)};
    std::size_t at = i + 1;
    while (at + 1 < tokens.size() && tokens[at].text == "." && is_name(tokens[at + 1], strings_as_names)) {
      parts.push_back(plain_name(tokens[at + 1]));
      at += 2;
    }
    i = at - 1;
    if (std::ranges::any_of(parts, [](const auto& part) { return !part.has_value(); })) {
      count += 2;
      continue;
    }
    if (!ascii_iequals(*parts.back(), table)) continue;
    if (parts.size() >= 2 && !ascii_iequals(*parts[parts.size() - 2], schema)) continue;
    ++count;
  }
  return count;
}

}  // namespace

std::size_t count_table_reads(std::string_view text, SqlDialect dialect, std::string_view schema,
                              std::string_view table) {
  std::size_t most = 0;
  for (const bool backslashes : {false, true}) {
    for (const bool ansi : {false, true}) {
      if (ansi && dialect != SqlDialect::MySql) continue;
      const std::vector<SqlToken> tokens = tokenize_sql(text, dialect, backslashes, ansi);
      const std::vector<TokenText> significant = significant_tokens(text, tokens);
      // Without ANSI quotes a MySQL session reads "t" as a string, with
      // them as a name: both readings are counted.
      most = std::max(most, count_in(significant, schema, table, dialect == SqlDialect::MySql));
    }
  }
  return most;
}

}  // namespace vesk::core
