/*
 * Supplies the reader table that picks an import's write mode from its `kind` word.
 */
#include "server/params/import_mode_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ImportModeDto>::ops() {
  using namespace import_mode;
  // Choosing `upsert` makes `columns` mandatory, whereas `append` is a unit variant with no fields
  // to read.
  static const RecordType upsert("variant ImportModeDto::Upsert", UnknownKeys::Reject,
                                 {required_field<&Upsert::columns>("columns")});
  static const TaggedType type("ImportModeDto", "kind",
                               {unit_variant<ImportModeDto, Append>("append"),
                                record_variant<ImportModeDto, Upsert>("upsert", upsert)});
  return type.ops;
}

}  // namespace vesk::server::params
