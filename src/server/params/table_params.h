#pragma once
// The table reference of params: the whole params of the table methods
// ("getChanges", "refresh", ...), and the keys "conn", "schema" and "name"
// that many records carry flattened beside their own keys.

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TableParams {
  std::uint64_t conn = 0;  // an open connection's number
  Text schema;
  Text name;

  friend bool operator==(const TableParams&, const TableParams&) = default;
};

VESK_PARAMS_TYPE(TableParams);

enum class TableParamsField : std::uint8_t { Conn, Schema, Name };

// Which table reference key a held key is; none for every other key, which
// the flattened reading drops.
std::optional<TableParamsField> table_params_field_from_content(std::string_view key);

}  // namespace vesk::server::params
