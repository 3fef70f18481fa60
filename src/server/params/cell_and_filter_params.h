#pragma once
// The params of the grid methods that read one cell, let go of a view, and
// turn the grid's filter between condition text and chips: "cell",
// "releaseView", "parseWhere", "whereToSql", "chipsToSql", "sqlToChips".
// Each carries the table reference flattened beside its own keys. Chip
// columns pass through as sent, the any-column text included.

#include <cstdint>
#include <vector>

#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct CellParams {
  std::vector<Text> key;
  Text column;
  TableParams table;

  friend bool operator==(const CellParams&, const CellParams&) = default;
};

struct ReleaseViewParams {
  std::uint64_t view = 0;
  TableParams table;

  friend bool operator==(const ReleaseViewParams&, const ReleaseViewParams&) = default;
};

// The condition as the owner typed it; parsed by the method.
struct ParseWhereParams {
  Text text;
  TableParams table;

  friend bool operator==(const ParseWhereParams&, const ParseWhereParams&) = default;
};

// Groups of conditions, each inner list one group.
struct WhereToSqlParams {
  std::vector<std::vector<FilterDto>> groups;
  TableParams table;

  friend bool operator==(const WhereToSqlParams&, const WhereToSqlParams&) = default;
};

struct ChipsToSqlParams {
  std::vector<FilterDto> chips;
  TableParams table;

  friend bool operator==(const ChipsToSqlParams&, const ChipsToSqlParams&) = default;
};

struct SqlToChipsParams {
  Text sql;
  TableParams table;

  friend bool operator==(const SqlToChipsParams&, const SqlToChipsParams&) = default;
};

VESK_PARAMS_TYPE(CellParams);
VESK_PARAMS_TYPE(ReleaseViewParams);
VESK_PARAMS_TYPE(ParseWhereParams);
VESK_PARAMS_TYPE(WhereToSqlParams);
VESK_PARAMS_TYPE(ChipsToSqlParams);
VESK_PARAMS_TYPE(SqlToChipsParams);

}  // namespace vesk::server::params
