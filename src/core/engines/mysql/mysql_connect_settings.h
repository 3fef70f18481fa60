#pragma once

#include <optional>
#include <string>

#include "core/driver/mysql_connect_options.h"
#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Connect options of a MySQL or MariaDB connection from its settings, over
// the client's defaults: port 3306 unless given, the time zone only when one
// is set (otherwise the session keeps the server's zone), the TLS mode and
// files, the password (an empty one too) and the database when not empty.
//
// Connector/C checks the server certificate only against the host it
// connects to and has no way to name another, so a certificate name that
// differs from the host is refused rather than checked against nothing.
Result<MySqlConnectOptions> build_mysql_connect_options(const ConnectionSpec& spec,
                                                        const std::optional<std::string>& password);

}  // namespace vesk::core
