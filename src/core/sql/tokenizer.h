#pragma once  // Notes on this area: docs/core/sql.md

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"

namespace vesk::core {

enum class SqlTokenKind : std::uint8_t {
  Space = 0,
  LineComment = 1,   // the line break is not part of it
  BlockComment = 2,  // also the opener and the closer of a MySQL versioned comment
  Word = 3,
  Number = 4,
  String = 5,  // every literal form: prefixed, dollar-quoted, blob
  QuotedIdent = 6,
  Parameter = 7,
  Semicolon = 8,
  Other = 9,  // any other single byte
};

// Space and comments: what callers skip when they look for code.
constexpr bool is_trivia(SqlTokenKind kind) { return kind <= SqlTokenKind::BlockComment; }

// A byte range of the caller's text; tokens never copy it.
struct SqlToken {
  std::uint64_t start = 0;
  std::uint64_t end = 0;   // one past the last byte
  std::uint32_t line = 1;  // 1-based line of the first byte
  SqlTokenKind kind = SqlTokenKind::Other;
  bool versioned = false;  // inside a MySQL "/*!" comment

  friend bool operator==(const SqlToken&, const SqlToken&) = default;
};

// The view of a significant token most callers work with.
struct TokenText {
  std::string_view text;
  std::uint32_t line = 1;
  SqlTokenKind kind = SqlTokenKind::Other;

  friend bool operator==(const TokenText&, const TokenText&) = default;
};

// Never fails: every byte belongs to exactly one token, an unterminated quote
// or comment runs to the end, and the token ranges laid end to end are the
// text. `backslash_escapes`: a backslash inside the quote forms that honour it
// takes the next byte with it. `ansi_quotes` (MySQL only): double quotes
// delimit identifiers instead of strings. Without an open connection pass
// backslash escapes on for MySQL only and `ansi_quotes` off.
std::vector<SqlToken> tokenize_sql(std::string_view text, SqlDialect dialect, bool backslash_escapes,
                                   bool ansi_quotes);

// The tokens that are not trivia, in order, as slices of `text`.
std::vector<TokenText> significant_tokens(std::string_view text, std::span<const SqlToken> tokens);

}  // namespace vesk::core
