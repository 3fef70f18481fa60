#pragma once
// A connection's secrets are written before its rows, so a save cut short
// between the two leaves secrets that no row names; the start removes them.

#include <functional>

#include "engine/store/store_error.h"

namespace vesk::engine {

class FileKeychain;
class Store;

// Removes from the secret file the secrets of connections that have no row.
StoreResult<void> forget_unsaved_secrets(Store& store, FileKeychain& keychain);

// Tests only: called by `Store::upsert_connection` between the secrets and
// the rows, so a test can stop a save exactly there.
void set_connection_save_fault(std::function<void()> hook);

}  // namespace vesk::engine
