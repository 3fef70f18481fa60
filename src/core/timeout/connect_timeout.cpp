#include "core/timeout/connect_timeout.h"

#include <atomic>

namespace vesk::core {

namespace {

// Read without ordering: a connect needs some recent value, not one in step
// with other memory.
std::atomic<std::uint64_t> connect_timeout_cell{8'000'000'000};

}  // namespace

std::uint64_t connect_timeout_nanos() { return connect_timeout_cell.load(std::memory_order_relaxed); }

void set_connect_timeout_nanos(std::uint64_t nanos) { connect_timeout_cell.store(nanos, std::memory_order_relaxed); }

std::chrono::nanoseconds connect_timeout() {
  // Beyond what a signed count holds, the deadline never comes.
  const std::uint64_t nanos = connect_timeout_nanos();
  constexpr auto most = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos > most ? most : nanos));
}

}  // namespace vesk::core
