/*
 * Clears a tab's busy mark under the table's mutex and, once unlocked, counts an ended operation.
 */
#include "engine/runs/tab_busy_guard.h"

#include "engine/runs/tab_session_table.h"

namespace vesk::engine {

void TabBusyGuard::release() {
  if (!table_) return;
  // Emptying the member first makes a second release, such as the destructor's, do nothing.
  std::shared_ptr<TabSessionTable> table = std::move(table_);
  {
    std::lock_guard guard(table->mutex);
    auto it = table->sessions.find(key_);
    if (it == table->sessions.end() || !it->second.busy || it->second.busy->token != token_) return;
    it->second.busy.reset();
  }
  table->operations_ended.send_if_modified([](std::uint64_t& count) {
    ++count;
    return true;
  });
}

}  // namespace vesk::engine
