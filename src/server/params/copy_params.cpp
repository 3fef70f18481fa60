/*
 * Maps the two grid copying requests onto their structs. In both, the table's own fields are read
 * from the same object as the rest, so there is no "table" key to send.
 */
#include "server/params/copy_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// `keys` is a list of lists, one inner list per row: [["1", "a"], ["2", "b"]] names two rows of a
// table with two key columns.
const TypeOps& TypeOf<CopyRowsParams>::ops() {
  static const RecordType type("CopyRowsParams", UnknownKeys::Ignore,
                               {required_field<&CopyRowsParams::keys>("keys"),
                                optional_field<&CopyRowsParams::cols>("cols"),
                                required_field<&CopyRowsParams::format>("format"),
                                flattened_group<&CopyRowsParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<CopyCellParams>::ops() {
  static const RecordType type("CopyCellParams", UnknownKeys::Ignore,
                               {required_field<&CopyCellParams::key>("key"),
                                required_field<&CopyCellParams::column>("column"),
                                flattened_group<&CopyCellParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
