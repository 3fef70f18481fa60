#include "engine/store/store_error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/text/debug_quoted.h"
#include "engine/connections/keychain.h"

namespace vesk::engine {

namespace {

std::string quoted(std::string_view text) { return base::debug_quoted(text); }

}  // namespace

StoreError StoreError::sqlite(std::string message, int code) {
  StoreError error(Kind::Sqlite, std::move(message));
  error.code_ = code;
  return error;
}

StoreError StoreError::sqlite_last(sqlite3* db) {
  if (db == nullptr) return sqlite(sqlite3_errstr(SQLITE_NOMEM), SQLITE_NOMEM);
  return sqlite(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

StoreError StoreError::json(std::string message) { return StoreError(Kind::Json, std::move(message)); }

StoreError StoreError::secret(std::string text) { return StoreError(Kind::Secret, std::move(text)); }

StoreError StoreError::newer_than_app(std::int32_t found, std::int32_t supported) {
  StoreError error(Kind::NewerThanApp, {});
  error.found_ = found;
  error.supported_ = supported;
  return error;
}

StoreError StoreError::corrupt(std::string what) { return StoreError(Kind::Corrupt, std::move(what)); }

StoreError StoreError::out_of_range(std::string what) { return StoreError(Kind::OutOfRange, std::move(what)); }

StoreError StoreError::io(std::error_code error) { return StoreError(Kind::Io, error.message()); }

std::string StoreError::what() const {
  switch (kind_) {
    case Kind::Sqlite: return "local database: " + text_;
    case Kind::Json: return "saved state: " + text_;
    case Kind::Secret: return "keychain: " + text_;
    case Kind::NewerThanApp:
      return fmt::format("this data was written by a newer VESK (version {}, this app knows {})", found_, supported_);
    case Kind::Corrupt: return "saved data is damaged: " + text_;
    case Kind::OutOfRange: return text_ + " is too large to save";
    case Kind::Io: return "file: " + text_;
  }
  return text_;
}

std::string debug_string(const StoreError& error) {
  switch (error.kind()) {
    case StoreError::Kind::Sqlite:
      return fmt::format("Sqlite({}, code {})", quoted(error.detail()), error.sqlite_code());
    case StoreError::Kind::Json: return fmt::format("Json({})", quoted(error.detail()));
    case StoreError::Kind::Secret: return fmt::format("Secret({})", quoted(error.detail()));
    case StoreError::Kind::NewerThanApp:
      return fmt::format("NewerThanApp {{ found: {}, supported: {} }}", error.found(), error.supported());
    case StoreError::Kind::Corrupt: return fmt::format("Corrupt({})", quoted(error.detail()));
    case StoreError::Kind::OutOfRange: return fmt::format("OutOfRange({})", quoted(error.detail()));
    case StoreError::Kind::Io: return fmt::format("Io({})", quoted(error.detail()));
  }
  return {};
}

StoreError store_error_from_secret(const KeychainError& error) { return StoreError::secret(error.message); }

core::VeskError engine_error_from_state_error(const StoreError& error) { return core::VeskError::other(error.what()); }

}  // namespace vesk::engine
