/*
 * Reads the pair of numbers that names one tab's session; both must be sent, and any other key is
 * refused.
 */
#include "server/params/tab_session_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TabSessionParams>::ops() {
  static const RecordType type("TabSessionParams", UnknownKeys::Reject,
                               {required_field<&TabSessionParams::conn>("conn"),
                                required_field<&TabSessionParams::tab>("tab")});
  return type.ops;
}

}  // namespace vesk::server::params
