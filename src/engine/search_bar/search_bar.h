#pragma once
// The table search bar: the suggestions for the chip being built, and one
// input applied to the bar's state. The front end keeps the state and sends
// it with every step; nothing is kept here between calls.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/dialect/filter_condition.h"

namespace vesk::engine {

namespace search_pick {
struct Column {
  std::string name;  // a column, or a JSON column's dotted key path
  friend bool operator==(const Column&, const Column&) = default;
};
struct Operator {
  core::FilterOp op = core::FilterOp::Contains;
  friend bool operator==(const Operator&, const Operator&) = default;
};
struct Value {
  std::string value;
  friend bool operator==(const Value&, const Value&) = default;
};
struct Any {
  std::string value;
  friend bool operator==(const Any&, const Any&) = default;
};
}  // namespace search_pick
using SearchPick = std::variant<search_pick::Column, search_pick::Operator, search_pick::Value, search_pick::Any>;

struct SearchSuggestion {
  std::string label;
  std::string hint;
  SearchPick pick;
  friend bool operator==(const SearchSuggestion&, const SearchSuggestion&) = default;
};

// A chip is one condition; all chips must hold.
using SearchChip = core::FilterCondition;

struct SearchBarState {
  std::vector<SearchChip> chips;
  std::optional<std::string> column;    // of the chip being built
  std::optional<core::FilterOp> op;     // of the chip being built
  std::string text;                     // in the input box
  std::optional<std::size_t> editing;   // the chip being edited
  friend bool operator==(const SearchBarState&, const SearchBarState&) = default;
};

namespace search_input {
struct Text {
  std::string text;  // the whole new content of the box
};
struct Pick {
  SearchPick pick;
};
struct Enter {
  std::size_t index = 0;  // the highlighted suggestion
};
struct Backspace {};
struct Escape {
  bool menu_open = false;
};
struct Edit {
  std::size_t index = 0;
};
struct Remove {
  std::size_t index = 0;
};
struct Clear {};
struct RepickColumn {};
struct RepickOperator {};
struct Blur {};
}  // namespace search_input
using SearchInput =
    std::variant<search_input::Text, search_input::Pick, search_input::Enter, search_input::Backspace,
                 search_input::Escape, search_input::Edit, search_input::Remove, search_input::Clear,
                 search_input::RepickColumn, search_input::RepickOperator, search_input::Blur>;

struct SearchStep {
  SearchBarState state;
  std::optional<std::string> error;
  bool changed = false;  // the chips changed: the rows are to be loaded again
};

// What the search bar offers: columns without `column`, operators without
// `op`, else values. `values` are the column's known values (text and enum
// columns).
std::vector<SearchSuggestion> build_search_picks(std::span<const core::GridColumn> columns,
                                                 std::span<const std::string> values,
                                                 std::chrono::year_month_day today,
                                                 const std::optional<std::string>& column,
                                                 std::optional<core::FilterOp> op, std::string_view typed);

// Replaces the chip under edit, or appends; the chip being built is done.
void commit_chip(SearchBarState& state, SearchChip chip);

// One input applied to the bar; inputs that do not apply change nothing.
SearchStep apply_search_input(std::span<const core::GridColumn> columns, const SearchBarState& state,
                              const SearchInput& input, std::chrono::year_month_day today,
                              std::span<const std::string> values);

}  // namespace vesk::engine
