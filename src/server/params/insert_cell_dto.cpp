/*
 * Reads a cell's setting by its "kind"; of the three variants just the typed one has a body, read
 * by a record table of its own.
 */
#include "server/params/insert_cell_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<InsertCellDto>::ops() {
  using namespace insert_cell;
  // An empty text still counts as a value: {"kind":"value","value":""} gives Value, not Null.
  static const RecordType value("variant InsertCellDto::Value", UnknownKeys::Ignore,
                                {required_field<&Value::value>("value")});
  static const TaggedType type("InsertCellDto", "kind",
                               {unit_variant<InsertCellDto, Default>("default"),
                                unit_variant<InsertCellDto, Null>("null"),
                                record_variant<InsertCellDto, Value>("value", value)});
  return type.ops;
}

}  // namespace vesk::server::params
