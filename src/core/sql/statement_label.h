#pragma once

#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::core {

// The short upper-case label of a statement: "SELECT", "CREATE TABLE",
// "DROP VIEW", "START TRANSACTION"; empty when it does not start with a word.
// Results carry it, and the run loop recognises transaction control by it.
// Callers elsewhere know it as `transaction_effect`. No-session flags.
std::string statement_label(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
