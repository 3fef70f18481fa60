#pragma once
// The tokens of the row-filter language. Nothing here knows SQL: the
// language only looks like a WHERE clause.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"

namespace vesk::core {

enum class FilterTokenKind : std::uint8_t {
  Word,
  QuotedName,  // double quotes, or backticks on MySQL
  String,      // single quotes
  Number,
  Operator,  // "=", "<>", "<", ">", "<=", ">=", or a lone "!" or "==" the parser refuses
  Open,
  Close,
  Comma,
};

struct FilterToken {
  FilterTokenKind kind = FilterTokenKind::Word;
  std::string text;  // a quoted token's content, its doubled quotes made single

  friend bool operator==(const FilterToken&, const FilterToken&) = default;
};

// The tokens of a whole filter text, or the sentence that says which
// character cannot be read.
struct FilterLexing {
  std::vector<FilterToken> tokens;
  std::optional<std::string> message;
};

FilterLexing lex_filter_text(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
