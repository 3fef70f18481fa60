#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// What kind of failure a database client library reported.
enum class DbErrorClass : std::uint8_t {
  Database,      // reported by the server (for SQLite: by the library's engine)
  Io,            // a socket or file operation failed
  Tls,
  PoolTimedOut,  // no pooled connection became free in time
  PoolClosed,
  Decode,        // a value of a result column failed to decode
  Other,         // configuration, protocol, encoding, missing row or column, worker failure ...
};

// The kind of a failed socket or file operation.
enum class IoErrorKind : std::uint8_t {
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  UnexpectedEof,
  HostUnreachable,
  NetworkUnreachable,
  TimedOut,
  NotFound,
  ConnectionRefused,
  Other,
};

// A client library's error in a form that no longer depends on the library.
// The PostgreSQL, MySQL and SQLite adapters fill it; `map_db_error` turns it
// into the error the owner sees.
struct DbClientError {
  DbErrorClass error_class = DbErrorClass::Other;
  std::string display;  // the display text of the whole error

  // Database errors.
  EngineKind engine = EngineKind::Postgres;  // the client that reported it
  std::string code;                          // SQLSTATE, or SQLite's numeric result code; empty when none
  std::string message;                       // the server's own message
  std::uint16_t mysql_number = 0;            // read for MySQL errors only
  // 1-based character position of the error in the statement text, when the
  // server gives one (PostgreSQL's "P" field).
  std::optional<std::uint32_t> position;

  // I/O errors.
  IoErrorKind io_kind = IoErrorKind::Other;
  std::string io_text;  // the I/O error's own display text

  // Decoding errors: the decoder's display text, and the decoder's error
  // itself when it failed with one of ours.
  std::string decode_text;
  std::optional<VeskError> decode_error;

  // A failure the app itself decided (a login it refused to go on with),
  // already worded for the owner: shown as it is, the display as its detail.
  std::optional<VeskError> own_words;

  static DbClientError database(EngineKind engine, std::string code, std::string message, std::string display,
                                std::uint16_t mysql_number = 0);
  static DbClientError io(IoErrorKind kind, std::string io_text, std::string display);
  static DbClientError decode(std::string decode_text, std::string display,
                              std::optional<VeskError> decode_error = std::nullopt);
  // TLS, pool and other failures that carry only their text.
  static DbClientError of_class(DbErrorClass error_class, std::string display);
  // A failure of `error_class` the app decided, with the owner's wording.
  static DbClientError refused(DbErrorClass error_class, VeskError said, std::string display);
};

}  // namespace vesk::core
