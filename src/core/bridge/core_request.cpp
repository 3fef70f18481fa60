/*
 * Reads the kind and the connection handle out of a request's variant, and wraps a request so that
 * it can be cancelled.
 */
#include "core/bridge/core_request.h"

namespace vesk::core {

CoreRequestKind request_kind(const CoreRequest& request) {
  return std::visit([](const auto& r) { return std::remove_cvref_t<decltype(r)>::kind; }, request.value);
}

std::optional<std::uint64_t> request_connection(const CoreRequest& request) {
  return std::visit(
      [](const auto& r) -> std::optional<std::uint64_t> {
        // A kind counts by having a field of this name; `Cancellable` has none, so a wrapped
        // request's connection is not reported.
        if constexpr (requires { r.connection; }) {
          return r.connection;
        } else {
          return std::nullopt;
        }
      },
      request.value);
}

CoreRequest cancellable(std::uint64_t run_id, CoreRequest request) {
  return requests::Cancellable{run_id, std::make_unique<CoreRequest>(std::move(request))};
}

}  // namespace vesk::core
