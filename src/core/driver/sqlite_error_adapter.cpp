/*
 * Builds client errors from SQLite result codes; the connection form first picks the code and
 * text, then hands both to the plain form.
 */
#include "core/driver/sqlite_error_adapter.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace vesk::core {

DbClientError sqlite_error(int extended_code, std::string_view message) {
  return DbClientError::database(EngineKind::Sqlite, std::to_string(extended_code), std::string(message),
                                 fmt::format("error returned from database: (code: {}) {}", extended_code, message));
}

DbClientError sqlite_connection_error(sqlite3* db, int code) {
  // Without a handle there is no stored message, so SQLite's general text for `code` is used.
  if (db == nullptr) return sqlite_error(code, sqlite3_errstr(code));
  const int extended = sqlite3_extended_errcode(db);
  return sqlite_error(extended != SQLITE_OK ? extended : code, sqlite3_errmsg(db));
}

}  // namespace vesk::core
