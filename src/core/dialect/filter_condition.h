#pragma once
// One condition of a table's row filter. Kept apart from the WHERE builder so
// that code which only reads or writes conditions (the filter language and
// its fuzzer) needs none of the error and SQL machinery.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/shared_text.h"

namespace vesk::core {

enum class FilterOp : std::uint8_t {
  Contains = 0,
  Is = 1,
  IsNot = 2,
  IsEmpty = 3,
  IsNotEmpty = 4,
  Starts = 5,
  Like = 6,
  Gt = 7,
  Lt = 8,
  Gte = 9,
  Lte = 10,
  KeyEquals = 11,  // equals, never as a day range
  IsNull = 12,
  IsNotNull = 13,
};

// The `column` of a condition that means any column of the table.
inline constexpr std::string_view any_column_marker = "\x01" "any";

// `column` is a column name, the any-column marker, or a JSON column's name
// followed by "." and path segments separated by ".". Both texts are shared
// between copies: an IN list repeats every condition written beside it once
// per choice, and a long value must not be repeated with it.
struct FilterCondition {
  base::SharedText column;
  base::SharedText value;
  FilterOp op = FilterOp::Contains;

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// Alternatives: at least one group holds when all of its conditions hold.
using FilterGroups = std::vector<std::vector<FilterCondition>>;

}  // namespace vesk::core
