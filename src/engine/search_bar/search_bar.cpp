/*
 * Works the filter bar as a step function: one input is applied to a copy of the state, which
 * comes back with an optional error and a flag telling whether the chips were touched. A chip is
 * built in the order column, operator, value, and whichever of the first two is still unset tells
 * the stage. Suggestions are built for that stage, and Enter builds them again to find the one at
 * its index, so it needs the same columns, values and date as the list on screen. Chosen and typed
 * picks share one path, which ends in commit_chip.
 */
#include "engine/search_bar/search_bar.h"

#include <algorithm>
#include <utility>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/search_bar/filter_operators.h"
#include "engine/search_bar/value_texts.h"

namespace vesk::engine {

namespace {

using core::FilterOp;
using core::GridColumn;
using core::ValueClass;

// The defaults are the answer for an unknown name. They give a JSON key path the four text
// operators plus the four for NULL and empty.
struct ColumnFacts {
  ValueClass value_class = ValueClass::Text;
  bool nullable = true;
  bool found = false;
};

// A name that is not a column of the table (a JSON key path among them)
// counts as a nullable text column.
ColumnFacts facts_of(std::span<const GridColumn> columns, std::string_view name) {
  for (const GridColumn& column : columns) {
    if (column.name == name) return {column.value_class, column.nullable, true};
  }
  return {};
}

// Lowers only text, so low must already be lower case; an empty low matches everything.
bool lower_contains(std::string_view text, std::string_view low) {
  return base::to_lower_unicode(text).find(low) != std::string::npos;
}

// The whole text is the JSON column's name and a key path: payload.user.id.
bool is_json_path_of(std::string_view text, std::string_view column) {
  // The length test comes first because it makes reading the character after the column name
  // valid.
  if (text.size() <= column.size() || !text.starts_with(column) || text[column.size()] != '.') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
    // An empty segment refuses the path: in "payload..id" the second segment starts on a dot, and
    // in "payload." it starts at the end of the text.
    if (end == start) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<SearchSuggestion> column_picks(std::span<const GridColumn> columns, std::string_view raw,
                                           std::string_view typed, std::string_view low) {
  std::vector<SearchSuggestion> out;
  for (const GridColumn& column : columns) {
    if (low.empty() || lower_contains(column.name, low)) {
      out.push_back({column.name, std::string(value_class_hint(column.value_class)), search_pick::Column{column.name}});
    }
  }
  // With nothing typed there is neither a key path nor a text to look for in any column, so the
  // plain column list is complete.
  if (low.empty()) return out;
  for (const GridColumn& column : columns) {
    if (column.value_class != ValueClass::Json || !is_json_path_of(raw, column.name)) continue;
    // Goes to the front, making it the pick at index 0; the loop stops there, so at most one path
    // is offered.
    out.insert(out.begin(), {std::string(raw), "inside " + column.name, search_pick::Column{std::string(raw)}});
    break;
  }
  out.push_back({"Any column has \u201c" + std::string(typed) + "\u201d", "", search_pick::Any{std::string(typed)}});
  return out;
}

std::vector<SearchSuggestion> operator_picks(std::span<const GridColumn> columns, std::string_view column,
                                             std::string_view low) {
  const ColumnFacts facts = facts_of(columns, column);
  std::vector<SearchSuggestion> out;
  for (FilterOp op : operators_for_column(facts.value_class, facts.nullable)) {
    const std::string_view word = operator_word(op, facts.value_class);
    // A symbol has to match whole while a word may match in part: ">" keeps Gt but not Gte, and
    // "least" keeps "is at least" on a number column.
    if (low.empty() || is_operator_symbol(op, low) || lower_contains(word, low)) {
      out.push_back({std::string(word), "", search_pick::Operator{op}});
    }
  }
  return out;
}

std::vector<SearchSuggestion> value_picks(std::span<const GridColumn> columns, std::span<const std::string> values,
                                          std::chrono::year_month_day today, std::string_view column,
                                          std::string_view typed, std::string_view low) {
  const ColumnFacts facts = facts_of(columns, column);
  // Labels and values differ only for dates, where "this month" stands for the date of its first
  // day. Classes without candidates, such as numbers, are left with the typed text alone.
  std::vector<std::pair<std::string, std::string>> candidates;  // label, value
  switch (facts.value_class) {
    case ValueClass::DateTime:
      candidates = {{"today", format_date(today)},
                    {"this week", format_date(week_start(today))},
                    {"this month", format_date(today.year() / today.month() / std::chrono::day{1})},
                    {"this year", format_date(today.year() / std::chrono::January / std::chrono::day{1})}};
      break;
    case ValueClass::Bool:
      candidates = {{"true", "true"}, {"false", "false"}};
      break;
    case ValueClass::Text:
    case ValueClass::Enum:
      for (const std::string& value : values) candidates.emplace_back(value, value);
      break;
    default:
      break;
  }
  std::vector<SearchSuggestion> out;
  bool label_equals_typed = false;
  for (auto& [label, value] : candidates) {
    if (!low.empty() && !lower_contains(value, low) && !lower_contains(label, low)) continue;
    if (!low.empty() && base::to_lower_unicode(label) == low) label_equals_typed = true;
    // Worked out before label and value are moved from on the next line.
    std::string hint = value == label ? std::string() : value;
    out.push_back({std::move(label), std::move(hint), search_pick::Value{std::move(value)}});
  }
  // The typed text goes first, at index 0, unless a label already equals it when case is ignored:
  // typing "Today" on a date column offers just "today". Yes/no and enum columns offer only their
  // listed values.
  if (!low.empty() && facts.value_class != ValueClass::Bool && facts.value_class != ValueClass::Enum &&
      !label_equals_typed) {
    out.insert(out.begin(), {"\u201c" + std::string(typed) + "\u201d", "Return to use",
                             search_pick::Value{std::string(typed)}});
  }
  return out;
}

// Drops the chip under construction and leaves the finished chips alone, so an edit given up this
// way keeps the old chip.
void clear_building(SearchBarState& state) {
  state.column.reset();
  state.op.reset();
  state.editing.reset();
  state.text.clear();
}

// A pick applied to `step`; on a refused value the step's state is left as
// it came in, with the error.
void apply_pick(std::span<const GridColumn> columns, SearchStep& step, const SearchPick& pick) {
  SearchBarState& state = step.state;
  if (const auto* column = std::get_if<search_pick::Column>(&pick)) {
    // The editing index is kept, so a chip being edited can change its column and still be
    // replaced in place.
    state.column = column->name;
    state.op.reset();
    state.text.clear();
  } else if (const auto* op = std::get_if<search_pick::Operator>(&pick)) {
    if (!state.column) return;
    // An operator without a value finishes the chip at once; the others only move the bar on to
    // the value stage.
    if (operator_takes_value(op->op)) {
      state.op = op->op;
    } else {
      commit_chip(state, SearchChip{*state.column, "", op->op});
      step.changed = true;
    }
    state.text.clear();
  } else if (const auto* value = std::get_if<search_pick::Value>(&pick)) {
    if (!state.column || !state.op) return;
    const ColumnFacts facts = facts_of(columns, *state.column);
    // Number and date columns check the value before anything is committed, so "abc" on an Integer
    // column sets the error and makes no chip. Names not among the columns skip the checks.
    if (facts.found) {
      if ((facts.value_class == ValueClass::Integer || facts.value_class == ValueClass::Numeric) &&
          !is_decimal_number_text(value->value)) {
        step.error = "Use a number";
        return;
      }
      if (facts.value_class == ValueClass::DateTime && !is_date_value_text(value->value)) {
        step.error = "Use a date like 2026-10-01";
        return;
      }
    }
    // The chip holds its own column and operator by the time commit_chip resets the state they
    // were read from.
    commit_chip(state, SearchChip{*state.column, value->value, *state.op});
    state.text.clear();
    step.changed = true;
  } else {
    const auto& any = std::get<search_pick::Any>(pick);
    // The marker takes the place of a column name, and the operator is fixed to Contains.
    commit_chip(state, SearchChip{core::any_column_marker, any.value, FilterOp::Contains});
    state.text.clear();
    step.changed = true;
  }
}

}  // namespace

std::vector<SearchSuggestion> build_search_picks(std::span<const GridColumn> columns,
                                                 std::span<const std::string> values,
                                                 std::chrono::year_month_day today,
                                                 const std::optional<std::string>& column,
                                                 std::optional<FilterOp> op, std::string_view typed_text) {
  // Matching uses the trimmed lower-case text, while quoted labels and their values keep the case
  // as typed.
  const std::string_view typed = base::trim_white_space(typed_text);
  const std::string low = base::to_lower_unicode(typed);
  if (!column) return column_picks(columns, typed_text, typed, low);
  if (!op) return operator_picks(columns, *column, low);
  return value_picks(columns, values, today, *column, typed, low);
}

void commit_chip(SearchBarState& state, SearchChip chip) {
  // With three chips, editing index 1 replaces the second where it stands; with no index, or one
  // past the end, the chip is appended. The text is left for the caller to clear.
  if (state.editing && *state.editing < state.chips.size()) {
    state.chips[*state.editing] = std::move(chip);
  } else {
    state.chips.push_back(std::move(chip));
  }
  state.column.reset();
  state.op.reset();
  state.editing.reset();
}

SearchStep apply_search_input(std::span<const GridColumn> columns, const SearchBarState& state,
                              const SearchInput& input, std::chrono::year_month_day today,
                              std::span<const std::string> values) {
  SearchStep step{state, std::nullopt, false};
  SearchBarState& s = step.state;
  // Acts only when an error was set: it puts back the whole incoming state, typed text included,
  // so the value can be corrected.
  const auto pick_refused = [&] {
    if (step.error) s = state;
  };
  std::visit(
      [&]<typename Input>(const Input& in) {
        if constexpr (std::is_same_v<Input, search_input::Text>) {
          s.text = in.text;
          // Only a trailing space can turn text into a pick: "price " takes the column price if
          // the name matches exactly, then ">= " takes the operator. Operator words are not
          // recognised here, and at the value stage a space is just part of the value.
          if (in.text.empty() || in.text.back() != ' ') return;
          const std::string typed(base::trim_white_space(in.text));
          if (!s.column) {
            const bool is_column = std::any_of(columns.begin(), columns.end(),
                                               [&](const GridColumn& c) { return c.name == typed; });
            if (is_column) apply_pick(columns, step, search_pick::Column{typed});
          } else if (!s.op) {
            if (auto op = operator_from_symbol(typed)) apply_pick(columns, step, search_pick::Operator{*op});
          }
        } else if constexpr (std::is_same_v<Input, search_input::Pick>) {
          apply_pick(columns, step, in.pick);
          pick_refused();
        } else if constexpr (std::is_same_v<Input, search_input::Enter>) {
          const std::vector<SearchSuggestion> picks = build_search_picks(columns, values, today, s.column, s.op, s.text);
          // Also covers an empty suggestion list, where Enter does nothing.
          if (in.index >= picks.size()) return;
          apply_pick(columns, step, picks[in.index].pick);
          pick_refused();
        } else if constexpr (std::is_same_v<Input, search_input::Backspace>) {
          // Once the text is empty, each press undoes the latest stage: operator, then column,
          // then the last finished chip. During an edit no chip is removed.
          if (!s.text.empty()) return;
          if (s.op) {
            s.op.reset();
          } else if (s.column) {
            s.column.reset();
          } else if (!s.editing && !s.chips.empty()) {
            s.chips.pop_back();
            step.changed = true;
          }
        } else if constexpr (std::is_same_v<Input, search_input::Escape>) {
          // With the menu open and no edit under way the state stays as it is; otherwise the
          // unfinished chip is dropped.
          if (s.editing || !in.menu_open) clear_building(s);
        } else if constexpr (std::is_same_v<Input, search_input::Edit>) {
          if (in.index >= s.chips.size()) return;
          const SearchChip& chip = s.chips[in.index];
          // The chip stays in the list during the edit and is replaced only on commit.
          s.editing = in.index;
          s.text = chip.value.str();
          // An any-column chip has no column to return to, so it reopens at the column stage with
          // its value as the typed text.
          if (chip.column == core::any_column_marker) {
            s.column.reset();
            s.op.reset();
          } else {
            s.column = chip.column.str();
            s.op = chip.op;
            // Such an operator has no value stage, so the chip reopens at the choice of operator.
            if (!operator_takes_value(chip.op)) s.op.reset();
          }
        } else if constexpr (std::is_same_v<Input, search_input::Remove>) {
          if (in.index >= s.chips.size()) return;
          s.chips.erase(s.chips.begin() + static_cast<std::ptrdiff_t>(in.index));
          // Erasing shifts the later chips down, so an editing index kept from before could point
          // at the wrong one.
          clear_building(s);
          step.changed = true;
        } else if constexpr (std::is_same_v<Input, search_input::Clear>) {
          s.chips.clear();
          clear_building(s);
          step.changed = true;
        } else if constexpr (std::is_same_v<Input, search_input::RepickColumn>) {
          if (!s.column) return;
          // The old name becomes the typed text, so the suggestions start out narrowed to it.
          s.text = *s.column;
          s.column.reset();
          s.op.reset();
        } else if constexpr (std::is_same_v<Input, search_input::RepickOperator>) {
          s.op.reset();
          // Empty text makes the full operator list show; the column and any editing index stay.
          s.text.clear();
        } else {
          // A new input type fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<Input, search_input::Blur>);
          // Losing focus ends an edit but keeps a half-built new chip.
          if (s.editing) clear_building(s);
        }
      },
      input);
  return step;
}

}  // namespace vesk::engine
