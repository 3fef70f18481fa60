#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// The URL was read. `settings` holds the connection's engine, address,
// user, database or SQLite file, SSL mode and TLS files, with any note on
// how the URL was read and the password it carries (absent when it has
// none; an empty one after "user:" counts as given). Name, key and
// environment are the caller's.
struct JdbcUsable {
  ImportCandidate settings;
};

// A database type the system does not open: its display name.
struct JdbcUnsupported {
  std::string engine_name;
};

// A PostgreSQL, MySQL or SQLite URL in a form that is not read: a short
// lower-case reason for the caller to place after the connection's name.
struct JdbcRefused {
  std::string_view reason;
};

using JdbcUrlOutcome = std::variant<JdbcUsable, JdbcUnsupported, JdbcRefused>;

// Reads a JDBC URL ("jdbc:" optional) of PostgreSQL, MySQL, MariaDB or
// SQLite. Never connects, never reads a file, never fails. A URL of those
// engines with a "%" that starts no valid escape, or an escape of a NUL, is
// refused as the saved fields could not hold it.
JdbcUrlOutcome parse_jdbc_url(std::string_view url);

// The URL's settings for a reader: a refused URL is flagged as the
// connection `name` followed by ": " and the reason, an unsupported engine
// is recorded by its name, and both give none.
std::optional<ImportCandidate> read_jdbc_settings(std::string_view url, std::string_view name, ImportReading& reading);

// Every "%" followed by two hexadecimal digits becomes that byte; anything
// else, a lone "%" included, stays. The bytes are read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// One query parameter: the key as written, the value percent-decoded.
using UrlQueryParam = std::pair<std::string, std::string>;

// The query split at "&"; a piece without "=" is skipped, one with splits
// at its first "=". In URL order.
std::vector<UrlQueryParam> url_query_params(std::string_view query);

// The value of the first parameter whose key is one of `names` (ASCII case
// ignored). An empty value is absent, and then later parameters are not
// looked at.
std::optional<std::string> first_param_value(const std::vector<UrlQueryParam>& params,
                                             std::initializer_list<std::string_view> names);

}  // namespace vesk::engine::connection_import
