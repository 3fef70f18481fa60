/*
 * Walks token lists forward without changing them; skip_keywords and read_dotted_name hand back
 * the index where they stopped, which can serve as the start of the next walk.
 */
#include "core/sql/token_utilities.h"

#include <algorithm>

#include "core/sql/sql_words.h"

namespace vesk::core {

std::optional<std::vector<std::uint32_t>> paren_depths(std::span<const TokenText> tokens) {
  std::vector<std::uint32_t> depths;
  depths.reserve(tokens.size());
  std::uint32_t depth = 0;
  for (const TokenText& token : tokens) {
    if (is_punct(token, '(')) {
      // For ( a ) the depths are 0, 1, 0: both parentheses of a pair carry the depth outside them.
      depths.push_back(depth++);
    } else if (is_punct(token, ')')) {
      // Checked before the decrement, since the unsigned depth would wrap below zero.
      if (depth == 0) return std::nullopt;
      depths.push_back(--depth);
    } else {
      depths.push_back(depth);
    }
  }
  if (depth != 0) return std::nullopt;
  return depths;
}

std::size_t skip_keywords(std::span<const TokenText> tokens, std::size_t start,
                          std::initializer_list<std::string_view> keywords) {
  std::size_t at = start;
  while (at < tokens.size() &&
         std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return is_word(tokens[at], k); })) {
    ++at;
  }
  return at;
}

DottedName read_dotted_name(std::span<const TokenText> tokens, std::size_t start) {
  DottedName out;
  std::size_t at = start;
  while (at < tokens.size() &&
         (tokens[at].kind == SqlTokenKind::Word || tokens[at].kind == SqlTokenKind::QuotedIdent)) {
    out.name.append(tokens[at].text);
    ++at;
    if (at < tokens.size() && is_punct(tokens[at], '.')) {
      out.name.push_back('.');
      ++at;
      continue;
    }
    // Two names with no dot between them end the walk: a.b c gives a.b with next at c.
    break;
  }
  out.next = at;
  return out;
}

bool token_is_keyword(const TokenText& token, std::string_view keyword) { return is_word(token, keyword); }

}  // namespace vesk::core
