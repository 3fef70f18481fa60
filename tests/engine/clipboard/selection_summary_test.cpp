#include "engine/clipboard/selection_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::engine {
namespace {

constexpr std::nullopt_t NUL = std::nullopt;

TEST(SelectionSummary, TextsOfNumericAndOtherSelections) {
  struct Case {
    std::vector<Cell> cells;
    std::string text;
  };
  const Case cases[] = {
      {{}, "0 cells"},
      {{"word"}, "1 cells"},
      {{"1", "2", "3", "4"}, "4 cells · Sum 10 · Avg 2.5 · Min 1 · Max 4"},
      {{"999", "1"}, "2 cells · Sum 1,000 · Avg 500 · Min 1 · Max 999"},
      {{"-1.5", "0.5"}, "2 cells · Sum -1 · Avg -0.5 · Min -1.5 · Max 0.5"},
      {{"1", " 2 ", NUL}, "3 cells · Sum 3 · Avg 1.5 · Min 1 · Max 2"},
      {{"\u00A07\u3000"}, "1 cells · Sum 7 · Avg 7 · Min 7 · Max 7"},
      {{"+5", "1e3"}, "2 cells · Sum 1,005 · Avg 502.5 · Min 5 · Max 1,000"},
      {{"word", NUL, NUL}, "3 cells · 1 not NULL"},
      {{NUL, NUL, NUL}, "3 cells · 0 not NULL"},
      {{"5", "five"}, "2 cells"},
      {{"1000000", "0.1"}, "2 cells · Sum 1000000.1 · Avg 500000.05 · Min 0.1 · Max 1,000,000"},
      // The words for infinity and not-a-number read as numbers; NaN stays
      // out of the minimum and maximum.
      {{"inf", "1"}, "2 cells · Sum inf · Avg inf · Min 1 · Max inf"},
      {{"-Infinity"}, "1 cells · Sum -inf · Avg -inf · Min -inf · Max -inf"},
      {{"NaN", "2"}, "2 cells · Sum NaN · Avg NaN · Min 2 · Max 2"},
      {{"0x10"}, "1 cells"},
      {{""}, "1 cells"},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_cells(c.cells).text, c.text) << c.text;
}

TEST(SelectionSummary, NumberTexts) {
  struct Case {
    double number;
    std::string_view text;
  };
  const Case cases[] = {
      {0.1 + 0.2, "0.3"},
      {1.23456, "1.2346"},
      {-0.0, "0"},
      {3000000, "3,000,000"},
      {-1234, "-1,234"},
      {999999999999999, "999,999,999,999,999"},
      {1e15, "1000000000000000"},
      {-2.5e15, "-2500000000000000"},
      {0.00001, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_summary_number(c.number), c.text) << c.text;
}

}  // namespace
}  // namespace vesk::engine
