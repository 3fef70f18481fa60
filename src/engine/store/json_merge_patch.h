#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::engine {

// Merges `patch` into `stored`: objects member by member (a member set keeps
// its place, a new one goes last), anything else replaced whole, arrays
// included. null is a value like any other.
base::json::Value merge_json_patch(base::json::Value stored, const base::json::Value& patch);

}  // namespace vesk::engine
