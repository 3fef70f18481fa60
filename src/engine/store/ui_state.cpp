/*
 * Reads and writes the documents of the ui_state table by key. ui_state_get_text and ui_state_put
 * run one statement on a connection the caller has locked; the other functions take the store's
 * lock themselves and add the JSON and transaction work. That lock is a plain mutex, so a caller
 * already holding it must use the first two.
 */
#include "engine/store/ui_state.h"

#include <sqlite3.h>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"

namespace vesk::engine {

StoreResult<std::optional<std::string>> ui_state_get_text(StoreLock& held, std::string_view key) {
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "SELECT value FROM ui_state WHERE key = ?1"));
  if (auto bound = stmt.bind_text(1, key); !bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(row, stmt.step());
  if (!row) return std::optional<std::string>();
  return stmt.optional_text(0);
}

StoreResult<int> ui_state_put(StoreLock& held, std::string_view key, std::string_view text) {
  // The upsert needs a unique key column; ?2 is bound once and serves both the insert and the
  // update.
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(),
                           "INSERT INTO ui_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2"));
  StoreResult<void> bound = stmt.bind_text(1, key);
  if (bound) bound = stmt.bind_text(2, text);
  if (!bound) return store_fail(std::move(bound.error()));
  if (auto done = stmt.run(); !done) return store_fail(std::move(done.error()));
  return sqlite_changes(held.db());
}

StoreResult<std::optional<base::json::Value>> ui_state_get(Store& store, std::string_view key) {
  std::optional<std::string> text;
  {
    auto held = store.lock();
    VESK_STORE_TRY(stored, ui_state_get_text(held, key));
    text = std::move(stored);
  }
  if (!text) return std::optional<base::json::Value>();
  auto value = base::json::parse(*text);
  if (!value) return store_fail(StoreError::json(value.error().message()));
  return std::optional<base::json::Value>(std::move(*value));
}

StoreResult<void> ui_state_put_json(Store& store, std::string_view key, const base::json::Value& value) {
  // Serialised before locking, which keeps the hold short.
  const auto text = base::json::to_string(value);
  auto held = store.lock();
  VESK_STORE_TRY(changed, ui_state_put(held, key, text));
  (void)changed;
  return {};
}

std::expected<void, std::string> ui_state_update_json(Store& store, std::string_view key,
                                                      const DocumentChange& change) {
  auto held = store.lock();
  // Takes SQLite's write lock before the read. A plain BEGIN would take it only at the upsert,
  // which could then fail because another process had written since.
  if (auto begun = sqlite_exec(held.db(), "BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(store_error_text(begun.error()));
  }
  auto updated = [&]() -> std::expected<void, std::string> {
    auto text = ui_state_get_text(held, key);
    if (!text) return std::unexpected(store_error_text(text.error()));
    std::optional<base::json::Value> stored;
    if (*text) {
      if (auto value = base::json::parse(**text)) stored = std::move(*value);
    }
    // Runs with the store's lock held, so the change must not call anything that locks the store
    // again.
    auto changed = change(std::move(stored));
    if (!changed) return std::unexpected(std::move(changed.error()));
    // With no document to write, the transaction still commits, empty.
    if (*changed) {
      if (auto put = ui_state_put(held, key, base::json::to_string(**changed)); !put) {
        return std::unexpected(store_error_text(put.error()));
      }
    }
    if (auto done = sqlite_exec(held.db(), "COMMIT"); !done) return std::unexpected(store_error_text(done.error()));
    return {};
  }();
  // Autocommit is off while a transaction is open. Some failures make SQLite roll back by itself,
  // and then there is nothing left to undo. The rollback's own result is dropped so the first
  // error is the one returned.
  if (!updated && !sqlite3_get_autocommit(held.db())) (void)sqlite_exec(held.db(), "ROLLBACK");
  return updated;
}

}  // namespace vesk::engine
