/*
 * Filters the stored "ui.drafts" object in one pass: members whose key the caller's test accepts
 * are left out, the others are moved into a new object, and that object replaces the stored one.
 */
#include "engine/tables/kept_drafts_stand_in.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/state/engine_state.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

void drop_kept_drafts_if(const EngineState& engine, const std::function<bool(std::string_view key)>& drop) {
  auto stored = ui_state_get(*engine.store, "ui.drafts");
  // A read that gives no usable object ends here, with the stored value untouched.
  if (!stored || !*stored || !(*stored)->is_object()) return;
  json::Object kept;
  bool removed = false;
  for (json::Member& member : (*stored)->as_object()) {
    if (drop(member.key())) {
      removed = true;
    } else {
      kept.set(member.key(), std::move(member.value));
    }
  }
  if (!removed) return;
  if (auto written = ui_state_put_json(*engine.store, "ui.drafts", json::Value(std::move(kept))); !written) {
    fmt::print(stderr, "vesk: could not keep the table drafts: {}\n", written.error().what());
  }
}

}  // namespace vesk::engine
