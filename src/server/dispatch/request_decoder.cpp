/*
 * Looks up the method's table row, which says whether it takes parameters and which record type to
 * read them into.
 */
#include "server/dispatch/request_decoder.h"

#include "server/dispatch/method_table.h"
#include "server/params/read_params.h"
#include "server/params/type_ops.h"

namespace vesk::server {

std::expected<UiRequest, std::string> decode_ui_request(std::string_view method, base::json::Value params) {
  const std::optional<Method> found = find_method(method);
  if (!found) return std::unexpected("Unknown method " + std::string(method));
  const MethodRow& row = method_row(*found);
  if (row.params == MethodRow::Params::None) return UiRequest(*found);
  // Null stands for an empty object only in rows that allow it; elsewhere it reaches the reader as
  // null.
  if (row.params == MethodRow::Params::NullAsEmpty && params.is_null()) params = base::json::Value(base::json::Object());
  RecordBox record(*row.record);
  // The box is filled through the type's operations, and a failure discards it.
  if (auto failure = params::read_params_into(method_name(*found), params, row.record->ops(), record.get())) {
    return std::unexpected(std::move(*failure));
  }
  return UiRequest(*found, std::move(record));
}

}  // namespace vesk::server
