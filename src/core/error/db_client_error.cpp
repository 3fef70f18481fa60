/*
 * Builds the library-independent error records, one factory for each shape of failure. Each starts
 * from a default record and fills only what its class needs, so the other fields keep their
 * defaults.
 */
#include "core/error/db_client_error.h"

#include <utility>

namespace vesk::core {

// The position is no parameter and stays empty; a caller that knows it sets it on the returned
// record.
DbClientError DbClientError::database(EngineKind engine, std::string code, std::string message, std::string display,
                                      std::uint16_t mysql_number) {
  DbClientError error;
  error.error_class = DbErrorClass::Database;
  error.display = std::move(display);
  error.engine = engine;
  error.code = std::move(code);
  error.message = std::move(message);
  error.mysql_number = mysql_number;
  return error;
}

DbClientError DbClientError::io(IoErrorKind kind, std::string io_text, std::string display) {
  DbClientError error;
  error.error_class = DbErrorClass::Io;
  error.display = std::move(display);
  error.io_kind = kind;
  error.io_text = std::move(io_text);
  return error;
}

DbClientError DbClientError::decode(std::string decode_text, std::string display,
                                    std::optional<VeskError> decode_error) {
  DbClientError error;
  error.error_class = DbErrorClass::Decode;
  error.display = std::move(display);
  error.decode_text = std::move(decode_text);
  error.decode_error = std::move(decode_error);
  return error;
}

DbClientError DbClientError::of_class(DbErrorClass error_class, std::string display) {
  DbClientError error;
  error.error_class = error_class;
  error.display = std::move(display);
  return error;
}

// In map_db_error these words win over the wording of the class, but the class still decides
// whether the server's message is passed on.
DbClientError DbClientError::refused(DbErrorClass error_class, VeskError said, std::string display) {
  DbClientError error = of_class(error_class, std::move(display));
  error.own_words = std::move(said);
  return error;
}

}  // namespace vesk::core
