/*
 * Converts an engine error to a short-lived ErrorDto at the moment a reply is written, then writes
 * that through the ErrorDto table. Both tables here are built by hand around a function that casts
 * an untyped pointer, so a table fits only a field of the very type it casts to.
 */
#include "server/wire/error_field.h"

#include <optional>

#include "core/error/vesk_error.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

namespace {

void write_error(ReplySink& sink, const core::VeskError& error) {
  const ErrorDto dto = ErrorDto::from_error(error);
  write_reply(sink, &dto, ReplyOf<ErrorDto>::ops());
}

}  // namespace

const ReplyOps& vesk_error_ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              write_error(sink, *static_cast<const core::VeskError*>(value));
                            },
                            nullptr, nullptr};
  return ops;
}

const ReplyOps& optional_vesk_error_ops() {
  // The pointer leads to the optional itself, not to the error inside, so absence can be seen
  // here.
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& error = *static_cast<const std::optional<core::VeskError>*>(value);
                              if (error) {
                                write_error(sink, *error);
                              } else {
                                sink.null();
                              }
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace vesk::server
