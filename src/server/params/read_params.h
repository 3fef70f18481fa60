#pragma once
// Reading a method's params into its record. The method name picks the form
// of a failure (is_listed_params_method); the record is whole or absent,
// and a failure is the final text the request is answered with.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/found.h"
#include "base/json/value.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

// Reads `params` into `*out`; none, or the final failure text.
std::optional<std::string> read_params_into(std::string_view method, base::json::Value& params, const TypeOps& ops,
                                            void* out);

// Reads `value` into `*out`; none, or the reader message.
std::optional<std::string> read_nested_into(base::json::Value& value, base::json::Route route, const TypeOps& ops,
                                            void* out);

template <class T>
std::expected<T, std::string> read_params(std::string_view method, base::json::Value params) {
  T out{};
  if (auto text = read_params_into(method, params, TypeOf<T>::ops(), &out)) return std::unexpected(std::move(*text));
  return out;
}

// A record read on its own, outside any method: a value set aside and read
// back (Route::Held) or a nested value handed over by hand-written code.
template <class T>
std::expected<T, std::string> read_nested(base::json::Value value, base::json::Route route = base::json::Route::Direct) {
  T out{};
  if (auto message = read_nested_into(value, route, TypeOf<T>::ops(), &out)) {
    return std::unexpected(std::move(*message));
  }
  return out;
}

}  // namespace vesk::server::params
