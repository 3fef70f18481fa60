#include "engine/shell/saved_connections_watch.h"

#include <optional>
#include <vector>

#include "base/async/sleep.h"
#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"

namespace vesk::engine {

base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period) {
  std::optional<std::vector<SavedConnection>> last;
  while (engine.use_count() > 1) {
    auto read = [engine] { return load_saved_connections(*engine); };
    core::Result<std::vector<SavedConnection>> now = co_await base::run_blocking(std::move(read));
    if (now) {
      // Compared position by position, every field: a new order is a change.
      const bool changed = last && *last != *now;
      last = std::move(*now);
      if (changed) {
        auto refresh = [engine] { refresh_saved_connections(*engine); };
        co_await base::run_blocking(std::move(refresh));
      }
    }
    co_await base::sleep_for(period);
  }
}

}  // namespace vesk::engine
