#pragma once

#include <expected>
#include <functional>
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

// What a change makes of the stored document (none when there is none or
// its text is not JSON): the document to write, none to leave it as it is,
// or the change's own refusal.
using DocumentChange =
    std::function<std::expected<std::optional<base::json::Value>, std::string>(std::optional<base::json::Value>)>;

// Reads the document under `key`, hands it to `change` and writes what it
// gives, in one write transaction: what another process writes between the
// read and the write is never lost under this change, whichever process
// writes first. The error is the change's refusal or the store's text for
// the owner. Blocking.
std::expected<void, std::string> ui_state_update_json(Store& store, std::string_view key,
                                                      const DocumentChange& change);

// The stored text under `key` on a connection the caller holds, for readers
// that decode straight into their own record.
StoreResult<std::optional<std::string>> ui_state_get_text(StoreLock& held, std::string_view key);

// The upsert of one document on a connection the caller holds (or inside its
// open transaction). Gives the number of rows changed.
StoreResult<int> ui_state_put(StoreLock& held, std::string_view key, std::string_view text);

}  // namespace vesk::engine
