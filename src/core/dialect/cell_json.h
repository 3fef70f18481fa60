#pragma once

#include <optional>
#include <string>

#include "base/json/value.h"
#include "core/catalog/value_class.h"

namespace vesk::core {

// A cell as JSON: null; {"$truncated": <cut text>} for a partly loaded value;
// {"$binary": <hex digits>} for a binary value; the text read as JSON for
// the integer, numeric and JSON classes (numbers keep their digits); true or
// false for a readable yes/no text; otherwise a string.
base::json::Value cell_to_json(ValueClass value_class, const std::optional<std::string>& cell);

}  // namespace vesk::core
