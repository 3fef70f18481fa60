/*
 * Answers the filter, search bar and column layout methods of a table grid within the calling
 * thread, with no coroutine. table_filter_method picks the case by method, reads that method's
 * params, turns them into engine types with the small converters above it, calls the engine and
 * turns the result back into reply types. Filter and search calls go through refused_or, so their
 * errors are answered as refusals; layout calls answer theirs through ErrorDto::from_error.
 * Nothing is stored between calls here: a search step gets the bar's whole state in the request
 * and sends the next state back.
 */
#include "server/dispatch/table_filter_methods.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/layout/column_layout.h"
#include "engine/search_bar/table_filter.h"
#include "server/params/cell_and_filter_params.h"
#include "server/params/grid_layout_params.h"
#include "server/params/search_step_params.h"
#include "server/params/search_suggest_params.h"
#include "server/params/table_params.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/grid_replies.h"

namespace vesk::server {

namespace {

// What reaches the search bar of a column's known values.
constexpr std::size_t max_suggest_values = 500;
// Counted in bytes, not characters, so text outside ASCII reaches the limit with fewer characters.
// A value of exactly 200 bytes is kept and one of 201 is dropped whole, never shortened.
constexpr std::size_t max_suggest_value_bytes = 200;

// Takes the same three parts as layout_table, but the filter and layout calls of the engine expect
// different reference types.
engine::FilterTable filter_table(const params::TableParams& table) {
  return {table.conn, table.schema.str(), table.name.str()};
}

engine::LayoutTableRef layout_table(const params::TableParams& table) {
  return {table.conn, table.schema.str(), table.name.str()};
}

// Long values are dropped before the first 500 are taken.
std::vector<std::string> suggest_values(const std::optional<std::vector<params::Text>>& values) {
  std::vector<std::string> out;
  if (!values) return out;
  for (const params::Text& value : *values) {
    // The bound counts kept values, not values read. Of 600 values whose first 50 are too long,
    // numbers 51 to 550 are taken and the loop stops there.
    if (out.size() == max_suggest_values) break;
    if (value.view().size() <= max_suggest_value_bytes) out.push_back(value.str());
  }
  return out;
}

// Turns request filters into engine conditions one for one and in order, so a position in the list
// means the same on both sides. search_step relies on this, since its inputs name chips by index.
std::vector<core::FilterCondition> conditions(const std::vector<params::FilterDto>& filters) {
  std::vector<core::FilterCondition> out;
  out.reserve(filters.size());
  for (const params::FilterDto& filter : filters) out.push_back({filter.column.view(), filter.value.view(), filter.op});
  return out;
}

// The way back from conditions. The member order differs between the two types: a condition is
// built as column, value, operator, the reply type as column, operator, value.
std::vector<FilterDto> filter_dtos(const std::vector<core::FilterCondition>& group) {
  std::vector<FilterDto> out;
  out.reserve(group.size());
  for (const core::FilterCondition& c : group) out.push_back({c.column.str(), c.op, c.value.str()});
  return out;
}

// Keeps the nesting and the order of the groups. A group without conditions stays in the result as
// an empty list instead of being left out.
FilterGroupsDto group_dtos(const core::FilterGroups& groups) {
  FilterGroupsDto out;
  out.reserve(groups.size());
  for (const auto& group : groups) out.push_back(filter_dtos(group));
  return out;
}

// The alternatives are matched by type, not by position in the variant, so the two variants may
// list them in different orders. The chain has no fallback: an alternative added to the request
// type needs a branch here, and one in pick_dto for the way back.
engine::SearchPick engine_pick(const params::SearchPickDto& pick) {
  namespace p = params::search_pick;
  namespace e = engine::search_pick;
  return std::visit(
      []<typename Pick>(const Pick& in) -> engine::SearchPick {
        if constexpr (std::is_same_v<Pick, p::Column>) return e::Column{in.name.str()};
        if constexpr (std::is_same_v<Pick, p::Operator>) return e::Operator{in.op};
        if constexpr (std::is_same_v<Pick, p::Value>) return e::Value{in.value.str()};
        if constexpr (std::is_same_v<Pick, p::Any>) return e::Any{in.value.str()};
      },
      pick);
}

// The inverse of engine_pick, used for the suggestions of a reply. The client can send such a pick
// back in its next search step, where engine_input hands it to engine_pick.
params::SearchPickDto pick_dto(const engine::SearchPick& pick) {
  namespace p = params::search_pick;
  namespace e = engine::search_pick;
  return std::visit(
      []<typename Pick>(const Pick& in) -> params::SearchPickDto {
        if constexpr (std::is_same_v<Pick, e::Column>) return p::Column{in.name};
        if constexpr (std::is_same_v<Pick, e::Operator>) return p::Operator{in.op};
        if constexpr (std::is_same_v<Pick, e::Value>) return p::Value{in.value};
        if constexpr (std::is_same_v<Pick, e::Any>) return p::Any{in.value};
      },
      pick);
}

// Translates one user action for the search bar. Indexes are unwrapped from their wire type
// without a range check here, and a Pick goes on through engine_pick. As in the pick converters, a
// new alternative needs its own branch.
engine::SearchInput engine_input(const params::SearchInputDto& input) {
  namespace p = params::search_input;
  namespace e = engine::search_input;
  return std::visit(
      []<typename Input>(const Input& in) -> engine::SearchInput {
        if constexpr (std::is_same_v<Input, p::Text>) return e::Text{in.text.str()};
        if constexpr (std::is_same_v<Input, p::Pick>) return e::Pick{engine_pick(in.pick)};
        if constexpr (std::is_same_v<Input, p::Enter>) return e::Enter{in.index.value};
        if constexpr (std::is_same_v<Input, p::Backspace>) return e::Backspace{};
        if constexpr (std::is_same_v<Input, p::Escape>) return e::Escape{in.menu_open};
        if constexpr (std::is_same_v<Input, p::Edit>) return e::Edit{in.index.value};
        if constexpr (std::is_same_v<Input, p::Remove>) return e::Remove{in.index.value};
        if constexpr (std::is_same_v<Input, p::Clear>) return e::Clear{};
        if constexpr (std::is_same_v<Input, p::RepickColumn>) return e::RepickColumn{};
        if constexpr (std::is_same_v<Input, p::RepickOperator>) return e::RepickOperator{};
        if constexpr (std::is_same_v<Input, p::Blur>) return e::Blur{};
      },
      input);
}

// Keeps absent and empty apart: no text gives nullopt, while a text of length zero gives a string
// of length zero.
std::optional<std::string> optional_text(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// Shared ending of the filter and search calls. An error is answered as a refusal and the reply
// function is not run; on success that function receives the value by move and builds the answer,
// so it may take the value apart freely.
template <typename T>
MethodResult refused_or(engine::FilterResult<T>&& result, auto&& reply) {
  if (!result) return std::unexpected(ErrorDto::refused(std::move(result.error())));
  return reply(std::move(*result));
}

MethodResult search_suggest(const engine::EngineState& engine, const params::SearchSuggestParams& params) {
  const params::SuggestRequestDto& in = params.request;
  // The stage is carried over by its number, so the request's enum and the engine's must give
  // equal numbers to equal stages. Reordering one of them alone would still compile and would ask
  // for the wrong stage.
  engine::SuggestRequest request{static_cast<engine::SuggestStage>(in.stage), in.text.str(), in.op,
                                 optional_text(in.column), optional_text(in.today)};
  const std::vector<std::string> values = suggest_values(params.values);
  return refused_or(engine::suggest_search_picks(engine, filter_table(params.table), request, values),
                    [](std::vector<engine::SearchSuggestion> picks) -> MethodResult {
                      SearchSuggestResult reply;
                      reply.items.reserve(picks.size());
                      for (auto& pick : picks) {
                        // pick_dto reads pick.pick, a member the two moves before it do not touch.
                        reply.items.push_back({std::move(pick.label), std::move(pick.hint), pick_dto(pick.pick)});
                      }
                      return to_reply_value(reply);
                    });
}

// Rebuilds the bar's state from the request, lets the engine apply one input to it and returns the
// state that results. The text travels beside the chips in both directions, so it is copied in and
// out separately.
MethodResult search_step(const engine::EngineState& engine, const params::SearchStepParams& params) {
  engine::SearchBarState state;
  state.chips = conditions(params.state.chips);
  state.column = optional_text(params.state.column);
  state.op = params.state.op;
  state.text = params.text.str();
  // Left empty when no chip is being edited. Index 0 is the first chip, so it can't stand for
  // "none".
  if (params.state.editing) state.editing = params.state.editing->value;
  const std::vector<std::string> values = suggest_values(params.values);
  return refused_or(
      engine::edit_search_chips(engine, filter_table(params.table), state, engine_input(params.input),
                                optional_text(params.today), values),
      [](engine::SearchStep step) -> MethodResult {
        SearchStepResult reply;
        reply.state.chips = filter_dtos(step.state.chips);
        if (step.state.column) reply.state.column = params::Text(*step.state.column);
        reply.state.op = step.state.op;
        if (step.state.editing) reply.state.editing = params::Usize{*step.state.editing};
        reply.text = std::move(step.state.text);
        reply.error = std::move(step.error);
        reply.changed = step.changed;
        // The chips form a single group: two chips give one group of two conditions, not two
        // groups. Without chips the list of groups stays empty, rather than holding one empty
        // group.
        if (!reply.state.chips.empty()) reply.groups.push_back(reply.state.chips);
        return to_reply_value(reply);
      });
}

MethodResult set_widths(const engine::EngineState& engine, const params::SetWidthsParams& params) {
  std::vector<float> widths;
  widths.reserve(params.widths.size());
  for (const std::optional<float>& width : params.widths) {
    // Widths are matched to columns by position, so a missing one must still take its place. NaN
    // marks it: 120, none, 80 becomes 120, NaN, 80. Leaving it out would shift 80 onto the second
    // column.
    widths.push_back(width.value_or(std::numeric_limits<float>::quiet_NaN()));
  }
  auto stored = engine::set_column_widths(engine, layout_table(params.table), widths);
  if (!stored) return std::unexpected(ErrorDto::from_error(stored.error()));
  // The reply carries what the engine returned as stored, not the widths that were sent.
  return to_reply_value(SetWidthsResult{std::move(*stored)});
}

MethodResult set_layout(const engine::EngineState& engine, const params::SetLayoutParams& params) {
  // Copied through iterators because the engine takes a vector of 64-bit numbers, whatever element
  // type the request holds.
  const std::vector<std::uint64_t> order(params.order.begin(), params.order.end());
  auto stored = engine::set_column_layout(engine, layout_table(params.table), order, params.frozen.value);
  if (!stored) return std::unexpected(ErrorDto::from_error(stored.error()));
  return to_reply_value(*stored);
}

}  // namespace

// Must list the same methods as the switch in table_filter_method. One listed here but without a
// case there would be claimed and then answered as not available.
bool answers_table_filter_method(Method method) {
  switch (method) {
    case Method::parseWhere:
    case Method::whereToSql:
    case Method::chipsToSql:
    case Method::sqlToChips:
    case Method::searchSuggest:
    case Method::searchStep:
    case Method::getView:
    case Method::setLayout:
    case Method::setWidths:
      return true;
    default:
      return false;
  }
}

// Each case must ask for the params type that belongs to its method. The converters and engine
// calls run to their end before the return, so the views taken from the params stay valid
// throughout.
MethodResult table_filter_method(UiRequest& request, const ArmContext& context) {
  const engine::EngineState& engine = *context.engine;
  switch (request.method()) {
    case Method::parseWhere: {
      const auto& params = request.params<params::ParseWhereParams>();
      return refused_or(engine::parse_table_filter(engine, filter_table(params.table), params.text.view()),
                        [](core::FilterGroups groups) -> MethodResult {
                          return to_reply_value(ParseWhereResult{group_dtos(groups)});
                        });
    }
    case Method::whereToSql: {
      const auto& params = request.params<params::WhereToSqlParams>();
      core::FilterGroups groups;
      // Each inner list becomes one group, in request order, so the nesting that parseWhere
      // returns can be sent back here unchanged.
      for (const auto& group : params.groups) groups.push_back(conditions(group));
      return refused_or(engine::where_groups_to_sql(engine, filter_table(params.table), groups),
                        [](std::string sql) -> MethodResult { return to_reply_value(SqlResult{std::move(sql)}); });
    }
    case Method::chipsToSql: {
      const auto& params = request.params<params::ChipsToSqlParams>();
      return refused_or(engine::chips_to_sql(engine, filter_table(params.table), conditions(params.chips)),
                        [](std::string sql) -> MethodResult { return to_reply_value(SqlResult{std::move(sql)}); });
    }
    case Method::sqlToChips: {
      const auto& params = request.params<params::SqlToChipsParams>();
      return refused_or(engine::chips_from_condition(engine, filter_table(params.table), params.sql.view()),
                        [](std::vector<engine::SearchChip> chips) -> MethodResult {
                          // filter_dtos accepts the chips directly because a chip and a filter
                          // condition are one type.
                          return to_reply_value(SqlToChipsResult{filter_dtos(chips)});
                        });
    }
    case Method::searchSuggest:
      return search_suggest(engine, request.params<params::SearchSuggestParams>());
    case Method::searchStep:
      return search_step(engine, request.params<params::SearchStepParams>());
    case Method::getView: {
      // Reading the layout needs nothing but the table, so the plain table params serve here.
      auto view = engine::get_column_layout(engine, layout_table(request.params<params::TableParams>()));
      if (!view) return std::unexpected(ErrorDto::from_error(view.error()));
      return to_reply_value(*view);
    }
    case Method::setLayout:
      return set_layout(engine, request.params<params::SetLayoutParams>());
    case Method::setWidths:
      return set_widths(engine, request.params<params::SetWidthsParams>());
    default:
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
