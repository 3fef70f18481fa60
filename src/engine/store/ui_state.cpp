#include "engine/store/ui_state.h"

#include "engine/store/sqlite_statement.h"
#include "engine/store/store_lock.h"

namespace vesk::engine {

StoreResult<int> ui_state_put(StoreLock& held, std::string_view key, std::string_view text) {
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "INSERT INTO ui_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2"));
  StoreResult<void> bound = stmt.bind_text(1, key);
  if (bound) bound = stmt.bind_text(2, text);
  if (!bound) return store_fail(std::move(bound.error()));
  if (auto done = stmt.run(); !done) return store_fail(std::move(done.error()));
  return sqlite_changes(held.db());
}

}  // namespace vesk::engine
