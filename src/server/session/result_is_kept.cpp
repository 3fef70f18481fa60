#include "server/session/result_is_kept.h"

#include <mutex>

#include "engine/runs/kept_results.h"

namespace vesk::server {

bool result_is_kept(const engine::EngineState& engine, std::string_view result_id) {
  if (!engine.kept_results) return false;
  std::lock_guard guard(engine.kept_results->mutex);
  return engine::find_kept_result(*engine.kept_results, result_id, std::nullopt).has_value();
}

}  // namespace vesk::server
