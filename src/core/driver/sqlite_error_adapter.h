#pragma once
// SQLite's failures in the driver-neutral client-error form: every failure is
// a database error whose code is the extended result code in decimal.

#include <string_view>

#include "core/error/db_client_error.h"

struct sqlite3;

namespace vesk::core {

DbClientError sqlite_error(int extended_code, std::string_view message);

// The connection's last error; `code` stands in when the connection has none
// (it could not even be opened).
DbClientError sqlite_connection_error(sqlite3* db, int code);

}  // namespace vesk::core
