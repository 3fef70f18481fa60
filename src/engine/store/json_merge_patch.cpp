#include "engine/store/json_merge_patch.h"

#include "engine/store/ui_state.h"

namespace vesk::engine {

using base::json::Value;

Value merge_json_patch(Value stored, const Value& patch) {
  if (!stored.is_object() || !patch.is_object()) return patch;
  base::json::Object& into = stored.as_object();
  for (const auto& member : patch.as_object()) {
    Value* existing = into.find(member.key());
    if (existing && existing->is_object() && member.value.is_object()) {
      *existing = merge_json_patch(std::move(*existing), member.value);
    } else {
      into.set(member.key(), member.value);
    }
  }
  return stored;
}

std::expected<Value, std::string> merge_json_patch_at_key(Store& store, std::string_view key, const Value& patch) {
  if (!patch.is_object()) return std::unexpected("A patch is a JSON object");
  Value stored = base::json::Object{};
  if (auto read = ui_state_get(store, key); read && *read && (*read)->is_object()) stored = std::move(**read);
  return merge_json_patch(std::move(stored), patch);
}

}  // namespace vesk::engine
