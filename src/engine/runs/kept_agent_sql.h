#pragma once
// What a history or activity row keeps of an agent's SQL: a bounded copy
// that still shows every statement that ran. A plain head could be a
// comment or a literal of any length, with the statements that ran after
// it out of sight.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::engine {

// The text itself when it is at most `max_bytes` long. Otherwise, a single
// statement whose leading comments are short keeps its plain head
// (`cut_for_keeping`); any other text keeps the head of each statement in
// order, with leading comments longer than a short mark and any token past
// the statement's share of the bound left out behind a comment that says
// how many bytes it held, under a first line that says how much was kept.
// The copy is already masked; it is lexed with the dialect's no-session
// flags.
std::string keep_agent_sql(std::string_view text, core::SqlDialect dialect, std::size_t max_bytes);

}  // namespace vesk::engine
