#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

  // The next tokens, as many as fit in `out`; fewer only at the end of the
  // text, none once it is used up. A token's line after it is the next
  // token's line (or `line()` after the last). A walk over a large script
  // takes its tokens this way: a call per token costs a good part of the
  // lexing itself.
  std::size_t next_batch(std::span<SqlToken> out);
  // The same, also telling for each token whether the lexer stood inside a
  // MySQL versioned comment after it (`versioned_after` at least as long as
  // `out`).
  std::size_t next_batch(std::span<SqlToken> out, std::span<bool> versioned_after);

  // The next tokens that are not white space, as many as fit in `out`, each
  // with the line at its end in `line_after` (at least as long as `out`);
  // fewer only at the end of the text. For a walk to which white space means
  // nothing: a third of a dump's tokens never reach it.
  std::size_t next_batch_without_space(std::span<SqlToken> out, std::span<std::uint32_t> line_after);

  // Where a run of code ends: the end of its last token that is not white
  // space, the line there, and how deep in parentheses it stands.
  struct CodeRun {
    std::uint64_t end = 0;
    std::uint32_t end_line = 1;
    std::uint32_t paren_depth = 0;
  };

  // Passes over white space and code up to the next semicolon or comment,
  // or up to the first token that would end after `limit`, and hands that
  // token out in `stop`; false when the text ran out first. Each token of
  // code moves `run`'s end and line, "(" and ")" its depth (never below
  // zero). For the splitter inside a statement whose cut only a semicolon
  // outside parentheses makes: most of a dump, with no token written.
  bool skip_code(std::size_t limit, CodeRun& run, SqlToken& stop);

  // Byte offset of the next token.
  std::size_t offset() const { return cursor_.pos; }

  // 1-based line at the end of the last token handed out.
  std::uint32_t line() const { return cursor_.line; }

  // Whether the lexer stands inside a MySQL versioned comment.
  bool in_versioned_comment() const { return cursor_.versioned; }

 private:
  // Where the lexer stands.
  struct Cursor {
    std::size_t pos = 0;
    std::uint32_t line = 1;  // 1-based
    bool versioned = false;  // inside a MySQL versioned comment
  };

  bool lex_one(Cursor& cursor, SqlToken& token) const;
  std::size_t skip_code_blocks(std::size_t limit, Cursor& cursor, CodeRun& run) const;
  template <SqlDialect D>
  std::size_t skip_code_blocks(std::size_t limit, Cursor& cursor, CodeRun& run) const;
  std::size_t line_comment_end(std::size_t from) const;
  std::size_t block_comment_end(std::size_t from) const;
  std::size_t quoted_end(std::size_t from, char quote, bool escapes, std::uint32_t& newlines) const;
  std::size_t dollar(std::size_t at, SqlTokenKind& kind) const;
  std::size_t sqlite_variable(std::size_t at, SqlTokenKind& kind) const;
  std::size_t word(std::size_t at, SqlTokenKind& kind, std::uint32_t& newlines) const;

  std::string_view text_;
  SqlDialect dialect_;
  bool backslash_escapes_;
  bool ansi_quotes_;
  Cursor cursor_;
};

}  // namespace vesk::core
