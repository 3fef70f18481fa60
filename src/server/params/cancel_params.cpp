/*
 * Reads the one required key, "jobId", into a job id and rejects any other key.
 */
#include "server/params/cancel_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<CancelParams>::ops() {
  static const RecordType type("CancelParams", UnknownKeys::Reject, {required_field<&CancelParams::job_id>("jobId")});
  return type.ops;
}

}  // namespace vesk::server::params
