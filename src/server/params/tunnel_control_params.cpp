/*
 * Reads a record of a required action and an optional id; a key outside these two is refused
 * rather than skipped.
 */
#include "server/params/tunnel_control_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TunnelControlParams>::ops() {
  static const RecordType type("TunnelControlParams", UnknownKeys::Reject,
                               {required_field<&TunnelControlParams::action>("action"),
                                optional_field<&TunnelControlParams::id>("id")});
  return type.ops;
}

}  // namespace vesk::server::params
