#pragma once
// Readers that other code calls by name on a value it holds, outside a
// method's params: each gives the value or the reader message.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "server/params/filter_dto.h"
#include "server/params/query_dto.h"
#include "server/params/row_operation_params.h"
#include "server/params/table_ref_dto.h"

namespace vesk::server::params {

// One of the fourteen operator words, compared exactly.
std::expected<FilterOp, std::string> filter_op_from_str(std::string_view word);

// An operator from a held value: a word, or a one-key object naming it whose
// value is null or an empty object.
std::expected<FilterOp, std::string> filter_op_from_value(const base::json::Value& value);

// A list of filters: an array whose elements are filters by key or position.
std::expected<std::vector<FilterDto>, std::string> filter_list_from_value(base::json::Value value);

// Null gives none; an object or an array gives a query.
std::expected<std::optional<QueryDto>, std::string> optional_query_from_value(base::json::Value value);

// One of the four copy-changes format words, compared exactly.
std::expected<ChangesFormatDto, std::string> changes_format_from_str(std::string_view word);

// A table reference set aside earlier (a job payload read back, a variant's
// body); numbers there are read as held numbers.
std::expected<TableRefDto, std::string> table_ref_from_held(base::json::Value value);

}  // namespace vesk::server::params
