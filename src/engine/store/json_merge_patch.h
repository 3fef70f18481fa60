#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::engine {

class Store;

// Merges `patch` into `stored`: objects member by member (a member set keeps
// its place, a new one goes last), anything else replaced whole, arrays
// included. null is a value like any other.
base::json::Value merge_json_patch(base::json::Value stored, const base::json::Value& patch);

// The document under `key` with `patch` merged in; nothing is written. A
// missing, unreadable or non-object document counts as an empty object.
// Fails with "A patch is a JSON object" when the patch is not one.
std::expected<base::json::Value, std::string> merge_json_patch_at_key(Store& store, std::string_view key,
                                                                      const base::json::Value& patch);

}  // namespace vesk::engine
