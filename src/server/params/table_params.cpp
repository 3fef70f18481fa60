/*
 * Reads a whole table reference, and sorts single keys for records that carry the same reference
 * flattened.
 */
#include "server/params/table_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TableParams>::ops() {
  static const RecordType type("TableParams", UnknownKeys::Ignore,
                               {required_field<&TableParams::conn>("conn"),
                                required_field<&TableParams::schema>("schema"),
                                required_field<&TableParams::name>("name")});
  return type.ops;
}

// The match is exact, so "Schema" gives none. The three keys must stay the same as those of the
// record type above.
std::optional<TableParamsField> table_params_field_from_content(std::string_view key) {
  if (key == "conn") return TableParamsField::Conn;
  if (key == "schema") return TableParamsField::Schema;
  if (key == "name") return TableParamsField::Name;
  return std::nullopt;
}

}  // namespace vesk::server::params
