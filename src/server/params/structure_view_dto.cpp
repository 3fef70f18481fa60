/*
 * Describes how the structure view's layout is read: the outer record holds a list of width
 * entries, which have a record type of their own.
 */
#include "server/params/structure_view_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<StructureWidthDto>::ops() {
  static const RecordType type("StructureWidthDto", UnknownKeys::Ignore,
                               {required_field<&StructureWidthDto::key>("key"),
                                required_field<&StructureWidthDto::width>("width")});
  return type.ops;
}

const TypeOps& TypeOf<StructureViewDto>::ops() {
  // All three lists must be sent, even when there is nothing to put in them; keys not named here
  // are skipped.
  static const RecordType type("StructureViewDto", UnknownKeys::Ignore,
                               {required_field<&StructureViewDto::pinned>("pinned"),
                                required_field<&StructureViewDto::hidden>("hidden"),
                                required_field<&StructureViewDto::widths>("widths")});
  return type.ops;
}

}  // namespace vesk::server::params
