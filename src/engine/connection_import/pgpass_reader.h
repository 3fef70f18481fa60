#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// One usable line of a PostgreSQL password file. The password is the
// file's plain text; it goes only into the candidate built from it.
struct PgpassEntry {
  std::string host;
  std::optional<std::uint16_t> port;  // none for "*" or an empty field
  std::optional<std::string> database;
  std::string user;
  std::string password;
};

// The lines of a password file (its bytes) still to be read.
struct PgpassCursor {
  std::string_view rest;
};

// The next usable line, passing over comments and lines that name no one
// server and user; none when the lines are used up.
std::optional<PgpassEntry> next_pgpass_entry(PgpassCursor& cursor);

// The usable lines of the file as PostgreSQL candidates with their
// passwords, up to the import's candidate cap: the lines after it are not
// read. A file never fails as a whole.
ImportReading read_pgpass(std::string_view bytes);

}  // namespace vesk::engine::connection_import
