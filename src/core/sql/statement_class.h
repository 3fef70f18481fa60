#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

enum class StatementClassKind : std::uint8_t {
  Read = 0,
  Write = 1,
  Unclassified = 2,
};

// Whether a statement reads, changes rows (and with which verb), or is
// something else. Decides for example whether its rows may be capped.
struct StatementClass {
  StatementClassKind kind = StatementClassKind::Unclassified;
  std::string_view verb;  // Write only: "INSERT", "UPDATE", "DELETE", "MERGE" or "REPLACE"

  friend bool operator==(const StatementClass&, const StatementClass&) = default;
};

// Lexes with the no-session flags.
StatementClass classify_statement(std::string_view text, SqlDialect dialect);

// The verb text of a `Word` INSERT, UPDATE, DELETE, MERGE or REPLACE (any
// ASCII case), else none.
std::optional<std::string_view> write_verb(const TokenText& token);

// The index of the main verb of a statement that starts with "WITH" at
// `with_index`: the first word at parenthesis depth zero after it that is
// TABLE, SELECT, VALUES or a write verb. None when there is none.
std::optional<std::size_t> with_main_verb(std::span<const TokenText> tokens, std::size_t with_index);

// Whether any word is RETURNING, so a data change also returns rows.
bool has_returning_clause(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
