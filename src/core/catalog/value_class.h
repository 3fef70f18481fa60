#pragma once

#include <cstdint>

namespace vesk::core {

// How a column's values are treated; the same numbering for every engine.
enum class ValueClass : std::uint8_t {
  Text = 0,
  Integer = 1,
  Numeric = 2,
  Bool = 3,
  DateTime = 4,
  Uuid = 5,
  Json = 6,
  Enum = 7,
  Other = 8,
};

}  // namespace vesk::core
