#include "server/params/import_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// `path` and `text` may be left out of the object, but the array form holds
// them (null where not given) up to `format`.
const TypeOps& TypeOf<ImportParseParams>::ops() {
  using R = ImportParseParams;
  static const RecordType type("ImportParseParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), defaulted_field<&R::path>("path"),
                                defaulted_field<&R::text>("text"), required_field<&R::format>("format"),
                                defaulted_field<&R::options>("options")});
  return type.ops;
}

const TypeOps& TypeOf<ImportMappingParams>::ops() {
  using R = ImportMappingParams;
  static const RecordType type("ImportMappingParams", UnknownKeys::Reject,
                               {required_field<&R::draft_id>("draftId"), required_field<&R::target>("target"),
                                defaulted_field<&R::mapping>("mapping"), defaulted_field<&R::mode>("mode")});
  return type.ops;
}

const TypeOps& TypeOf<ImportDraftParams>::ops() {
  static const RecordType type("ImportDraftParams", UnknownKeys::Reject,
                               {required_field<&ImportDraftParams::draft_id>("draftId")});
  return type.ops;
}

}  // namespace vesk::server::params
