/*
 * Turns each method name down while decoding, so no request is built here: "navBack" gives
 * "Unknown method navBack".
 */
#include "server/dispatch/ui_dispatch_stand_in.h"

namespace vesk::server {

std::expected<UiRequest, std::string> decode_ui_request(std::string_view method, base::json::Value) {
  // Copied into a string first, because a literal and a string_view cannot be joined with +.
  return std::unexpected("Unknown method " + std::string(method));
}

base::Async<std::expected<base::json::Value, ErrorDto>> dispatch_inner(UiRequest request, engine::EngineContext,
                                                                       std::shared_ptr<UiSessionShared>,
                                                                       std::uint32_t) {
  co_return std::unexpected(ErrorDto::bad_request("Unknown method " + request.method));
}

}  // namespace vesk::server
