/*
 * Supplies the reader tables for the two layout-storing calls, each joining its own keys with a
 * shared table reference.
 */
#include "server/params/grid_layout_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SetLayoutParams>::ops() {
  // `table` is no key of its own: the reference's keys sit beside `order` and `frozen` in the same
  // object.
  static const RecordType type("SetLayoutParams", UnknownKeys::Ignore,
                               {required_field<&SetLayoutParams::order>("order"),
                                required_field<&SetLayoutParams::frozen>("frozen"),
                                flattened_group<&SetLayoutParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<SetWidthsParams>::ops() {
  static const RecordType type("SetWidthsParams", UnknownKeys::Ignore,
                               {required_field<&SetWidthsParams::widths>("widths"),
                                flattened_group<&SetWidthsParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
