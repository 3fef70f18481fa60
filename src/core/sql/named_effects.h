#pragma once
// Whether every effect of a statement can be named from its text. An agent
// may run unasked only what can: a read the read-only check passes, an
// INSERT that replaces or updates no existing row, UPDATE, DELETE and MERGE
// (whose missing WHERE is a concern of its own), a CREATE TABLE of a new
// table and a CREATE [UNIQUE] INDEX, none of them calling a function of
// `side_effect_functions`. Everything else (every ALTER, CREATE OR REPLACE,
// REPLACE, upsert, setting PRAGMA, SET, DROP, ...) is a statement whose
// effects the app cannot fully tell, and the owner is asked for it.
//
// This is the text's part of the judgement: an owner's function reached by
// name, operator or default is not seen here.

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::core {

// The label of what in `statement` has effects the app cannot name
// ("ALTER TABLE", "INSERT … ON CONFLICT DO UPDATE", "setval()"), or none when
// every effect can be named. Lexes with the session's flags.
std::optional<std::string> unnamed_effect(std::string_view statement, SqlDialect dialect, bool backslash_escapes,
                                          bool ansi_quotes);

}  // namespace vesk::core
