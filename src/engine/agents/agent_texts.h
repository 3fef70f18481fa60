#pragma once
// Small texts that several agent tools share: lists joined with "and",
// counted nouns, a table found by the name an agent wrote, an error as the
// agent reads it. Lengths and cases are Unicode-aware where agents see them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/table_ref.h"

namespace vesk::engine {

// "a", "a and b", "a, b and c"; empty for none.
std::string join_with_and(std::span<const std::string> items);

// "1 row", "1,234 rows".
std::string count_with_noun(std::uint64_t count, std::string_view singular, std::string_view plural);

// The one table whose "schema.name" or bare name equals `text` (byte for
// byte first, then ignoring ASCII case), or the text that tells the agent
// why none was chosen. `label` names the connection in that text.
std::variant<core::TableRef, std::string> find_agent_table(std::span<const core::TableRef> tables,
                                                           std::string_view text, std::string_view label);

// The message, "Line {n}.", the hint and the detail, each present part on
// its own line.
std::string agent_error_text(std::string_view message, std::optional<std::uint32_t> line,
                             const std::optional<std::string>& hint, const std::optional<std::string>& detail);

std::string parameters_refusal_text(std::span<const std::string> names);

}  // namespace vesk::engine
