/*
 * Checks the search bar that builds filter chips in three stages: a column, an operator, then a
 * value. build_search_picks offers suggestions for the current stage, and apply_search_input takes
 * a state and one input and returns the next state, an error text and whether the committed chips
 * changed. Both are given the columns and today's date, so results don't depend on the clock. The
 * value text checks decide which numbers and dates may be committed. The tests share one column
 * list that covers the value classes with different operators.
 */
#include "engine/search_bar/search_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search_bar/filter_operators.h"
#include "engine/search_bar/value_texts.h"

namespace vesk::engine {
namespace {

using core::FilterOp;
using core::GridColumn;
using core::ValueClass;
using namespace std::chrono;

GridColumn column(std::string name, ValueClass value_class, bool nullable = false) {
  GridColumn c;
  c.name = std::move(name);
  c.value_class = value_class;
  c.nullable = nullable;
  return c;
}

// The column stage offers these in the same order. Whether a column is nullable matters as well,
// since it adds the two NULL operators.
const std::vector<GridColumn> columns = {
    column("id", ValueClass::Integer),         column("title", ValueClass::Text, true),
    column("done", ValueClass::Bool, true),    column("due", ValueClass::DateTime),
    column("payload", ValueClass::Json),       column("mood", ValueClass::Enum),
    column("Straße", ValueClass::Text),
};

// A day in mid-week, so that today, the Monday of the week and the first of the month are three
// different dates.
constexpr year_month_day wednesday = 2026y / October / 7d;

std::vector<std::string> labels(const std::vector<SearchSuggestion>& picks) {
  std::vector<std::string> out;
  for (const auto& p : picks) out.push_back(p.label);
  return out;
}

// The stage follows from what is given: no column asks for columns, a column without an operator
// asks for operators, and both ask for values.
std::vector<SearchSuggestion> picks(std::optional<std::string> col, std::optional<FilterOp> op, std::string typed,
                                    std::vector<std::string> values = {}, year_month_day today = wednesday) {
  return build_search_picks(columns, values, today, col, op, typed);
}

TEST(SearchBarPicks, ColumnStage) {
  EXPECT_EQ(labels(picks({}, {}, "")), (std::vector<std::string>{"id", "title", "done", "due", "payload", "mood",
                                                                  "Straße"}));
  // Lower-case matching is Unicode's, not ASCII's.
  auto found = picks({}, {}, "STRASSE");
  // Lower-casing turns STRASSE into strasse, which still differs from straße, so no column matches
  // and just the any-column offer is left.
  EXPECT_EQ(labels(found), (std::vector<std::string>{"Any column has \u201cSTRASSE\u201d"}));
  found = picks({}, {}, " STRAßE ");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pick, SearchPick(search_pick::Column{"Straße"}));
  EXPECT_EQ(found[0].hint, "text");
  // The offer uses the typed text trimmed but with its case kept.
  EXPECT_EQ(found[1].pick, SearchPick(search_pick::Any{"STRAßE"}));

  // A dotted path is accepted below a JSON column, and the whole path becomes the column of the
  // filter.
  found = picks({}, {}, "payload.user.id");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].label, "payload.user.id");
  EXPECT_EQ(found[0].hint, "inside payload");
  EXPECT_EQ(found[0].pick, SearchPick(search_pick::Column{"payload.user.id"}));
  // An empty path segment is not a path: the first suggestion must not start with the column name.
  // Searching backwards from position 0 tests just the start of the label.
  for (const char* text : {"payload.", "payload..id"}) {
    EXPECT_EQ(picks({}, {}, text).front().label.rfind("payload", 0), std::string::npos) << text;
  }
}

TEST(SearchBarPicks, OperatorStage) {
  struct Case {
    const char* column;
    const char* typed;
    std::vector<std::string> words;
  };
  // Operators depend on the value class, and an unknown column is treated like nullable text.
  // Typed text filters the words regardless of case, so EMPTY finds two, while a symbol such as >=
  // picks the one operator it stands for.
  const Case cases[] = {
      {"id", "", {"equals", "is not", "is more than", "is less than", "is at least", "is at most"}},
      {"done", "", {"is", "is not", "is NULL", "is not NULL"}},
      {"due", "", {"since", "before", "on", "during"}},
      {"payload", "", {"contains"}},
      {"mood", "", {"is", "is not"}},
      {"title", "", {"contains", "equals", "is not", "starts with", "is NULL", "is not NULL", "is empty", "is not empty"}},
      {"nope", "", {"contains", "equals", "is not", "starts with", "is NULL", "is not NULL", "is empty", "is not empty"}},
      {"id", ">=", {"is at least"}},
      {"title", "<>", {"is not"}},
      {"title", "!=", {"is not"}},
      {"title", "EMPTY", {"is empty", "is not empty"}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(picks(c.column, {}, c.typed)), c.words) << c.column << " " << c.typed;
}

TEST(SearchBarPicks, ValueStage) {
  struct Case {
    const char* column;
    FilterOp op;
    const char* typed;
    year_month_day today;
    std::vector<std::string> labels;
    std::vector<std::string> hints;
  };
  // Typed text is offered first in quotes, unless a suggestion equals it apart from case: Apple
  // gives just apple. Bool and enum columns offer no free text, so maybe finds nothing. Weeks
  // start on Monday: 2 March 2024 is a Saturday, and five days back across the leap day is 26
  // February.
  const Case cases[] = {
      {"due", FilterOp::Gte, "", wednesday, {"today", "this week", "this month", "this year"},
       {"2026-10-07", "2026-10-05", "2026-10-01", "2026-01-01"}},
      {"due", FilterOp::Gte, "week", 2026y / October / 5d, {"\u201cweek\u201d", "this week"}, {"Return to use", "2026-10-05"}},
      // The Monday of a week that began in another month and year.
      {"due", FilterOp::Gte, "this week", 2027y / January / 1d, {"this week"}, {"2026-12-28"}},
      {"due", FilterOp::Gte, "", 2024y / March / 2d, {"today", "this week", "this month", "this year"},
       {"2024-03-02", "2024-02-26", "2024-03-01", "2024-01-01"}},
      {"done", FilterOp::Is, "tr", wednesday, {"true"}, {""}},
      {"done", FilterOp::Is, "maybe", wednesday, {}, {}},
      {"mood", FilterOp::Is, "x", wednesday, {}, {}},
      {"title", FilterOp::Is, "ap", wednesday, {"\u201cap\u201d", "apple", "grape"}, {"Return to use", "", ""}},
      {"title", FilterOp::Is, "Apple", wednesday, {"apple"}, {""}},
      {"id", FilterOp::Gt, "", wednesday, {}, {}},
      {"id", FilterOp::Gt, "5", wednesday, {"\u201c5\u201d"}, {"Return to use"}},
  };
  for (const Case& c : cases) {
    // The same three values go to all cases, yet the id cases don't list them and the title cases
    // do.
    const auto found = picks(c.column, c.op, c.typed, {"apple", "grape", "kiwi"}, c.today);
    std::vector<std::string> hints;
    for (const auto& p : found) hints.push_back(p.hint);
    EXPECT_EQ(labels(found), c.labels) << c.column << " " << c.typed;
    EXPECT_EQ(hints, c.hints) << c.column << " " << c.typed;
  }
}

TEST(SearchBarValueTexts, NumbersAndDates) {
  for (const char* text : {"1", "-1.5e3", "+2", "0.25", "7E-2"}) EXPECT_TRUE(is_decimal_number_text(text)) << text;
  // A point needs digits on both sides, and 1e400 is refused because it is too large for a double.
  for (const char* text : {"", "abc", "1e400", "NaN", "inf", "1.", ".5", "1 000", "1,5", "1e", "--1"}) {
    EXPECT_FALSE(is_decimal_number_text(text)) << text;
  }
  // The time is optional but needs hours and minutes; seconds, a fraction and an offset may
  // follow. The offset may be written with a colon, without one, or as hours alone.
  for (const char* text : {"2026-10-01", "2024-02-29", "2026-10-01 10:30:00.5+02:00", "2026-10-01T10:30Z",
                           "2026-10-01T10:30:59-0530", "2026-10-01 23:59+05", "2000-02-29"}) {
    EXPECT_TRUE(is_date_value_text(text)) << text;
  }
  // Dates must exist in the calendar: 1900 was not a leap year, though 2000 was. Hours end at 23,
  // in the offset too, and a trailing space is refused.
  for (const char* text : {"2026-10-01T24:00", "2026-10-01 10:60", "2026-02-30", "1900-02-29", "2026-13-01",
                           "26-10-01", "2026-10-1", "2026-10-01T10", "2026-10-01 10:30:00.", "2026-10-01 1:30",
                           "2026-10-01 10:30:00:00", "2026-10-01 10:30+24", "2026-10-01 "}) {
    EXPECT_FALSE(is_date_value_text(text)) << text;
  }
  EXPECT_EQ(read_today_date("2026-10-07T09:00Z"), 2026y / October / 7d);
  EXPECT_EQ(read_today_date("2026-02-30"), std::nullopt);
  // The clock is read here and again inside today_or_clock, so midnight may pass in between; the
  // next day is therefore accepted as well.
  const year_month_day clock{floor<days>(system_clock::now())};
  const year_month_day read = today_or_clock(std::string("2026-02-30"));
  EXPECT_TRUE(read == clock || read == year_month_day{sys_days{clock} + days{1}});
}

TEST(SearchBarOperators, SymbolsAndWords) {
  EXPECT_EQ(operator_from_symbol("<>"), FilterOp::IsNot);
  EXPECT_EQ(operator_from_symbol("=="), std::nullopt);
  // The word depends on the value class: the same operator reads as on for dates and is for enums.
  EXPECT_EQ(operator_word(FilterOp::Is, ValueClass::DateTime), "on");
  EXPECT_EQ(operator_word(FilterOp::Lte, ValueClass::Numeric), "is at most");
  EXPECT_EQ(operator_word(FilterOp::Is, ValueClass::Enum), "is");
  EXPECT_EQ(operator_word(FilterOp::Like, ValueClass::Text), "is like");
}

// Takes the parts in the order a user enters them; SearchChip itself has the value before the
// operator.
SearchChip chip(std::string column, FilterOp op, std::string value) { return SearchChip{column, value, op}; }

TEST(SearchBarSteps, StateMachine) {
  const SearchChip a = chip("title", FilterOp::Is, "a");
  const SearchChip b = chip("id", FilterOp::Gt, "2");
  const SearchChip c = chip("done", FilterOp::IsNull, "");
  const SearchChip any = chip(std::string(core::any_column_marker), FilterOp::Contains, "zz");
  // The state holds the chips, the draft's column, operator and text, and last the index of the
  // chip being edited.
  const SearchBarState three{{a, b, c}, std::nullopt, std::nullopt, "", std::nullopt};
  const SearchBarState on_id{{a}, "id", std::nullopt, "", std::nullopt};
  const SearchBarState on_id_gt{{a}, "id", FilterOp::Gt, "", std::nullopt};
  const SearchBarState on_due_is{{}, "due", FilterOp::Is, "", std::nullopt};

  struct Case {
    const char* name;
    SearchBarState state;
    SearchInput input;
    SearchBarState expected;
    std::optional<std::string> error;
    // True where the committed chips differ afterwards. Changes to the draft alone leave it false,
    // so a caller can tell when the filter itself has changed.
    bool changed;
  };
  // A refused value leaves the state as it was and adds an error, while an input that doesn't
  // apply, such as an index out of range, changes nothing and gives none. A chip stays in the list
  // while it is edited, and a commit replaces it at its index; Escape or Blur drops the draft and
  // leaves the chip. Editing a no-value chip loads just the column, because picking such an
  // operator commits at once. Typing a column name and a space needs the exact case, unlike the
  // suggestions.
  const Case cases[] = {
      {"typing keeps the text", {}, search_input::Text{"ti"}, {{}, {}, {}, "ti", {}}, {}, false},
      {"a column name and a space picks it", {}, search_input::Text{"id "}, {{}, "id", {}, "", {}}, {}, false},
      {"a column name is matched case kept", {}, search_input::Text{"ID "}, {{}, {}, {}, "ID ", {}}, {}, false},
      {"= and a space picks Is", on_id, search_input::Text{"= "}, {{a}, "id", FilterOp::Is, "", {}}, {}, false},
      {"<> and a space picks IsNot", on_id, search_input::Text{"<> "}, {{a}, "id", FilterOp::IsNot, "", {}}, {}, false},
      {"a number commits", on_id_gt, search_input::Pick{search_pick::Value{"-1.5e3"}},
       {{a, chip("id", FilterOp::Gt, "-1.5e3")}, {}, {}, "", {}}, {}, true},
      {"not a number is refused", on_id_gt, search_input::Pick{search_pick::Value{"abc"}}, on_id_gt, "Use a number", false},
      {"1e400 is refused", on_id_gt, search_input::Pick{search_pick::Value{"1e400"}}, on_id_gt, "Use a number", false},
      {"not a date is refused", on_due_is, search_input::Pick{search_pick::Value{"2026-10-01 10:60"}}, on_due_is,
       "Use a date like 2026-10-01", false},
      {"a value without an operator does nothing", on_id, search_input::Pick{search_pick::Value{"1"}}, on_id, {}, false},
      {"an operator without a column does nothing", {{a}, {}, {}, "x", {}},
       search_input::Pick{search_pick::Operator{FilterOp::Is}}, {{a}, {}, {}, "x", {}}, {}, false},
      {"a no-value operator commits at once", on_id, search_input::Pick{search_pick::Operator{FilterOp::IsNull}},
       {{a, chip("id", FilterOp::IsNull, "")}, {}, {}, "", {}}, {}, true},
      {"any column commits", {}, search_input::Pick{search_pick::Any{"zz"}}, {{any}, {}, {}, "", {}}, {}, true},
      {"enter picks the highlighted suggestion", {{}, {}, {}, "titl", {}}, search_input::Enter{0},
       {{}, "title", {}, "", {}}, {}, false},
      {"enter past the list does nothing", {{}, {}, {}, "titl", {}}, search_input::Enter{5},
       {{}, {}, {}, "titl", {}}, {}, false},
      {"enter on a typed number commits it", {{}, "id", FilterOp::Gt, "7", {}}, search_input::Enter{0},
       {{chip("id", FilterOp::Gt, "7")}, {}, {}, "", {}}, {}, true},
      {"backspace with text does nothing", {{a}, "id", FilterOp::Gt, "1", {}}, search_input::Backspace{},
       {{a}, "id", FilterOp::Gt, "1", {}}, {}, false},
      {"backspace drops the operator", on_id_gt, search_input::Backspace{}, on_id, {}, false},
      {"backspace drops the column", on_id, search_input::Backspace{}, {{a}, {}, {}, "", {}}, {}, false},
      {"backspace drops the last chip", three, search_input::Backspace{}, {{a, b}, {}, {}, "", {}}, {}, true},
      {"backspace keeps the chip under edit", {{a}, {}, {}, "", 0}, search_input::Backspace{}, {{a}, {}, {}, "", 0},
       {}, false},
      {"escape with the menu open does nothing", on_id_gt, search_input::Escape{true}, on_id_gt, {}, false},
      {"escape with the menu closed clears", {{a}, "id", FilterOp::Gt, "1", {}}, search_input::Escape{false},
       {{a}, {}, {}, "", {}}, {}, false},
      {"escape while editing clears", {{a}, "title", FilterOp::Is, "a", 0}, search_input::Escape{true},
       {{a}, {}, {}, "", {}}, {}, false},
      {"edit loads the chip", three, search_input::Edit{1}, {{a, b, c}, "id", FilterOp::Gt, "2", 1}, {}, false},
      {"edit of a no-value chip keeps only its column", three, search_input::Edit{2},
       {{a, b, c}, "done", {}, "", 2}, {}, false},
      {"edit of an any-column chip", {{any}, {}, {}, "", {}}, search_input::Edit{0}, {{any}, {}, {}, "zz", 0}, {},
       false},
      {"edit out of range does nothing", three, search_input::Edit{3}, three, {}, false},
      {"committing over an edit replaces in place", {{a, b, c}, "id", FilterOp::Gt, "2", 1},
       search_input::Pick{search_pick::Value{"9"}}, {{a, chip("id", FilterOp::Gt, "9"), c}, {}, {}, "", {}}, {},
       true},
      {"remove", {{a, b, c}, "id", {}, "x", 0}, search_input::Remove{0}, {{b, c}, {}, {}, "", {}}, {}, true},
      {"remove out of range does nothing", three, search_input::Remove{7}, three, {}, false},
      {"clear", {{a, b}, "id", {}, "x", 1}, search_input::Clear{}, {}, {}, true},
      {"repick column", on_id_gt, search_input::RepickColumn{}, {{a}, {}, {}, "id", {}}, {}, false},
      {"repick column without one does nothing", {{a}, {}, {}, "x", {}}, search_input::RepickColumn{},
       {{a}, {}, {}, "x", {}}, {}, false},
      {"repick operator", {{a}, "id", FilterOp::Gt, "3", {}}, search_input::RepickOperator{}, on_id, {}, false},
      {"blur while editing clears", {{a}, "title", FilterOp::Is, "a", 0}, search_input::Blur{}, {{a}, {}, {}, "", {}},
       {}, false},
      {"blur otherwise does nothing", on_id_gt, search_input::Blur{}, on_id_gt, {}, false},
  };
  // From here c is the case, hiding the chip of the same name above. No known values are passed,
  // so Enter on a typed number picks the quoted text itself.
  for (const Case& c : cases) {
    const SearchStep step = apply_search_input(columns, c.state, c.input, wednesday, {});
    EXPECT_EQ(step.state, c.expected) << c.name;
    EXPECT_EQ(step.error, c.error) << c.name;
    EXPECT_EQ(step.changed, c.changed) << c.name;
  }
}

TEST(SearchBarSteps, BackspaceUndoesInOrder) {
  SearchBarState state{{chip("title", FilterOp::Is, "a")}, "id", FilterOp::Gt, "", std::nullopt};
  // With no text typed, the three presses remove the operator, then the column, then the chip,
  // which leaves a state equal to a new one.
  for (int i = 0; i < 3; ++i) state = apply_search_input(columns, state, search_input::Backspace{}, wednesday, {}).state;
  EXPECT_EQ(state, SearchBarState{});
}

}  // namespace
}  // namespace vesk::engine
