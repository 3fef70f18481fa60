/*
 * Builds the shared reply errors: two start from the plain conversion and replace only the kind,
 * the third wraps the writer's text.
 */
#include "server/dispatch/engine_errors.h"

#include <string>

namespace vesk::server {

ErrorDto error_with_refused_kind(const core::VeskError& error) {
  ErrorDto dto = ErrorDto::from_error(error);
  if (error.kind == core::ErrorKind::Other) dto.kind = "refused";
  return dto;
}

ErrorDto page_query_error(const core::VeskError& error) {
  ErrorDto dto = ErrorDto::from_error(error);
  // Both tests are needed: a Cancelled error with another message keeps its kind.
  if (error.kind == core::ErrorKind::Cancelled && error.message == replaced_query_message) dto.kind = "superseded";
  return dto;
}

ErrorDto reply_not_encoded(std::string_view writer_text) {
  return ErrorDto::make("other", "The reply could not be encoded: " + std::string(writer_text));
}

}  // namespace vesk::server
