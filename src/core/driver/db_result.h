#pragma once  // Notes on this area: docs/core/driver.md

#include <expected>

#include "core/error/db_client_error.h"

namespace vesk::core {

// What a driver call gives: its value, or the client's error in the
// driver-neutral form that `map_db_error` reads. Driver errors stay in this
// form until the layer that decides how to report them maps them.
template <class T>
using DbResult = std::expected<T, DbClientError>;

inline std::unexpected<DbClientError> db_fail(DbClientError error) {
  return std::unexpected<DbClientError>(std::move(error));
}

}  // namespace vesk::core
