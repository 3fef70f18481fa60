#include "server/params/connection_import_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// Null params are refused here like any other record's; the request decoder
// hands this method {} when the request carries none.
const TypeOps& TypeOf<ImportableConnectionsParams>::ops() {
  static const RecordType type("ImportableConnectionsParams", UnknownKeys::Reject,
                               {defaulted_field<&ImportableConnectionsParams::path>("path")});
  return type.ops;
}

const TypeOps& TypeOf<ImportItemDto>::ops() {
  using R = ImportItemDto;
  static const RecordType type("ImportItemDto", UnknownKeys::Reject,
                               {required_field<&R::key>("key"), defaulted_field<&R::env>("env")});
  return type.ops;
}

const TypeOps& TypeOf<ImportConnectionsParams>::ops() {
  using R = ImportConnectionsParams;
  static const RecordType type("ImportConnectionsParams", UnknownKeys::Reject,
                               {required_field<&R::items>("items"), defaulted_field<&R::path>("path")});
  return type.ops;
}

}  // namespace vesk::server::params
