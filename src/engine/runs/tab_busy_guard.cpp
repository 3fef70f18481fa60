#include "engine/runs/tab_busy_guard.h"

#include "engine/runs/tab_session_table.h"

namespace vesk::engine {

void TabBusyGuard::release() {
  if (!table_) return;
  std::shared_ptr<TabSessionTable> table = std::move(table_);
  std::lock_guard guard(table->mutex);
  auto it = table->sessions.find(key_);
  if (it != table->sessions.end() && it->second.busy && it->second.busy->token == token_) it->second.busy.reset();
}

}  // namespace vesk::engine
