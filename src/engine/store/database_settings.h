#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/connections/environment.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class StoreLock;

// The settings of one database of a saved connection. A value with no
// environment, no read-only rule and not hidden is stored as no row.
struct DatabaseSettings {
  std::string name;  // byte for byte as given; nothing is trimmed here
  std::optional<Environment> env;
  std::optional<bool> read_only;
  bool hidden = false;

  bool empty() const { return !env && !read_only && !hidden; }

  friend bool operator==(const DatabaseSettings&, const DatabaseSettings&) = default;
};

// On the held connection, for callers that group several statements under one
// hold of the store's lock.
StoreResult<std::optional<DatabaseSettings>> query_connection_database(StoreLock& held, std::string_view connection_id,
                                                                       std::string_view name);
StoreResult<void> write_connection_database(StoreLock& held, std::string_view connection_id,
                                            const DatabaseSettings& settings);

}  // namespace vesk::engine
