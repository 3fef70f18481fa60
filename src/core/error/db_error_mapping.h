#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/db_client_error.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The one way a database client's error becomes a `VeskError`: a kind callers
// branch on and one sentence for the owner; the client's text goes to
// `detail` and, for errors the server reported, its own message to `server`.
VeskError map_db_error(DbClientError error);

// For errors met while a statement's rows are read: as `map_db_error`, and a
// value that could not be decoded says so; the error gets the script line
// (start line, plus the 1-based line within the statement when known) unless
// it already has one.
VeskError value_read_error(DbClientError error, std::uint32_t start_line, std::optional<std::uint32_t> line_offset);

// Advice for a failed certificate check, read from the I/O error's text; none
// when the failure was not about a certificate or handshake.
std::optional<std::string> certificate_hint(const DbClientError& io_error);

}  // namespace vesk::core
