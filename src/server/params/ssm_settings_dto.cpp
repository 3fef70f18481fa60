/*
 * Describes how SSM tunnel settings are read, as one record type built on the first call.
 */
#include "server/params/ssm_settings_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SsmSpecDto>::ops() {
  using R = SsmSpecDto;
  // Only `target` must be sent; a misspelt key is refused, so a wanted port cannot silently stay
  // none.
  static const RecordType type("SsmSpecDto", UnknownKeys::Reject,
                               {required_field<&R::target>("target"), defaulted_field<&R::profile>("profile"),
                                defaulted_field<&R::region>("region"), defaulted_field<&R::local_port>("localPort")});
  return type.ops;
}

}  // namespace vesk::server::params
