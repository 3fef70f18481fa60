#pragma once
// Many new connections saved as one: the single save's staged-secret steps,
// each made once for the whole batch.

#include <vector>

#include "engine/connections/saved_connection.h"
#include "engine/store/connection_rows.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;

// A connection added by a batch save, with the secrets it starts with (Keep
// or Set). Its id is new to the store.
struct NewConnectionRow {
  SavedConnection connection;
  SecretChange password;
  SecretChange ssh_secret;
};

// Adds new connections as one save: their secrets staged with one change of
// the secret store, every row and its marker in one transaction, then one
// move. A process killed anywhere leaves none of them or all of them whole
// once the next start has settled. Each takes the place after the one
// before it, read inside the transaction. A secret that could not be stored
// does not stop the rows: for each connection, whether every secret it was
// given is now in the secret store. An id already saved fails the whole
// batch, nothing of it written.
StoreResult<std::vector<bool>> add_connections(Store& store, std::vector<NewConnectionRow>& rows);

}  // namespace vesk::engine
