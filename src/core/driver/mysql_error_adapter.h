#pragma once
// MariaDB Connector/C's failures in the driver-neutral client-error form.

#include <string>
#include <string_view>

#include "core/error/db_client_error.h"

struct st_mysql;

namespace vesk::core {

// An error by its parts: the client's own errors (2000-2999, 5000-5999) are
// sorted into I/O, TLS and other failures by number and wording; every other
// number is the server's.
DbClientError mysql_client_error(unsigned number, std::string_view sqlstate, std::string_view message);

// The error the connection holds now (mysql_errno, mysql_sqlstate, mysql_error).
DbClientError mysql_connection_error(st_mysql* connection);

}  // namespace vesk::core
