#pragma once
// SQL text the system keeps (the history, agent activity) never keeps a
// password: string literals that hold one become '***'.

#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::engine {

// A copy of the text with every secret-holding string literal replaced by
// '***' (quotes included); everything else byte for byte. MySQL's lexing
// rules for a MySQL engine, the standard ones otherwise.
std::string mask_secrets_in_sql(std::string_view text, core::EngineKind engine);

}  // namespace vesk::engine
