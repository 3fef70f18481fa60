#pragma once

#include <atomic>
#include <memory>

#include "core/cancel/cancel_target.h"

namespace vesk::core {

// The flag that stops the statement running on one SQLite connection. Made
// fresh, false, at every cancel-aware taking of a connection; never cleared.
using InterruptFlag = std::shared_ptr<std::atomic<bool>>;

InterruptFlag new_interrupt_flag();

// The SQLite connection's cancel: raising its flag, which the connection's
// progress handler reads while a statement runs.
class SqliteCanceller final : public CancelTarget {
 public:
  explicit SqliteCanceller(InterruptFlag flag) : flag_(std::move(flag)) {}
  base::Async<void> cancel() override;
  const InterruptFlag& flag() const { return flag_; }

 private:
  InterruptFlag flag_;
};

// SQLite's progress handler: non-zero, which interrupts the running
// statement, exactly when the flag (a `std::atomic<bool>`) is raised.
int sqlite_interrupt_check(void* flag);

}  // namespace vesk::core
