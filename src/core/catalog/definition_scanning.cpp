/*
 * Cuts definition texts into pieces: a parenthesised list into items, an item into its head and
 * clauses, a quoted name into its plain form. The two scanners share one set of token rules and
 * follow the parenthesis depth. They look for cut positions in the tokens but copy the pieces from
 * the original text, so letter case and inner spacing survive.
 */
#include "core/catalog/definition_scanning.h"

#include <algorithm>
#include <optional>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// Definition texts come from every engine; the SQLite rules read them all
// alike: "--" and "/*" comments, '...' strings, and names in double quotes,
// backticks or brackets.
std::vector<SqlToken> definition_tokens(std::string_view text) {
  return tokenize_sql(text, SqlDialect::Sqlite, false, false);
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// A one-letter word passes too, which does no harm as long as callers compare the byte only with
// punctuation.
std::optional<char> punct_byte(std::string_view text, const SqlToken& token) {
  if (token.end - token.start != 1) return std::nullopt;
  return text[token.start];
}

}  // namespace

std::vector<std::string> split_first_paren_list(std::string_view text) {
  std::vector<std::string> items;
  long depth = 0;
  std::size_t item_start = 0;
  for (const SqlToken& token : definition_tokens(text)) {
    const auto byte = punct_byte(text, token);
    if (!byte) continue;
    if (*byte == '(') {
      if (depth == 0) item_start = token.end;
      ++depth;
    } else if (*byte == ',' && depth == 1) {
      // Only depth 1 splits: "t (a INT, b DECIMAL(10,2))" gives "a INT" and "b DECIMAL(10,2)",
      // because the inner comma is at depth 2.
      items.push_back(trimmed(text.substr(item_start, token.start - item_start)));
      item_start = token.end;
    } else if (*byte == ')') {
      // The depth before the decrement is compared, so 1 means the parenthesis that closes the
      // group itself.
      if (depth-- == 1) {
        items.push_back(trimmed(text.substr(item_start, token.start - item_start)));
        break;
      }
    }
  }
  std::erase_if(items, [](const std::string& item) { return item.empty(); });
  return items;
}

std::string unquote_identifier(std::string_view name) {
  if (name.size() < 2) return std::string(name);
  const char open = name.front();
  if (open != '"' && open != '\'' && open != '`' && open != '[') return std::string(name);
  const char close = open == '[' ? ']' : open;
  // Only the opening quote is looked at and the last byte is cut by position, so a quoted name
  // must be passed whole.
  const std::string_view inside = name.substr(1, name.size() - 2);
  std::string out;
  out.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    out.push_back(inside[i]);
    // Skips the second of two closing quotes: `a""b` inside double quotes becomes `a"b`.
    if (inside[i] == close && i + 1 < inside.size() && inside[i + 1] == close) ++i;
  }
  return out;
}

TableItemClauses scan_table_constraints(std::string_view item) {
  std::vector<SqlToken> tokens = definition_tokens(item);
  // Without blanks and comments the tokens at i - 1 and i + 1 are the neighbouring words, however
  // the text is spaced.
  std::erase_if(tokens, [](const SqlToken& t) { return is_trivia(t.kind); });
  std::vector<std::string> upper;
  upper.reserve(tokens.size());
  // Stays in step with `tokens`. Quoted names keep their quotes here, so a column called "check"
  // in quotes is not taken for the keyword.
  for (const SqlToken& token : tokens) upper.push_back(ascii_upper(item.substr(token.start, token.end - token.start)));

  std::vector<std::size_t> starts;
  long depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = upper[i];
    if (t == "(") {
      ++depth;
      continue;
    }
    if (t == ")") {
      --depth;
      continue;
    }
    if (depth != 0) continue;
    // In "CONSTRAINT pk PRIMARY KEY" the clause has already begun at CONSTRAINT; starting again at
    // PRIMARY would cut it in two.
    if (i >= 2 && upper[i - 2] == "CONSTRAINT") continue;  // the word after a constraint's name
    const std::string_view previous = i > 0 ? std::string_view(upper[i - 1]) : std::string_view();
    const std::string_view next = i + 1 < tokens.size() ? std::string_view(upper[i + 1]) : std::string_view();
    bool start = false;
    if (t == "CONSTRAINT" || t == "CHECK" || t == "UNIQUE" || t == "COLLATE" || t == "FOREIGN" || t == "GENERATED") {
      start = true;
    } else if (t == "PRIMARY") {
      start = next == "KEY";
    } else if (t == "NOT") {
      start = next == "NULL";
    } else if (t == "NULL") {
      // The NULL of "DEFAULT NULL", "NOT NULL" and "ON DELETE SET NULL" belongs to the clause
      // already begun.
      start = i == 0 || (previous != "DEFAULT" && previous != "NOT" && previous != "SET");
    } else if (t == "DEFAULT") {
      start = previous != "SET";
    } else if (t == "REFERENCES") {
      // A REFERENCES that ends a FOREIGN KEY clause belongs to it.
      start = starts.empty() ||
              ascii_upper(item.substr(starts.back(), tokens[i].start - starts.back())).find("FOREIGN KEY") ==
                  std::string::npos;
    }
    if (start) starts.push_back(tokens[i].start);
  }

  TableItemClauses out;
  // "id INT NOT NULL DEFAULT 0" has starts at NOT and DEFAULT: the head is "id INT", the clauses
  // "NOT NULL" and "DEFAULT 0".
  out.head = trimmed(item.substr(0, starts.empty() ? item.size() : starts.front()));
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : item.size();
    out.clauses.push_back(trimmed(item.substr(starts[k], end - starts[k])));
  }
  return out;
}

}  // namespace vesk::core
