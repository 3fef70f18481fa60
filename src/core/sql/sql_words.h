#pragma once

#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// Keyword comparison is ASCII-only on purpose: SQL keywords are ASCII, and a
// locale- or Unicode-aware fold could make a non-ASCII identifier equal a
// keyword.
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// The word `keyword`, compared ASCII case-insensitively; other token kinds never match.
inline bool is_word(const TokenText& token, std::string_view keyword) {
  return token.kind == SqlTokenKind::Word && ascii_iequals(token.text, keyword);
}

// One punctuation byte such as "(", ")", "," or ".".
inline bool is_punct(const TokenText& token, char byte) {
  return token.kind == SqlTokenKind::Other && token.text.size() == 1 && token.text[0] == byte;
}

// The lexer flags of code that has no connection to ask.
inline bool no_session_backslash_escapes(SqlDialect dialect) { return dialect == SqlDialect::MySql; }

// Lexes with the no-session flags and keeps the significant tokens.
std::vector<TokenText> no_session_tokens(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
