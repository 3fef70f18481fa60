#pragma once
// Private to the JSON layer: how the parser hands finished values to the
// value type without copying them a second time.

#include <cstddef>
#include <string_view>

#include "base/json/value.h"

namespace vesk::base::json::detail {

class ValueBuilder {
 public:
  static Value number(std::string_view text) { return Value(Value::TextTag{Value::kSmallNumber}, text); }

  // Both take ownership of the values at `items` by moving their bytes; the
  // caller drops those slots without destroying them.
  static Value relocate_array(Value* items, std::size_t count);
  // `pairs` holds key, value, key, value ...; a key that comes again keeps
  // its first place, takes the later value and is marked repeated.
  static Value relocate_object(Value* pairs, std::size_t count);
};

}  // namespace vesk::base::json::detail
