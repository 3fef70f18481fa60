/*
 * Supplies the reader table for an import's destination, which is either an existing table or a
 * new one, told apart by `kind`.
 */
#include "server/params/import_target_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ImportTargetDto>::ops() {
  using namespace import_target;
  // The body records are defined ahead of the tagged type because its variants are built from
  // them.
  static const RecordType existing("variant ImportTargetDto::Existing", UnknownKeys::Reject,
                                   {required_field<&Existing::schema>("schema"),
                                    required_field<&Existing::name>("name")});
  // Only a new table accepts `types`, and it may be left out; sent with `existing` it is an
  // unknown key and is rejected.
  static const RecordType fresh("variant ImportTargetDto::New", UnknownKeys::Reject,
                                {required_field<&New::schema>("schema"), required_field<&New::name>("name"),
                                 defaulted_field<&New::types>("types")});
  static const TaggedType type("ImportTargetDto", "kind",
                               {record_variant<ImportTargetDto, Existing>("existing", existing),
                                record_variant<ImportTargetDto, New>("new", fresh)});
  return type.ops;
}

}  // namespace vesk::server::params
