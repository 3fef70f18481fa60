#pragma once
// MariaDB's SET STATEMENT name = value [, ...] FOR statement: the settings
// last for the one statement after FOR, which is what the server runs, so
// everything that judges a statement by what it does judges that one.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// The index of the first token after the FOR of a MySQL-family SET
// STATEMENT among a statement's significant tokens; none for any other
// statement (a FOR inside parentheses belongs to a value).
std::optional<std::size_t> set_statement_body(std::span<const TokenText> tokens, SqlDialect dialect);

// The statement a SET STATEMENT ... FOR runs, as a slice of `text` (nested
// ones taken apart too), or `text` itself for any other statement. Lexes
// with the no-session flags.
std::string_view statement_run_by(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
