#pragma once
// libpq's failures in the driver-neutral client-error form.

#include <string_view>

#include "core/error/db_client_error.h"

struct pg_conn;
struct pg_result;

namespace vesk::core {

// A failure that libpq reports only as text (connect failures, a lost
// connection, TLS): sorted into a class and an I/O kind by its wording.
DbClientError pg_text_error(std::string_view libpq_text);

// The error of a failed command: a server error when the server sent one
// (SQLSTATE, message, position), else libpq's own text as above. A server
// error that ends the session (FATAL, PANIC) and any failure once the
// connection is bad are a lost connection (an I/O error).
DbClientError pg_result_error(const pg_result* result, const pg_conn* connection);

// The error libpq holds on the connection (PQerrorMessage).
DbClientError pg_connection_error(const pg_conn* connection);

}  // namespace vesk::core
