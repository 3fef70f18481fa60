#pragma once
// What a MySQL or MariaDB write runs besides its own words: the stored and
// loadable functions it calls, and what the server runs for the tables it
// names (their triggers, and the functions their defaults, generated
// columns and checks call).

#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/driver/mysql_connection.h"

namespace vesk::core {

// Why `statement` (lexed with the session's flags) may do more than its
// text says, judged from information_schema on `connection`: a routine it
// reaches that changes something (`mysql_routines_concern`), a trigger of a
// table it names whose body changes something, calls such a routine or
// cannot be read, or a default, generated column or check of such a table
// that calls one. None when everything it reaches only reads.
base::Async<std::optional<std::string>> mysql_write_concern(MySqlConnection& connection, std::string_view statement,
                                                             bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
