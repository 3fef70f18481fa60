#pragma once
// A connection's new secrets are staged before its rows commit and moved onto
// the live ones after; the start settles what a process killed in between
// left behind.

#include <sys/types.h>

#include <functional>

#include "engine/store/store_error.h"

namespace vesk::engine {

class FileKeychain;
class Store;

// When a role opens the data folder, before it reads a secret: finishes the
// markers (a save's moves, a removal's clearing) whose rows committed and
// drops staged secrets whose rows never did. Only what writers that no
// longer run (by `running`) left is touched: a save still under way may yet
// commit its rows, and moves its secrets itself. No secret goes because its
// connection has no row.
StoreResult<void> settle_connection_secrets(Store& store, FileKeychain& keychain,
                                            const std::function<bool(pid_t)>& running);

// Where `Store::upsert_connection` calls the test hook: after the secrets are
// staged (rows not yet written), after the rows commit (nothing moved yet),
// and after each secret moved onto its live entry. `Store::delete_connection`
// calls it after its rows and marker commit and after each secret cleared.
enum class ConnectionSavePoint { Staged, Committed, Promoting };

// Tests only: called at each point, so a test can stop a save exactly there.
void set_connection_save_fault(std::function<void(ConnectionSavePoint)> hook);

}  // namespace vesk::engine
