#pragma once
// The significant tokens of a statement handed out one at a time, lexed with
// the no-session flags: checks that need only a statement's first words stop
// early instead of lexing a multi-megabyte INSERT to its end.

#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/sql_lexer.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

class SignificantTokenWalk {
 public:
  SignificantTokenWalk(std::string_view text, SqlDialect dialect);

  // The next token that is not trivia; false once the text is used up.
  bool next(TokenText& token);

 private:
  std::string_view text_;
  SqlLexer lexer_;
};

}  // namespace vesk::core
