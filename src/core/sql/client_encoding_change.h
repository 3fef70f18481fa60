#pragma once  // Notes on this area: docs/core/sql.md
// The app sends and reads every session's text in UTF-8 (PostgreSQL's
// client_encoding, MariaDB's utf8mb4 client character sets). A statement
// that switched the session to another client encoding would make the
// server read the app's UTF-8 as that encoding, so later statements would
// store other characters than the owner typed, and rows would come back in
// bytes the app decodes wrongly. Such statements are refused before they
// run, on every run path.

#include <optional>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The refusal of a statement that would change the session's client
// character set, none for any other. A value the app cannot read (a
// variable, an expression, a set_config whose setting is not a plain
// literal) counts as a change; a value that keeps UTF-8 (PostgreSQL's
// UTF8 or DEFAULT, MariaDB's utf8mb4) does not. A SET GLOBAL changes only
// later sessions, which the app starts in UTF-8 itself.
std::optional<VeskError> client_encoding_refusal(std::string_view statement, SqlDialect dialect,
                                                 bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
