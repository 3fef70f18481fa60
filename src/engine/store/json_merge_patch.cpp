/*
 * Merges recursively where both sides hold objects; elsewhere the patch's value wins.
 */
#include "engine/store/json_merge_patch.h"

namespace vesk::engine {

using base::json::Value;

Value merge_json_patch(Value stored, const Value& patch) {
  if (!stored.is_object() || !patch.is_object()) return patch;
  base::json::Object& into = stored.as_object();
  for (const auto& member : patch.as_object()) {
    Value* existing = into.find(member.key());
    // With {"a":{"x":1}} stored, the patch {"a":{"y":2}} keeps x, while {"a":null} stores null.
    if (existing && existing->is_object() && member.value.is_object()) {
      *existing = merge_json_patch(std::move(*existing), member.value);
    } else {
      into.set(member.key(), member.value);
    }
  }
  return stored;
}

}  // namespace vesk::engine
