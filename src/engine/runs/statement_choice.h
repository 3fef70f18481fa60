#pragma once
// Which text of a query tab runs: the selection, the whole text or the one
// statement at the caret, split into statements whose lines count in the
// whole tab text. Positions are UTF-8 byte offsets; callers that hold UTF-16
// positions convert them first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::engine {

struct ChosenStatements {
  std::string text;
  std::vector<core::ScriptStatement> statements;
};
struct NothingToRun {};
struct SelectionOutsideText {
  static constexpr std::string_view message = "The selection is outside the text.";
};
using StatementChoice = std::variant<ChosenStatements, NothingToRun, SelectionOutsideText>;

// A selection (start, end) whose ends differ wins; an empty one counts as
// none. Otherwise the whole text when asked, else the statement at the
// caret (the end of the text when there is no caret or it lies past it).
StatementChoice choose_statements(std::string_view text,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection, bool caret_present,
                                  std::uint64_t caret, bool whole_text, core::SqlDialect dialect,
                                  bool backslash_escapes, bool ansi_quotes);

struct StatementRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t statement = 0;  // index in the statements given

  friend bool operator==(const StatementRange&, const StatementRange&) = default;
};

// Places the statements in the text, each searched from the end of the one
// before; a statement not found is left out.
std::vector<StatementRange> statement_ranges(std::string_view text,
                                             const std::vector<core::ScriptStatement>& statements);

}  // namespace vesk::engine
