#pragma once
// One filter condition as replies and events write it: {"column", "op",
// "value"}, the operator by its word. The record is the one the params
// reader fills, so a filter written here reads back unchanged; search hits,
// filter groups and link targets are lists of it.

#include <string_view>

#include "base/json/value.h"
#include "server/params/filter_dto.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

using params::FilterDto;

// The object of one filter, keys in that order, all always written.
base::json::Value write_column_value_field(std::string_view column, core::FilterOp op, std::string_view value);

VESK_REPLY_TYPE(core::FilterOp);
VESK_REPLY_TYPE(FilterDto);

}  // namespace vesk::server
