#pragma once
// The databases the owner opened beside a saved connection, kept in order
// under "ui.open_databases".

#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"

namespace vesk::engine {

class Store;

struct OpenDatabase {
  std::string connection;  // a saved connection's id, never a database key
  std::string database;    // trimmed when opened

  friend bool operator==(const OpenDatabase&, const OpenDatabase&) = default;
};

// A missing row, a store failure and an unreadable value all read as none.
std::vector<OpenDatabase> read_open_databases(Store& store);
// Replaces the whole list; a failure reads "Could not save the open
// databases: " and the store's error.
core::Result<void> save_open_databases(Store& store, const std::vector<OpenDatabase>& list);
// The database keys of the connection's open databases, in list order.
std::vector<std::string> open_databases_of_connection(Store& store, std::string_view connection_id);

}  // namespace vesk::engine
