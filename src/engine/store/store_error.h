#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/vesk_error.h"

struct sqlite3;

namespace vesk::engine {

struct KeychainError;

// The one error of the state store. Its display form is a short lower-case
// phrase and the cause; callers put it after a sentence of their own.
class StoreError {
 public:
  enum class Kind : std::uint8_t {
    Sqlite,
    Json,
    Secret,
    NewerThanApp,
    Corrupt,
    OutOfRange,
    Io,
  };

  // The library's message, its (extended) result code and the system's
  // error number behind it, when the library gave one.
  static StoreError sqlite(std::string message, int code, int system_errno = 0);
  // The connection's latest error, read right after a failed call.
  static StoreError sqlite_last(sqlite3* db);
  static StoreError json(std::string message);
  static StoreError secret(std::string text);
  static StoreError newer_than_app(std::int32_t found, std::int32_t supported);
  // `what` names the damaged value; texts ending in a blank are followed by
  // the stored value.
  static StoreError corrupt(std::string what);
  // A fixed text naming the number, such as "history rows".
  static StoreError out_of_range(std::string what);
  static StoreError io(std::error_code error);

  Kind kind() const { return kind_; }
  // The payload: the library's or system's message, the secret store's text,
  // the damaged value's text or the out-of-range name.
  const std::string& detail() const { return text_; }
  int sqlite_code() const { return code_; }
  int system_errno() const { return system_errno_; }
  std::int32_t found() const { return found_; }
  std::int32_t supported() const { return supported_; }

  // "local database: …", "saved state: …", "keychain: …", "this data was
  // written by a newer VESK (version …, this app knows …)", "saved data is
  // damaged: …", "… is too large to save", "file: …".
  std::string what() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  int code_ = 0;
  int system_errno_ = 0;
  std::int32_t found_ = 0;
  std::int32_t supported_ = 0;
};

// "Sqlite(\"…\")", "NewerThanApp { found: 11, supported: 10 }", …
std::string debug_string(const StoreError& error);

// Keeps the secret store's text; whatever else it carried is dropped.
StoreError store_error_from_secret(const KeychainError& error);

// Kind Other, the store error's display text as the message.
core::VeskError engine_error_from_state_error(const StoreError& error);

template <class T>
using StoreResult = std::expected<T, StoreError>;

inline std::unexpected<StoreError> store_fail(StoreError error) { return std::unexpected<StoreError>(std::move(error)); }

}  // namespace vesk::engine
