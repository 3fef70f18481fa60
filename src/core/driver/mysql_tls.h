#pragma once
// The TLS side of opening a MySQL or MariaDB connection: what Connector/C is
// told before the handshake, and what is checked after it.

#include <optional>

#include "core/driver/mysql_connect_options.h"
#include "core/error/db_client_error.h"

struct st_mysql;

namespace vesk::core {

// Sets the TLS options of a connection not yet opened: none for disabled;
// the certificate files otherwise; the host name check for verify-identity.
// verify-ca without a CA file checks the chain against the system's
// authorities, since Connector/C checks no chain when it is given none.
void apply_mysql_tls(st_mysql* connection, const MySqlConnectOptions& options);

// After the handshake: a TLS error when the mode asks for TLS (required,
// verify-ca, verify-identity) and the session is not encrypted. Connector/C
// goes on in the clear with a server that offers no TLS unless it also
// checks the host name, so every mode that needs TLS is checked here.
std::optional<DbClientError> mysql_tls_refusal(st_mysql* connection, const MySqlConnectOptions& options);

}  // namespace vesk::core
