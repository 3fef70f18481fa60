/*
 * Describes the cell, view and filter requests of the grid. Each record reads its own keys and
 * then a flattened table reference, whose keys sit in the same JSON object rather than under a
 * "table" key. Unknown keys are ignored.
 */
#include "server/params/cell_and_filter_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The table group comes last in the field list although nothing in C++ requires it: the order
// decides which missing key is reported, so a lacking "key" or "column" is named before a table
// key.
const TypeOps& TypeOf<CellParams>::ops() {
  static const RecordType type("CellParams", UnknownKeys::Ignore,
                               {required_field<&CellParams::key>("key"), required_field<&CellParams::column>("column"),
                                flattened_group<&CellParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ReleaseViewParams>::ops() {
  static const RecordType type("ReleaseViewParams", UnknownKeys::Ignore,
                               {required_field<&ReleaseViewParams::view>("view"),
                                flattened_group<&ReleaseViewParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ParseWhereParams>::ops() {
  static const RecordType type("ParseWhereParams", UnknownKeys::Ignore,
                               {required_field<&ParseWhereParams::text>("text"),
                                flattened_group<&ParseWhereParams::table>()});
  return type.ops;
}

// The nesting carries the grouping: [[a, b], [c]] reads as two groups, the first with two
// conditions. ChipsToSqlParams takes a flat list instead.
const TypeOps& TypeOf<WhereToSqlParams>::ops() {
  static const RecordType type("WhereToSqlParams", UnknownKeys::Ignore,
                               {required_field<&WhereToSqlParams::groups>("groups"),
                                flattened_group<&WhereToSqlParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ChipsToSqlParams>::ops() {
  static const RecordType type("ChipsToSqlParams", UnknownKeys::Ignore,
                               {required_field<&ChipsToSqlParams::chips>("chips"),
                                flattened_group<&ChipsToSqlParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<SqlToChipsParams>::ops() {
  static const RecordType type("SqlToChipsParams", UnknownKeys::Ignore,
                               {required_field<&SqlToChipsParams::sql>("sql"),
                                flattened_group<&SqlToChipsParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
