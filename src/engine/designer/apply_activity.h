#pragma once
// What an apply of a reviewed plan holds while it runs: the mark that keeps
// the connection's relock timer from locking editing under it.

#include <chrono>
#include <cstdint>

#include "engine/state/engine_state.h"
#include "engine/state/work_in_flight.h"

namespace vesk::engine {

// How long an apply waits for the catalog listing it refreshes afterwards.
inline constexpr std::chrono::seconds catalog_refresh_limit{10};

class ApplyActivity {
 public:
  ApplyActivity(const EngineState& engine, std::uint64_t handle) : work_(engine.work), handle_(handle) {
    work_->begin_applying(handle_);
  }
  ApplyActivity(const ApplyActivity&) = delete;
  ApplyActivity& operator=(const ApplyActivity&) = delete;
  ~ApplyActivity() { end(); }

  // Once the database work is over; the later catalog refresh does not
  // hold the relock back.
  void end() {
    if (!work_) return;
    work_->end_applying(handle_);
    work_.reset();
  }

 private:
  std::shared_ptr<WorkInFlight> work_;
  std::uint64_t handle_ = 0;
};

}  // namespace vesk::engine
