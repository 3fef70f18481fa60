#pragma once
// STAND-IN for the engine's kept table drafts until the table state lands:
// the drafts are dropped straight from their stored copy under "ui.drafts",
// the only copy there is so far. The table-state issue replaces this file
// with its kept map, its lock and `save_kept_drafts`.

#include <functional>
#include <string_view>

namespace vesk::engine {

struct EngineState;

// Removes every kept draft whose key `drop` accepts, in key order, and
// writes the rest back only when one was removed. A failed write is reported
// on standard error, as every failed write of the kept drafts is.
void drop_kept_drafts_if(const EngineState& engine, const std::function<bool(std::string_view key)>& drop);

}  // namespace vesk::engine
