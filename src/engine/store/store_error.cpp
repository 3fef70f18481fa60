/*
 * Builds the store's errors, words them for the owner and for debug output, and picks out the
 * failures the owner can act on. The factories fill the fields their kind needs and leave the
 * other numbers at zero. store_refusal_of decides whether an error is a refusal; store_error_text
 * and engine_error_from_state_error ask it first and fall back to what(). is_store_refusal later
 * recognises such an error by the start of its message, so the sentences and that test share one
 * constant.
 */
#include "engine/store/store_error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>

#include "base/text/debug_quoted.h"
#include "engine/store/store_refusal.h"
#include "engine/connections/keychain.h"

namespace vesk::engine {

namespace {

std::string quoted(std::string_view text) { return base::debug_quoted(text); }

}  // namespace

StoreError StoreError::sqlite(std::string message, int code, int system_errno) {
  StoreError error(Kind::Sqlite, std::move(message));
  error.code_ = code;
  error.system_errno_ = system_errno;
  return error;
}

// SQLite's open call leaves a null handle when it cannot allocate one, so null is reported as out
// of memory. Otherwise all three values come from the connection, where a later call may overwrite
// them.
StoreError StoreError::sqlite_last(sqlite3* db) {
  if (db == nullptr) return sqlite(sqlite3_errstr(SQLITE_NOMEM), SQLITE_NOMEM);
  return sqlite(sqlite3_errmsg(db), sqlite3_extended_errcode(db), sqlite3_system_errno(db));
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

// Only the message survives, not the code, so store_refusal_of has to recognise a full disk by its
// text.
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
  // Reached only by a value outside the enum, as each kind returns above.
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

std::optional<StoreRefusal> store_refusal_of(const StoreError& error) {
  if (error.kind() != StoreError::Kind::Sqlite) {
    // Matches when the error's category words ENOSPC as the generic category does.
    if (error.kind() == StoreError::Kind::Io && error.detail() == std::generic_category().message(ENOSPC)) {
      return StoreRefusal::Full;
    }
    return std::nullopt;
  }
  // The code may be an extended one, whose low byte is the primary code: SQLITE_BUSY_SNAPSHOT is
  // 517, and 517 & 0xff gives 5, SQLITE_BUSY.
  switch (error.sqlite_code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreRefusal::Held;
    case SQLITE_FULL: return StoreRefusal::Full;
    // A full disk met while SQLite makes or grows its side files (the WAL
    // and its index, when no other process has them open) reads as an I/O
    // failure; the system's error number tells it apart.
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      if (error.system_errno() == ENOSPC) return StoreRefusal::Full;
      return std::nullopt;
    default: return std::nullopt;
  }
}

namespace {

// Both sentences must begin with this, or is_store_refusal misses them.
constexpr std::string_view refusal_lead = "VESK could not write to its own database (";

}  // namespace

// `outcome` lands between "so" and a full stop, so it is a clause without a capital or closing
// period.
std::string store_refusal_text(StoreRefusal cause, std::string_view outcome) {
  switch (cause) {
    case StoreRefusal::Held:
      return fmt::format("{}another program holds it), so {}. Try again once that program lets it go.", refusal_lead,
                         outcome);
    case StoreRefusal::Full:
      return fmt::format("{}the disk is full), so {}. Try again once the disk has free space.", refusal_lead, outcome);
  }
  return {};
}

bool is_store_refusal(const core::VeskError& error) {
  return error.kind == core::ErrorKind::Other && error.message.starts_with(refusal_lead);
}

core::VeskError engine_error_from_state_error(const StoreError& error) { return engine_error_from_state_error(error, {}); }

core::VeskError engine_error_from_state_error(const StoreError& error, std::string_view lead) {
  if (auto cause = store_refusal_of(error)) {
    // The lead is left out here: put in front, it would hide the prefix is_store_refusal looks
    // for. The display text goes to the detail instead.
    return core::VeskError::other(store_refusal_text(*cause)).with_detail(error.what());
  }
  return core::VeskError::other(std::string(lead) + error.what());
}

std::string store_error_text(const StoreError& error) {
  if (auto cause = store_refusal_of(error)) return store_refusal_text(*cause);
  return error.what();
}

}  // namespace vesk::engine
