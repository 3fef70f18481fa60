/*
 * Converts a table's row filter between typed text, parsed groups and chips, and runs the search
 * bar's steps against that table's columns. Each public function first resolves the table through
 * open_target and hands its error on unchanged, so no text is parsed or rendered without a target.
 * Parsing and rendering are left to core, while suggestions and steps go to build_search_picks and
 * apply_search_input. No state is kept here between calls.
 */
#include "engine/search_bar/table_filter.h"

#include <utility>
#include <variant>

#include "core/filters/filter_language.h"
#include "core/filters/filter_rendering.h"
#include "engine/search_bar/value_texts.h"
#include "engine/tables/row_keys.h"

namespace vesk::engine {

namespace {

// Recasts the variant result as an expected, so that callers can test it and pass the error on in
// one line. A string in the variant is the error; std::get is reached only once that case is ruled
// out.
FilterResult<EditTarget> open_target(const EngineState& engine, const FilterTable& table) {
  EditTargetResult target = open_table_for_edit(engine, table.handle, table.schema, table.name);
  if (auto* error = std::get_if<std::string>(&target)) return std::unexpected(std::move(*error));
  return std::get<EditTarget>(std::move(target));
}

// The separator goes in only when something is already written, so texts a and b give "a OR b",
// one text stands alone and none gives the empty string.
std::string render_groups(const EditTarget& target, const FilterTable& table,
                          std::span<const std::vector<core::FilterCondition>> groups) {
  std::string out;
  for (const std::string& group : core::render_filter_group_sql(groups, table.name, target.engine)) {
    if (!out.empty()) out += " OR ";
    out += group;
  }
  return out;
}

}  // namespace

FilterResult<core::FilterGroups> parse_table_filter(const EngineState& engine, const FilterTable& table,
                                                    std::string_view text) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  core::FilterParse parsed = core::parse_filter_conditions(text, table.name, target->columns, target->engine);
  // The parser's own message is handed on here, unlike in chips_from_condition, which answers with
  // a fixed sentence.
  if (parsed.message) return std::unexpected(std::move(*parsed.message));
  return std::move(parsed.groups);
}

FilterResult<std::string> where_groups_to_sql(const EngineState& engine, const FilterTable& table,
                                              const core::FilterGroups& groups) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  return render_groups(*target, table, groups);
}

FilterResult<std::string> chips_to_sql(const EngineState& engine, const FilterTable& table,
                                       std::span<const SearchChip> chips) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  // Checked after the lookup, so a table that cannot be opened is an error even when there are no
  // chips.
  if (chips.empty()) return std::string();
  // All chips go into one group because they must all hold; one group per chip would join them
  // with OR.
  const core::FilterGroups groups{std::vector<core::FilterCondition>(chips.begin(), chips.end())};
  return render_groups(*target, table, groups);
}

FilterResult<std::vector<SearchChip>> chips_from_condition(const EngineState& engine, const FilterTable& table,
                                                           std::string_view text) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  core::FilterParse parsed = core::parse_filter_conditions(text, table.name, target->columns, target->engine);
  if (parsed.message) return std::unexpected(std::string(chips_unparsed_text));
  // Chips can hold a single group, so "a OR b", which parses into two groups, is refused rather
  // than cut down to its first.
  if (parsed.groups.size() > 1) return std::unexpected(std::string(chips_with_or_text));
  // Must come before front(), which is undefined on an empty vector. No groups means no chips, the
  // counterpart of the empty text in chips_to_sql.
  if (parsed.groups.empty()) return std::vector<SearchChip>{};
  return std::move(parsed.groups.front());
}

FilterResult<std::vector<SearchSuggestion>> suggest_search_picks(const EngineState& engine, const FilterTable& table,
                                                                 const SuggestRequest& request,
                                                                 std::span<const std::string> values) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto today = today_or_clock(request.today);
  // build_search_picks chooses what to offer by which of column and op is missing, so each stage
  // passes only the parts that belong to it. A column left over in a Column request is ignored.
  switch (request.stage) {
    case SuggestStage::Column:
      return build_search_picks(target->columns, values, today, std::nullopt, std::nullopt, request.text);
    case SuggestStage::Operator:
      // Without this the missing column would make build_search_picks offer columns in the
      // operator stage.
      if (!request.column) return std::vector<SearchSuggestion>{};
      return build_search_picks(target->columns, values, today, request.column, std::nullopt, request.text);
    case SuggestStage::Value:
      if (!request.column || !request.op) return std::vector<SearchSuggestion>{};
      return build_search_picks(target->columns, values, today, request.column, request.op, request.text);
  }
  // Reached only when stage holds a number outside the enumerators.
  return std::vector<SearchSuggestion>{};
}

FilterResult<SearchStep> edit_search_chips(const EngineState& engine, const FilterTable& table,
                                           const SearchBarState& state, const SearchInput& input,
                                           const std::optional<std::string>& today,
                                           std::span<const std::string> values) {
  auto target = open_target(engine, table);
  if (!target) return std::unexpected(std::move(target.error()));
  return apply_search_input(target->columns, state, input, today_or_clock(today), values);
}

}  // namespace vesk::engine
