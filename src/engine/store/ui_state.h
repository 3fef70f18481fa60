#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;
class StoreLock;

// Documents of the front end and the engine, each one JSON text under a key
// of "ui_state". A key never written reads as none; its owner then uses its
// own defaults. Reading and writing a document are two holds of the store's
// lock: callers that change a document in place serialise on a lock of their
// own, or hold the store's lock across the read and `ui_state_put`.

// The document under `key`, parsed after the lock is released. Stored text
// that is not JSON is a `Json` error ("saved state: …").
StoreResult<std::optional<base::json::Value>> ui_state_get(Store& store, std::string_view key);

// Writes `value` in compact form under `key`, replacing what was there.
StoreResult<void> ui_state_put_json(Store& store, std::string_view key, const base::json::Value& value);

// The stored text under `key` on a connection the caller holds, for readers
// that decode straight into their own record.
StoreResult<std::optional<std::string>> ui_state_get_text(StoreLock& held, std::string_view key);

// The upsert of one document on a connection the caller holds (or inside its
// open transaction). Gives the number of rows changed.
StoreResult<int> ui_state_put(StoreLock& held, std::string_view key, std::string_view text);

}  // namespace vesk::engine
