#pragma once
// The one-line summary of the cells the owner selected: how many, and for
// numbers their sum, average, minimum and maximum. Pure.

#include <cstdint>
#include <span>
#include <string>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct SelectionSummary {
  bool numeric = false;
  double sum = 0;
  double average = 0;
  double min = 0;
  double max = 0;
  std::uint64_t cells = 0;
  std::uint64_t non_null = 0;
  std::string text;
};

SelectionSummary summarize_cells(std::span<const Cell> cells);

// Whole numbers below 10^15 with thousands separators, others with at most
// four decimals; infinities and NaN as "inf", "-inf" and "NaN".
std::string format_summary_number(double number);

}  // namespace vesk::engine
