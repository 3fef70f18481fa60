#pragma once

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// A read that nothing in its text lets change data: classified a read, and
// no read-only issue. Only such a statement may be stopped once its rows
// reach the cap; any other statement is read to its end, so its changes are
// all made and its true outcome is reported. Lexes with the session's flags.
bool is_plain_read(const ScriptStatement& statement, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
