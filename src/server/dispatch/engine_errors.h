#pragma once
// Engine errors as reply errors. An engine error keeps its own kind and
// texts (`ErrorDto::from_error`); a method's Part may rewrite it, and the
// rewrites that several methods share are here.

#include <expected>
#include <string_view>
#include <utility>

#include "core/error/vesk_error.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

// A value passes through; an engine error becomes its reply error.
template <class T>
std::expected<T, ErrorDto> map_engine_error(core::Result<T> result) {
  if (!result) return std::unexpected(ErrorDto::from_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The query family's conversion: as `from_error`, but an error of kind
// Other is answered "refused" (its texts kept).
ErrorDto error_with_refused_kind(const core::VeskError& error);

// The table query worker's answer when a newer query of the same table
// overtook this one.
inline constexpr std::string_view replaced_query_message = "A newer query replaced this one";

// A table page's error: the overtaken query (kind Cancelled with the
// message above) is answered "superseded"; every other error keeps its kind.
ErrorDto page_query_error(const core::VeskError& error);

// A reply record the writer could not turn into JSON: kind "other",
// "The reply could not be encoded: " and the writer's text.
ErrorDto reply_not_encoded(std::string_view writer_text);

}  // namespace vesk::server
