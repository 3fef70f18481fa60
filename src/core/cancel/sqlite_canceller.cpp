#include "core/cancel/sqlite_canceller.h"

namespace vesk::core {

InterruptFlag new_interrupt_flag() { return std::make_shared<std::atomic<bool>>(false); }

base::Async<void> SqliteCanceller::cancel() {
  flag_->store(true, std::memory_order_seq_cst);
  co_return;
}

int sqlite_interrupt_check(void* flag) {
  // Runs every thousand instructions of a statement: a plain read is enough,
  // the interrupt only has to come soon after the flag is raised.
  return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace vesk::core
