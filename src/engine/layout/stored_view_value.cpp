/*
 * Moves view preferences between the store's text values and parsed JSON, taking the store's lock
 * inside each call.
 */
#include "engine/layout/stored_view_value.h"

#include "base/json/parse.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

std::optional<base::json::Value> read_view_value(const EngineState& engine, std::string_view key) {
  std::optional<std::string> text;
  {
    // The lock covers only the fetch. The text is moved into a local that outlives this block, so
    // parsing does not hold up other users of the store.
    auto held = engine.store->lock();
    auto stored = ui_state_get_text(held, key);
    if (!stored || !*stored) return std::nullopt;
    text = std::move(**stored);
  }
  auto parsed = base::json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

core::Result<void> write_view_value(const EngineState& engine, std::string_view key, std::string_view text) {
  auto held = engine.store->lock();
  auto written = ui_state_put(held, key, text);
  if (!written) return std::unexpected(engine_error_from_state_error(written.error()));
  return {};
}

// An empty array gives an empty list, which is different from none. A single item that is not a
// string makes the whole result none.
std::optional<std::vector<std::string>> read_string_list(const base::json::Value* value) {
  const auto* list = value ? value->if_array() : nullptr;
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const base::json::Value& item : *list) {
    if (!item.is_string()) return std::nullopt;
    out.emplace_back(item.as_string());
  }
  return out;
}

}  // namespace vesk::engine
