#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// The one-pass lexer behind `tokenize_sql`, handing out one token at a time so
// that a walk over a large script (the statement splitter) needs no token
// vector at all.
class SqlLexer {
 public:
  SqlLexer(std::string_view text, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes);

  // The next token; false once the text is used up.
  bool next(SqlToken& token);

  // 1-based line at the end of the last token handed out.
  std::uint32_t line() const { return line_; }

  // Whether the lexer stands inside a MySQL versioned comment.
  bool in_versioned_comment() const { return versioned_; }

 private:
  std::size_t line_comment_end(std::size_t from) const;
  std::size_t block_comment_end(std::size_t from) const;
  std::size_t quoted_end(std::size_t from, char quote, bool escapes) const;
  std::size_t dollar(std::size_t at, SqlTokenKind& kind) const;
  std::size_t word(std::size_t at, SqlTokenKind& kind) const;

  std::string_view text_;
  SqlDialect dialect_;
  bool backslash_escapes_;
  bool ansi_quotes_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  bool versioned_ = false;
};

}  // namespace vesk::core
