#pragma once
// A table tab's row filter, typed or as chips, for one table open in a
// grid: the typed condition read into groups and written back, chips
// turned into condition text and back, and the search bar's steps. Every
// call reads the open table's columns and engine first, and its failures
// are the sentences shown to the owner.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dialect/filter_condition.h"
#include "engine/search_bar/search_bar.h"

namespace vesk::engine {

struct EngineState;

struct FilterTable {
  std::uint64_t handle = 0;  // the connection's core handle
  std::string schema;
  std::string name;
};

template <typename T>
using FilterResult = std::expected<T, std::string>;

// Refusals that name what the owner does next.
inline constexpr std::string_view chips_unparsed_text = "Fix the condition first, then switch back.";
inline constexpr std::string_view chips_with_or_text =
    "This uses OR, which chips can\u2019t show. Keep it as SQL, or remove the OR to switch back.";

FilterResult<core::FilterGroups> parse_table_filter(const EngineState& engine, const FilterTable& table,
                                                    std::string_view text);
// The groups' condition texts joined with " OR "; for display and for
// parsing again, never run.
FilterResult<std::string> where_groups_to_sql(const EngineState& engine, const FilterTable& table,
                                              const core::FilterGroups& groups);
// The chips as one group; no chips give the empty text.
FilterResult<std::string> chips_to_sql(const EngineState& engine, const FilterTable& table,
                                       std::span<const SearchChip> chips);
FilterResult<std::vector<SearchChip>> chips_from_condition(const EngineState& engine, const FilterTable& table,
                                                           std::string_view text);

enum class SuggestStage : std::uint8_t { Column, Operator, Value };
struct SuggestRequest {
  SuggestStage stage = SuggestStage::Column;
  std::string text;
  std::optional<core::FilterOp> op;
  std::optional<std::string> column;
  std::optional<std::string> today;
};

FilterResult<std::vector<SearchSuggestion>> suggest_search_picks(const EngineState& engine, const FilterTable& table,
                                                                 const SuggestRequest& request,
                                                                 std::span<const std::string> values);
FilterResult<SearchStep> edit_search_chips(const EngineState& engine, const FilterTable& table,
                                           const SearchBarState& state, const SearchInput& input,
                                           const std::optional<std::string>& today,
                                           std::span<const std::string> values);

}  // namespace vesk::engine
