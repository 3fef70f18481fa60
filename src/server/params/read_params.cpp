#include "server/params/read_params.h"

#include "server/params/failure_text.h"
#include "server/params/reader.h"

namespace vesk::server::params {

std::optional<std::string> read_params_into(std::string_view method, base::json::Value& params, const TypeOps& ops,
                                            void* out) {
  const bool listed = is_listed_params_method(method);
  std::optional<Failure> failure = read_root(ops, params, listed, out);
  if (!failure) return std::nullopt;
  // A listed method's text carries only the path, so a secret in a bad
  // request is never echoed back.
  if (listed) return bad_params_message(method, failure->path);
  return plain_params_message(method, failure->message);
}

std::optional<std::string> read_nested_into(base::json::Value& value, base::json::Route route, const TypeOps& ops,
                                            void* out) {
  std::optional<Failure> failure = read_root(ops, value, false, out, route);
  if (!failure) return std::nullopt;
  return std::move(failure->message);
}

}  // namespace vesk::server::params
