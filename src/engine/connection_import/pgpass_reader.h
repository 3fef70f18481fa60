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

// The lines of a password file (already decoded text) still to be read.
struct PgpassCursor {
  std::string_view rest;
};

// The next usable line, passing over comments and lines that name no one
// server and user; none when the lines are used up.
std::optional<PgpassEntry> next_pgpass_entry(PgpassCursor& cursor);

// Every usable line of the file as a PostgreSQL candidate with its
// password. A file never fails as a whole.
ImportReading read_pgpass(std::string_view bytes);

}  // namespace vesk::engine::connection_import
