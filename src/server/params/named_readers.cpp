/*
 * Gives other code plain functions over the params' reading tables, so a value read outside a
 * request meets the same rules and messages as one inside it. Each wraps or passes on its input
 * and lets the result type pick the table.
 */
#include "server/params/named_readers.h"

#include "server/params/read_params.h"

namespace vesk::server::params {

// The bare word becomes a JSON string first, since the tables read JSON values.
std::expected<FilterOp, std::string> filter_op_from_str(std::string_view word) {
  return read_nested<FilterOp>(base::json::Value(word));
}

std::expected<FilterOp, std::string> filter_op_from_value(const base::json::Value& value) {
  return read_nested<FilterOp>(value, base::json::Route::Held);
}

std::expected<std::vector<FilterDto>, std::string> filter_list_from_value(base::json::Value value) {
  return read_nested<std::vector<FilterDto>>(std::move(value));
}

// The optional's own table is used, which is what turns null into none rather than an error.
std::expected<std::optional<QueryDto>, std::string> optional_query_from_value(base::json::Value value) {
  return read_nested<std::optional<QueryDto>>(std::move(value));
}

std::expected<ChangesFormatDto, std::string> changes_format_from_str(std::string_view word) {
  return read_nested<ChangesFormatDto>(base::json::Value(word));
}

std::expected<TableRefDto, std::string> table_ref_from_held(base::json::Value value) {
  return read_nested<TableRefDto>(std::move(value), base::json::Route::Held);
}

}  // namespace vesk::server::params
