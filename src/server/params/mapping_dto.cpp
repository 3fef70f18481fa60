/*
 * Reads how an import fills one target column, choosing by "kind" between two variants without a
 * body and one that names a source column.
 */
#include "server/params/mapping_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<MappingDto>::ops() {
  using namespace mapping;
  // `column` is required because its initial value 0 is itself a valid position: left out, it
  // would pass for the first source column.
  static const RecordType source("variant MappingDto::Source", UnknownKeys::Reject,
                                 {required_field<&Source::column>("column")});
  static const TaggedType type("MappingDto", "kind",
                               {unit_variant<MappingDto, Default>("default"), unit_variant<MappingDto, Null>("null"),
                                record_variant<MappingDto, Source>("source", source)});
  return type.ops;
}

}  // namespace vesk::server::params
